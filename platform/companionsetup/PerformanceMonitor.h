#pragma once
// The setup's performance figures (kept only while OYLogPerformanceMetrics is on): the response
// performance monitor times named macro activities and transactions, the aggregate reporter
// collects durations by numbered timing type; both write to the companion log channel, which
// the phone's results report summarises. Thread-safe.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform::companionsetup {

class ResponsePerformanceMonitor {
public:
    static ResponsePerformanceMonitor& shareMonitor();
    // Times in seconds of the absolute clock.
    void beginMacroActivity(const std::string& name, double beginTime);
    void endMacroActivity(const std::string& name, double endTime);
    void endMonitorTransaction();
    // Durations of the activities ended, in order.
    std::vector<std::pair<std::string, double>> finishedActivities() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, double> running_;
    std::vector<std::pair<std::string, double>> finished_;
};

class AggregateReporter {
public:
    static AggregateReporter& shared();
    void pushTiming(std::int64_t type, double seconds);
    std::vector<std::pair<std::int64_t, double>> timings() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::int64_t, double>> timings_;
};

}  // namespace platform::companionsetup
