#include "platform/companionsetup/PerformanceMonitor.h"

#include "platform/companionsetup/SetupLog.h"
#include "platform/companionsetup/SetupQueries.h"

namespace platform::companionsetup {

ResponsePerformanceMonitor& ResponsePerformanceMonitor::shareMonitor() {
    static auto* monitor = new ResponsePerformanceMonitor();  // lives for the process
    return *monitor;
}

void ResponsePerformanceMonitor::beginMacroActivity(const std::string& name, double beginTime) {
    if (!OYLogPerformanceMetrics()) return;
    std::lock_guard lock(mutex_);
    running_[name] = beginTime;
}

void ResponsePerformanceMonitor::endMacroActivity(const std::string& name, double endTime) {
    std::lock_guard lock(mutex_);
    auto found = running_.find(name);
    if (found == running_.end()) return;
    const double seconds = endTime - found->second;
    running_.erase(found);
    finished_.emplace_back(name, seconds);
    kCompanionLog.log("Activity %{public}s took %.3f s", name, seconds);
}

void ResponsePerformanceMonitor::endMonitorTransaction() {
    std::lock_guard lock(mutex_);
    kCompanionLog.log("Performance transaction ended with %zu activities", finished_.size());
    running_.clear();
}

std::vector<std::pair<std::string, double>> ResponsePerformanceMonitor::finishedActivities() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

AggregateReporter& AggregateReporter::shared() {
    static auto* reporter = new AggregateReporter();  // lives for the process
    return *reporter;
}

void AggregateReporter::pushTiming(std::int64_t type, double seconds) {
    if (!OYLogPerformanceMetrics()) return;
    std::lock_guard lock(mutex_);
    timings_.emplace_back(type, seconds);
    kCompanionLog.log("Timing %lld: %.3f s", static_cast<long long>(type), seconds);
}

std::vector<std::pair<std::int64_t, double>> AggregateReporter::timings() const {
    std::lock_guard lock(mutex_);
    return timings_;
}

}  // namespace platform::companionsetup
