#pragma once
// The default path evaluator over the simulated device's network: the current path (the
// primary interface, satisfied while there is one), the interfaces' states from the dynamic
// store's "State:/Network/Interface/<name>/IPv4" and ".../IPv6" entries, and a handler run on
// every change of them. An interface's signature for a family is its addresses of that family,
// joined by ","; interfaces are numbered from 1 in name order.
//
// Thread-safe: the device client waits for its answers, so never call it on the in-process
// simulator's queue.

#include <optional>

#include "NetworkPath.h"
#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "platform/device/Device.h"

namespace wexmoor {

class NetworkPathEvaluator {
public:
    // `device` outlives the evaluator.
    explicit NetworkPathEvaluator(platform::device::Device& device) : device_(device) {}

    // An Invalid path when the device cannot be asked.
    NetworkPath currentPath() const;
    common::Result<InterfaceStateSnapshot> interfaceStates() const;
    std::optional<NetworkInterface> interfaceWithIndex(std::uint32_t index) const;

    // `handler` runs on `queue` after each change of the network state, until the observation ends.
    platform::device::Observation observePath(platform::Queue queue, common::RepeatingCallback<void()> handler) const;

private:
    platform::device::Device& device_;
};

}  // namespace wexmoor
