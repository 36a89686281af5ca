#pragma once
// The OS analytics library's proxied device: the paired phone as the wrist's log submission
// meets it, over the paired-device messaging endpoint. Its calls return at once; the library
// does the transfer. Simulated: each call is recorded for the device (in shared state), in
// order, where proxiedDeviceCalls() reads it back.

#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::telemetry {

class PairedDeviceEndpoint {};

class ProxiedDevice {
public:
    // Bound to the endpoint's channels; the simulation needs nothing of them.
    explicit ProxiedDevice(const PairedDeviceEndpoint&) {}
    void sendDeviceMetadata(const std::optional<common::Value>& metadata) const;
    void initiateTransferGroup(const std::optional<common::Value>& group, const std::optional<common::Value>& options,
                               const std::string& job) const;
    void initiateTransferLog(const std::optional<common::Value>& log, const std::optional<common::Value>& options,
                             const std::string& job) const;
};

// Each call as {"Call": "sendDeviceMetadata" | "transferGroup" | "transferLog", "Job"?}.
common::Result<std::vector<common::Value>> proxiedDeviceCalls();

}  // namespace platform::telemetry
