#include "daemons/brockeld/services/NetworkPresence.h"

#include <zlib.h>

#include <cstdio>
#include <set>

#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/EnvironmentQueue.h"
#include "platform/discovery/ServiceRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/wifi/WiFiManagerClient.h"

namespace brockeld {

namespace {

constexpr std::size_t kMaxInstanceNameBytes = 63;
constexpr const char* kRegister = "dns_register";

network_presence_environment gPresenceEnvironment;  // on the environment queue only
system_power_registrar gPowerRegistrar;

// The power handles: the system-power registration (its notifier and root connection) and the
// Wi-Fi manager client through which wake on wireless is on.
struct power_handles {
    platform::device::Observation power;
    std::optional<platform::wifi::WiFiManagerClient> wifi;
};

struct presence_state {
    std::optional<std::string> service_string;
    bool syncing_registered = false;
    bool pairing_registered = false;
    power_handles power;
};

const platform::Queue& dnsQueue() {
    static const platform::Queue queue = platform::Queue::serial("com.tamsor.mobile.brockel.dns");
    return queue;
}
presence_state gPresence;  // on the DNS queue only

bool setEvent(std::string_view name, const std::optional<common::Value>& registration) {
    auto set = platform::discovery::setRegistration(name, registration);
    if (!set) brockel_log_as(kRegister, "Registration %s failed: %@", std::string(name), set.error());
    return set.has_value();
}

common::Value registration(const std::string& instance, std::string_view type) {
    common::Value value{common::Dictionary{}};
    value.set("Flags", common::Value::int64(0));
    value.set("Name", instance);
    value.set("RegistrationType", std::string(type));
    value.set("InterfaceIndex", common::Value::int64(0));
    value.set("Port", common::Value::int64(kRegistrationPort));
    return value;
}

// Handles taken out of the presence state are destroyed only after the DNS queue is left: ending
// the power registration waits for a running power handler, which may be waiting for that queue.
using retired_handles = std::vector<power_handles>;

void releasePowerOnQueue(retired_handles& retired) {
    power_handles& held = gPresence.power;
    if (!held.power && !held.wifi) return;
    if (held.wifi) {
        if (auto off = held.wifi->setWakeOnWireless(false); !off)
            brockel_log_as("dns_unregister", "Failed to switch wake on wireless off: %@", off.error());
    }
    retired.push_back(std::move(held));
    held = {};
}

bool registerPowerOnQueue(retired_handles& retired) {
    if (gPresence.power.power && gPresence.power.wifi) return true;
    releasePowerOnQueue(retired);
    const auto registrar = brockel_environment_queue().syncValue([] { return gPowerRegistrar; });
    auto power = registrar ? registrar() : common::Result<platform::device::Observation>(nullptr);
    if (!power || !*power) {
        brockel_log_as(kRegister, "IORegisterForSystemPower failed.");
        return false;
    }
    gPresence.power.power = std::move(*power);
    auto client = platform::wifi::WiFiManagerClient::create();
    if (!client) {
        brockel_log_as(kRegister, "WiFiManagerClientCreate failed.");
        return false;
    }
    if (auto on = client->setWakeOnWireless(true); !on) {
        brockel_log_as(kRegister, "Failed to switch wake on wireless on: %@", on.error());
        return false;
    }
    gPresence.power.wifi = std::move(*client);
    brockel_log_as(kRegister, "Registered WOL.");
    return true;
}

void unregisterOnQueue(bool syncing, bool pairing) {
    if (syncing && gPresence.syncing_registered) {
        setEvent(kSyncingEventName, std::nullopt);
        gPresence.syncing_registered = false;
        brockel_log_as("dns_unregister", "Unregistered DNS (syncing).");
    }
    if (pairing && gPresence.pairing_registered) {
        setEvent(kPairingEventName, std::nullopt);
        gPresence.pairing_registered = false;
        brockel_log_as("dns_unregister", "Unregistered DNS (pairing).");
    }
}

bool switchOn(data_ark* store, const char* key) {
    auto value = data_ark_copy(store, kWirelessDomain, key);
    return value && value->asFlag().value_or(false);
}

}  // namespace

void network_presence_environment_install(network_presence_environment environment) {
    brockel_environment_queue().sync([&] { gPresenceEnvironment = std::move(environment); });
}

void network_presence_power_install(system_power_registrar registrar) {
    brockel_environment_queue().sync([&] { gPowerRegistrar = std::move(registrar); });
}

std::string host_subtype(std::string_view system_buid) {
    const uLong sum = ::adler32(0L, reinterpret_cast<const Bytef*>(system_buid.data()), static_cast<uInt>(system_buid.size()));
    char text[9];
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(sum));
    return text;
}

