#include "daemons/brockeld/services/ServiceStartup.h"

#include "common/plist/PropertyList.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/pairing/PairRecords.h"
#include "daemons/brockeld/services/DataClassDomain.h"
#include "daemons/brockeld/services/NetworkPresence.h"
#include "daemons/brockeld/services/ServiceArk.h"
#include "daemons/brockeld/services/StartService.h"
#include "daemons/brockeld/services/WirelessPairing.h"
#include "platform/alerts/AlertRequest.h"
#include "platform/device/Device.h"

namespace brockeld {

namespace {

// The PIN stays up until the session withdraws it (paired, failed or ended).
std::function<void()> showPairingPin(const std::string& pin) {
    platform::alerts::Alert alert;
    alert.header = "Wireless pairing code";
    alert.message = pin;
    alert.defaultButton = "Cancel";
    static const platform::Queue queue = platform::Queue::serial("com.tamsor.mobile.brockeld.pin");
    auto shown = platform::alerts::show(alert, queue, [](common::Result<platform::alerts::AlertResponse>) {});
    if (!shown) return [] {};
    return [request = *shown] { request.cancel(); };
}

// Every pair record that loads; the others are logged and left out.
std::vector<common::Value> copyPairRecords() {
    std::vector<common::Value> records;
    enumerate_pair_records([&](const std::string& path) {
        auto record = common::plist::readFile(path);
        if (record && record->isDictionary()) records.push_back(std::move(*record));
        else brockel_log_as("copy_mdns_service_string", "Failed to load %@.", path);
        return true;
    });
    return records;
}

}  // namespace

void services_start(platform::device::Device& device, brockel_platform& platform, data_ark* store) {
    start_service_environment_install({.unlocked_since_boot = [&device] {
        auto state = device.lockState();
        return state && state->unlockedSinceBoot;
    }});
    wireless_pairing_environment_install({.show_pin = showPairingPin});
    network_presence_environment_install({.copy_pair_records = copyPairRecords});
    brockel_install_services(_prepare_data_class_domain(store, platform));
}

}  // namespace brockeld
