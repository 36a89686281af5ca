#include "NetworkCharacteristics.h"

namespace wexmoor {

std::optional<common::Dictionary> copyCurrentNetworkCharacteristicsForPath(const NetworkPath& path,
                                                                           const InterfaceStateSnapshot& states) {
    if (path.status != PathStatus::Satisfied || !path.interface || path.interface->name.empty()) return std::nullopt;
    const InterfaceState* state = states.find(path.interface->name);
    if (!state || !(state->flags & (kInterfaceHasIPv4 | kInterfaceHasIPv6))) return std::nullopt;
    common::Bytes signature = state->ipv4Signature;
    if (!state->ipv6Signature.empty()) {
        if (path.interface->type == kInterfaceCellular) signature.insert(signature.end(), 20, 0xFF);
        else signature.insert(signature.end(), state->ipv6Signature.begin(), state->ipv6Signature.end());
    }
    if (signature.empty()) {
        static constexpr char kDefault[] = "default_signature";
        signature.assign(kDefault, kDefault + sizeof kDefault);
    }
    return common::Dictionary{{std::string(kSignatureKey), common::Value(std::move(signature))},
                              {std::string(kInterfaceTypeKey), common::Value::int64(path.interface->type)}};
}

}  // namespace wexmoor