std::optional<std::string> last_service_string() {
    return dnsQueue().syncValue([] { return gPresence.service_string; });
}

std::optional<std::string> copy_mdns_service_string() {
    const auto copy = brockel_environment_queue().syncValue([] { return gPresenceEnvironment.copy_pair_records; });
    if (!copy) return std::nullopt;
    std::set<std::string> subtypes;
    for (const auto& record : copy()) {
        const std::string* buid = record.stringAt("SystemBUID");
        if (!buid) {
            brockel_log("Pair record doesn't contain buid.");
            continue;
        }
        subtypes.insert(host_subtype(*buid));
    }
    if (subtypes.empty()) return std::nullopt;
    std::string service(kSyncingServiceType);
    for (const auto& subtype : subtypes) service += "," + subtype;
    return service;
}

int dns_register(data_ark* store, const std::optional<std::string>& service_string, bool syncing, bool pairing) {
    return dnsQueue().syncValue([&]() -> int {
        if (!syncing && !pairing) {
            brockel_log_as(kRegister, "Invalid input. No DNS registration requested.");
            return 0;
        }
        auto registered = [&]() -> bool {
            auto name = data_ark_copy(store, kWirelessDomain, "InstanceName");
            if (!name || !name->string()) {
                brockel_log_as(kRegister, "Invalid wireless instance name.");
                return false;
            }
            if (name->string()->size() > kMaxInstanceNameBytes) {
                brockel_log_as(kRegister, "Failed to create string.");
                return false;
            }
            const std::string& instance = *name->string();
            if (syncing) {
                if (!service_string) {
                    brockel_log_as(kRegister, "Invalid service string name.");
                    return false;
                }
                if (!gPresence.syncing_registered || gPresence.service_string != service_string) {
                    setEvent(kSyncingEventName, std::nullopt);
                    gPresence.service_string = service_string;
                    if (!setEvent(kSyncingEventName, registration(instance, *service_string))) return false;
                    gPresence.syncing_registered = true;
                    brockel_log_as(kRegister, "Registered DNS (syncing): %s", *service_string);
                }
            }
            if (pairing && !gPresence.pairing_registered) {
                setEvent(kPairingEventName, std::nullopt);
                if (!setEvent(kPairingEventName, registration(instance, kPairingServiceType))) return false;
                gPresence.pairing_registered = true;
                brockel_log_as(kRegister, "Registered DNS (pairing): %s ", instance);
            }
            return true;
        }();
        if (!registered) unregisterOnQueue(syncing, pairing);
        return registered ? 1 : 0;
    });
}

void dns_unregister(bool syncing, bool pairing, bool power) {
    retired_handles retired;
    dnsQueue().sync([&] {
        unregisterOnQueue(syncing, pairing);
        if (power && (gPresence.power.power || gPresence.power.wifi)) {
            releasePowerOnQueue(retired);
            brockel_log_as("dns_unregister", "Unregistered WOL.");
        }
    });
}

bool dns_register_power() {
    retired_handles retired;
    return dnsQueue().syncValue([&] {
        if (registerPowerOnQueue(retired)) return true;
        releasePowerOnQueue(retired);
        return false;
    });
}

bool reset_adverts(data_ark* store) {
    dns_unregister(true, true);
    std::optional<std::string> service;
    if (switchOn(store, "EnableWifiDebugging") || switchOn(store, "EnableWifiConnections")) service = copy_mdns_service_string();
    const bool pairing = switchOn(store, "EnableWifiPairing");
    if (!service && !pairing) return true;
    return dns_register(store, service, service.has_value(), pairing) == 1;
}

}  // namespace brockeld
