#include "NetworkPathEvaluator.h"

#include <string_view>

#include "platform/device/NetworkState.h"

namespace wexmoor {

namespace {

constexpr const char* kInterfaceEntries = "State:/Network/Interface/[^/]+/IPv[46]";

std::string interfaceKey(std::string_view name, std::string_view family) {
    return std::string(platform::device::kNetworkStatePrefix) + "Interface/" + std::string(name) + "/" + std::string(family);
}

common::Bytes signatureOf(const common::Value* entry) {
    const common::Array* addresses = entry ? entry->arrayAt("Addresses") : nullptr;
    std::string text;
    for (const common::Value& address : addresses ? *addresses : common::Array{}) {
        if (!address.string()) continue;
        if (!text.empty()) text += ",";
        text += *address.string();
    }
    return common::Bytes(text.begin(), text.end());
}

std::int64_t typeOf(std::string_view name, const common::Value& status) {
    if (status.boolAt("Cellular").value_or(false)) return kInterfaceCellular;
    // The device's only Ethernet-class link is its Wi-Fi.
    if (name.starts_with("en")) return kInterfaceWiFi;
    return kInterfaceOther;
}

}  // namespace

NetworkPath NetworkPathEvaluator::currentPath() const {
    NetworkPath path;
    auto status = device_.networkStatus();
    if (!status) return path;
    path.status = status->reachable && status->primaryInterface ? PathStatus::Satisfied : PathStatus::Unsatisfied;
    if (path.status != PathStatus::Satisfied) return path;
    std::uint32_t index = 0;
    for (const auto& [name, entry] : status->interfaces) {
        ++index;
        if (name == *status->primaryInterface) path.interface = NetworkInterface{name, typeOf(name, entry), index};
    }
    if (auto states = interfaceStates(); states && path.interface) {
        if (const InterfaceState* state = states->find(path.interface->name)) {
            path.hasIPv4 = state->flags & kInterfaceHasIPv4;
            path.hasIPv6 = state->flags & kInterfaceHasIPv6;
        }
    }
    return path;
}

common::Result<InterfaceStateSnapshot> NetworkPathEvaluator::interfaceStates() const {
    common::Dictionary entries = TRY(device_.storeValues({}, {kInterfaceEntries}));
    auto status = TRY(device_.networkStatus());
    InterfaceStateSnapshot snapshot;
    for (const auto& [name, ignored] : status.interfaces) {
        const common::Dictionary::const_iterator v4 = entries.find(interfaceKey(name, "IPv4"));
        const common::Dictionary::const_iterator v6 = entries.find(interfaceKey(name, "IPv6"));
        InterfaceState state;
        state.ipv4Signature = signatureOf(v4 == entries.end() ? nullptr : &v4->second);
        state.ipv6Signature = signatureOf(v6 == entries.end() ? nullptr : &v6->second);
        if (!state.ipv4Signature.empty()) state.flags |= kInterfaceHasIPv4;
        if (!state.ipv6Signature.empty()) state.flags |= kInterfaceHasIPv6;
        snapshot.interfaces.emplace(name, std::move(state));
    }
    return snapshot;
}

std::optional<NetworkInterface> NetworkPathEvaluator::interfaceWithIndex(std::uint32_t index) const {
    auto status = device_.networkStatus();
    if (!status || index == 0) return std::nullopt;
    std::uint32_t at = 0;
    for (const auto& [name, entry] : status->interfaces)
        if (++at == index) return NetworkInterface{name, typeOf(name, entry), index};
    return std::nullopt;
}

platform::device::Observation NetworkPathEvaluator::observePath(platform::Queue queue,
                                                                common::RepeatingCallback<void()> handler) const {
    return device_.observeStore({}, {std::string(platform::device::kNetworkStatePrefix) + ".*"}, std::move(queue),
                                [handler = std::move(handler)](std::vector<std::string>) { handler(); });
}

}  // namespace wexmoor
