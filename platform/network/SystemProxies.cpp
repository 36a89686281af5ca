#include "platform/network/SystemProxies.h"

#include "platform/device/Device.h"

namespace platform::network {

std::optional<common::Dictionary> copySystemProxies() {
    const std::string key(kSystemProxiesStoreKey);
    auto values = device::Device::shared().storeValues({key});
    if (!values) return std::nullopt;
    auto it = values->find(key);
    if (it == values->end() || !it->second.dictionary()) return std::nullopt;
    return *it->second.dictionary();
}

}  // namespace platform::network
