#include "platform/device/NetworkState.h"

#include "platform/device/DeviceProtocol.h"

namespace platform::device {

namespace {
std::string serviceOf(const std::string& interface) { return "service-" + interface; }
}  // namespace

NetworkState NetworkState::defaults() {
    NetworkState state;
    state.interfaces_.push_back({"en0", true, "192.168.1.20", false, 100});
    state.interfaces_.push_back({"pdp_ip0", false, "10.64.0.2", true, std::nullopt});
    return state;
}

void NetworkState::setInterface(const std::string& name, bool up, const std::string& address,
                                std::optional<bool> cellular) {
    for (Interface& interface : interfaces_) {
        if (interface.name != name) continue;
        interface.up = up;
        if (!address.empty()) interface.address = address;
        if (cellular) interface.cellular = *cellular;
        return;
    }
    interfaces_.push_back({name, up, address, cellular.value_or(false), std::nullopt});
}

common::Result<void> NetworkState::setLinkQuality(const std::string& name, std::int64_t quality) {
    for (Interface& interface : interfaces_) {
        if (interface.name != name) continue;
        interface.linkQuality = quality;
        return {};
    }
    return common::Unexpected(common::Error(std::string(protocol::kErrorDomain),
                                            static_cast<std::int64_t>(protocol::DeviceError::NotFound),
                                            "no interface " + name));
}

const NetworkState::Interface* NetworkState::primary() const {
    for (const Interface& interface : interfaces_)
        if (interface.up) return &interface;
    return nullptr;
}

common::Dictionary NetworkState::storeEntries() const {
    common::Dictionary out;
    for (const Interface& interface : interfaces_) {
        if (!interface.up) continue;
        const std::string base = std::string(kNetworkStatePrefix) + "Interface/" + interface.name;
        out[base + "/IPv4"] = common::Dictionary{{"Addresses", common::Array{interface.address}}};
        if (interface.linkQuality)
            out[base + "/LinkQuality"] = common::Dictionary{{"LinkQuality", *interface.linkQuality}};
        const std::string service = std::string(kNetworkStatePrefix) + "Service/" + serviceOf(interface.name);
        out[service + "/IPv4"] = common::Dictionary{{"Addresses", common::Array{interface.address}},
                                                    {"InterfaceName", interface.name}};
        if (interface.cellular) out[service + "/com.tamsor.CommCenter"] = common::Dictionary{};
    }
    if (const Interface* p = primary())
        out[std::string(kGlobalIPv4Key)] =
            common::Dictionary{{"PrimaryInterface", p->name}, {"PrimaryService", serviceOf(p->name)}};
    return out;
}

common::Dictionary NetworkState::status() const {
    const Interface* p = primary();
    common::Dictionary interfaces;
    for (const Interface& interface : interfaces_) {
        common::Dictionary entry{{"Up", interface.up}, {"Address", interface.address}, {"Cellular", interface.cellular}};
        if (interface.linkQuality) entry["LinkQuality"] = *interface.linkQuality;
        interfaces[interface.name] = std::move(entry);
    }
    common::Dictionary out{{"Reachable", p != nullptr},
                           {"PathStatus", p ? "Satisfied" : "Unsatisfied"},
                           {"Interfaces", std::move(interfaces)}};
    if (p) {
        out["PrimaryInterface"] = p->name;
        if (p->linkQuality) out["LinkQuality"] = *p->linkQuality;
    }
    return out;
}

}  // namespace platform::device
