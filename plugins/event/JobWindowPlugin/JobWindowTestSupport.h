#pragma once
// Test support: condition sources the test scripts (network values, power source, calls,
// roaming, the kernel's monotonic clock), reading time from the virtual wall clock.

#include <memory>
#include <optional>

#include "BackgroundTaskAgentMonitor.h"
#include "common/core/Time.h"
#include "platform/dispatch/DispatchTime.h"

namespace jobwindow::testing {

struct ScriptedConditions {
    std::optional<common::Dictionary> network;
    common::Dictionary power{{"CurrentCapacity", 50}, {"MaxCapacity", 100}, {"ExternalConnected", false}};
    std::vector<std::int64_t> calls;
    bool roaming = false;
    std::optional<std::uint32_t> monotonicSeconds = 1000;
    bool observable = true;
};

// The network values of a primary interface "en0" (service "svc0") that is up, with a link
// quality when given, cellular when asked.
inline common::Dictionary networkUp(std::optional<std::int64_t> linkQuality, bool cellular = false,
                                    const char* globalKey = kGlobalIPv4Key) {
    common::Dictionary values{{globalKey, common::Dictionary{{"PrimaryInterface", "en0"}, {"PrimaryService", "svc0"}}}};
    if (linkQuality) values["State:/Network/Interface/en0/LinkQuality"] = common::Dictionary{{"LinkQuality", *linkQuality}};
    if (cellular) values["State:/Network/Service/svc0/com.tamsor.CommCenter"] = common::Dictionary{};
    return values;
}

inline double absoluteNow() {
    return common::unixToReference(static_cast<double>(platform::clockNow(platform::Clock::Wall)) / 1e9);
}

class ScriptedSources final : public ConditionSources {
public:
    explicit ScriptedSources(std::shared_ptr<ScriptedConditions> conditions) : conditions_(std::move(conditions)) {}
    bool observe(BackgroundTaskAgentMonitor&) override { return conditions_->observable; }
    std::optional<common::Dictionary> networkValues(const std::vector<std::string>&, const std::vector<std::string>&) override {
        return conditions_->network;
    }
    common::Dictionary powerSourceProperties() override { return conditions_->power; }
    std::vector<std::int64_t> callStatuses() override { return conditions_->calls; }
    bool isRegisteredRoaming() override { return conditions_->roaming; }
    std::optional<std::uint32_t> kernelMonotonicSeconds() override { return conditions_->monotonicSeconds; }
    double absoluteTime() override { return absoluteNow(); }

private:
    std::shared_ptr<ScriptedConditions> conditions_;
};

}  // namespace jobwindow::testing
