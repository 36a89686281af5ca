/*
 * Keeps interfaces in a vector, in the order they were made, and computes the store entries and
 * the status from it at each call, so no derived copy has to be kept in step with a change. That
 * order also decides which interface is primary. setInterface() hands a change between cellular
 * and Wi-Fi to setTraits(), so the type and the expensive flag change in one place. There is no
 * lock here: callers must not overlap.
 */
#include "platform/device/NetworkState.h"

#include "platform/device/DeviceProtocol.h"

namespace platform::device {

namespace {
// Used both for the service's key and for "PrimaryService", so the two match: "en0" gives
// "service-en0".
std::string serviceOf(const std::string& interface) { return "service-" + interface; }

common::Unexpected notFound(std::string what) {
    return common::Unexpected(common::Error(std::string(protocol::kErrorDomain),
                                            static_cast<std::int64_t>(protocol::DeviceError::NotFound), std::move(what)));
}
}  // namespace

NetworkState NetworkState::defaults() {
    NetworkState state;
    // The values follow the order of Interface's fields, so a field added in the middle shifts
    // them. The last one here is the link quality; suspended and radioHot keep their defaults.
    state.interfaces_.push_back({"en0", true, "192.168.1.20", std::string(kInterfaceWiFi), false, false, 100});
    state.interfaces_.push_back(
        {"pdp_ip0", false, "10.64.0.2", std::string(kInterfaceCellular), true, false, std::nullopt});
    return state;
}

// The pointer goes into the vector, so it must not be kept across a push_back, which may move the
// elements.
NetworkState::Interface* NetworkState::find(const std::string& name) {
    for (Interface& interface : interfaces_)
        if (interface.name == name) return &interface;
    return nullptr;
}

void NetworkState::setInterface(const std::string& name, bool up, const std::string& address,
                                std::optional<bool> cellular) {
    Interface* interface = find(name);
    if (!interface) {
        // Made as Wi-Fi first; when the caller asks for cellular, the step at the end converts it
        // and marks it expensive.
        interfaces_.push_back({name, up, address, std::string(kInterfaceWiFi), false, false, std::nullopt});
        interface = &interfaces_.back();
    }
    interface->up = up;
    interface->suspended = false;  // set up or down: no longer on hold
    if (!address.empty()) interface->address = address;
    // Only a real change reaches setTraits(), so repeating a call keeps an expensive flag that was
    // set separately. A wired interface given `cellular` false stays wired, since it already
    // counts as not cellular. The result can be dropped: the interface exists by now and both
    // types are accepted ones.
    if (cellular && *cellular != interface->cellular())
        (void)setTraits(name, {std::string(*cellular ? kInterfaceCellular : kInterfaceWiFi), std::nullopt, std::nullopt, std::nullopt, std::nullopt});
}

common::Result<void> NetworkState::setTraits(const std::string& name, const Traits& traits) {
    Interface* interface = find(name);
    if (!interface) return notFound("no interface " + name);
    // The type is checked before any field is written, so a refused call leaves the interface as
    // it was.
    if (traits.type) {
        if (*traits.type != kInterfaceWiFi && *traits.type != kInterfaceCellular && *traits.type != kInterfaceWired)
            return common::Unexpected(common::Error(std::string(protocol::kErrorDomain),
                                                    static_cast<std::int64_t>(protocol::DeviceError::BadArgument),
                                                    "an interface is WiFi, Cellular or Wired"));
        interface->type = *traits.type;
        // Has to come before the explicit flag below: type Cellular together with expensive false
        // ends as false.
        interface->expensive = interface->cellular();
    }
    if (traits.expensive) interface->expensive = *traits.expensive;
    if (traits.constrained) interface->constrained = *traits.constrained;
    if (traits.radioHot) interface->radioHot = *traits.radioHot;
    // Acts on a change only. Suspending takes the interface down and resuming brings it up, but
    // suspended false on an interface that is merely down does not raise it.
    if (traits.suspended && *traits.suspended != interface->suspended) {
        interface->suspended = *traits.suspended;
        interface->up = !interface->suspended;
    }
    return {};
}

common::Result<void> NetworkState::setLinkQuality(const std::string& name, std::int64_t quality) {
    Interface* interface = find(name);
    if (!interface) return notFound("no interface " + name);
    interface->linkQuality = quality;
    return {};
}

// With the defaults this is "en0"; once that is down and "pdp_ip0" is up, it is "pdp_ip0"; with
// both down it is null.
const NetworkState::Interface* NetworkState::primary() const {
    for (const Interface& interface : interfaces_)
        if (interface.up) return &interface;
    return nullptr;
}

common::Dictionary NetworkState::storeEntries() const {
    common::Dictionary out;
    for (const Interface& interface : interfaces_) {
        // A down interface leaves no keys at all. While up, "en0" gives
        // "State:/Network/Interface/en0/IPv4" and "State:/Network/Service/service-en0/IPv4".
        if (!interface.up) continue;
        const std::string base = std::string(kNetworkStatePrefix) + "Interface/" + interface.name;
        out[base + "/IPv4"] = common::Dictionary{{"Addresses", common::Array{interface.address}}};
        if (interface.linkQuality)
            out[base + "/LinkQuality"] = common::Dictionary{{"LinkQuality", *interface.linkQuality}};
        const std::string service = std::string(kNetworkStatePrefix) + "Service/" + serviceOf(interface.name);
        out[service + "/IPv4"] = common::Dictionary{{"Addresses", common::Array{interface.address}},
                                                    {"InterfaceName", interface.name}};
        // The dictionary is empty, so the key's presence is all it tells.
        if (interface.cellular()) out[service + "/com.tamsor.CommCenter"] = common::Dictionary{};
    }
    // With no interface up the global key is absent, not empty.
    if (const Interface* p = primary())
        out[std::string(kGlobalIPv4Key)] =
            common::Dictionary{{"PrimaryInterface", p->name}, {"PrimaryService", serviceOf(p->name)}};
    return out;
}

common::Dictionary NetworkState::status() const {
    const Interface* p = primary();
    common::Dictionary interfaces;
    common::Array order;
    // Down interfaces are listed too, unlike in storeEntries(). The array beside the dictionary
    // records the order that primary() goes by.
    for (const Interface& interface : interfaces_) {
        common::Dictionary entry{{"Up", interface.up},
                                 {"Address", interface.address},
                                 {"Type", interface.type},
                                 {"Cellular", interface.cellular()},
                                 {"Expensive", interface.expensive},
                                 {"Constrained", interface.constrained},
                                 {"Suspended", interface.suspended},
                                 {"RadioHot", interface.radioHot}};
        if (interface.linkQuality) entry["LinkQuality"] = *interface.linkQuality;
        interfaces[interface.name] = std::move(entry);
        order.push_back(interface.name);
    }
    common::Dictionary out{{"Reachable", p != nullptr},
                           {"PathStatus", p ? "Satisfied" : "Unsatisfied"},
                           {"Interfaces", std::move(interfaces)},
                           {"InterfaceOrder", std::move(order)}};
    if (p) {
        out["PrimaryInterface"] = p->name;
        if (p->linkQuality) out["LinkQuality"] = *p->linkQuality;
    }
    return out;
}

}  // namespace platform::device
