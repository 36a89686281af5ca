/*
 * Stands in for the paired device by appending one dictionary per call to a "Calls" array in a
 * shared state file. The methods build the dictionary and hand it to record(), which appends it
 * within one update; proxiedDeviceCalls() reads the same file back. The methods return nothing, so
 * a failed recording shows only in the log.
 */
#include "platform/telemetry/ProxiedDevice.h"

#include "common/log/Log.h"
#include "platform/sharedstate/SharedStateFile.h"

namespace platform::telemetry {
namespace {

const common::Log kProxiedDeviceLog{"com.tamsor.platform.telemetry", "proxied-device"};

sharedstate::SharedStateFile callLog() { return sharedstate::SharedStateFile("osanalytics", "ProxiedDevice.plist"); }

void record(common::Dictionary call) {
    const std::string* called = call["Call"].string();
    // Copied before the update, because the lambda moves `call` away and the failure line still
    // needs the name.
    const std::string name = called ? *called : std::string();
    auto recorded = callLog().update([&](common::Dictionary& state) -> common::Result<void> {
        common::Value& calls = state["Calls"];
        // Covers the first call, when the key is new.
        if (!calls.isArray()) calls = common::Value(common::Array{});
        calls.array()->push_back(common::Value(std::move(call)));
        return {};
    });
    if (!recorded) kProxiedDeviceLog.error("Could not record the call %{public}s: %{public}@", name, recorded.error());
}

}  // namespace

void ProxiedDevice::sendDeviceMetadata(const std::optional<common::Value>&) const { record({{"Call", "sendDeviceMetadata"}}); }

void ProxiedDevice::initiateTransferGroup(const std::optional<common::Value>&, const std::optional<common::Value>&, const std::string& job) const {
    record({{"Call", "transferGroup"}, {"Job", job}});
}

void ProxiedDevice::initiateTransferLog(const std::optional<common::Value>&, const std::optional<common::Value>&, const std::string& job) const {
    record({{"Call", "transferLog"}, {"Job", job}});
}

common::Result<std::vector<common::Value>> proxiedDeviceCalls() {
    TRY_ASSIGN(auto state, callLog().read());
    auto calls = state.find("Calls");
    // State without the array means no calls, not a failure.
    if (calls == state.end() || !calls->second.array()) return std::vector<common::Value>{};
    return *calls->second.array();
}

}  // namespace platform::telemetry
