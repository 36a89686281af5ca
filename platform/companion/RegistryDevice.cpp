/*
 * Property lookups answer with a value of their own, not a reference, since setProperties replaces
 * the whole dictionary; the description shows only the identifier.
 */
#include "platform/companion/RegistryDevice.h"

namespace platform::companion {

std::optional<common::Value> RegistryDevice::valueForProperty(std::string_view key) const {
    auto found = properties_.find(key);
    if (found == properties_.end()) return std::nullopt;
    return found->second;
}

std::string RegistryDevice::description() const { return "<RegistryDevice " + identifier_ + ">"; }

}  // namespace platform::companion
