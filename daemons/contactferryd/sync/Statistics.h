#pragma once
// The daemon's statistics: a logger that fans values and events out to its adaptors, later, on
// its own queue; and the adaptor that records them as aggregate statistics under the logger's
// service name ("com.tamsor.contactferry." + key), with bucket counters for the transit time
// and size.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dispatch/Queue.h"

namespace contactferryd {

class NDTStatsLogger;

class NDTStatsAdaptor {
public:
    virtual ~NDTStatsAdaptor() = default;
    virtual void recordValue(const NDTStatsLogger& logger, std::uint64_t value, const std::string& key) = 0;
    virtual void recordEvent(const NDTStatsLogger& logger, const std::string& key) = 0;
    virtual std::string name() const = 0;
};

class NDTStatsLogger {
public:
    explicit NDTStatsLogger(std::string serviceName) : serviceName_(std::move(serviceName)) {}
    const std::string& serviceName() const { return serviceName_; }

    // The process's logger, once registered.
    static void registerSharedInstance(std::shared_ptr<NDTStatsLogger> logger);
    static std::shared_ptr<NDTStatsLogger> sharedInstance();

    // Each returns at once; the work runs on the logger's queue, holding a transaction.
    void registerAdaptor(std::shared_ptr<NDTStatsAdaptor> adaptor);
    void recordValue(std::uint64_t value, std::string key);
    void recordEvent(std::string key);
    // Runs `done` after everything asked before it (tests).
    void flush(std::function<void()> done);

    // The machine clock in seconds, and in whole nanoseconds.
    static double machAbsoluteTime();
    static std::uint64_t machAbsoluteTimeNanoSeconds();
    // The process id as decimal text.
    static const std::string& pidString();
    // The resident size and its peak; 0 when they cannot be read. "<current>/<peak>".
    static std::uint64_t currentRss();
    static std::uint64_t peakRss();
    static std::string rssString();
    // The one-minute load average as "%.1f", "-1.0" when it cannot be read.
    static std::string loadAverageString();

private:
    const std::string serviceName_;
    platform::Queue queue_ = platform::Queue::serial("com.tamsor.contactferry.stats");
    std::map<std::string, std::shared_ptr<NDTStatsAdaptor>> adaptors_;  // on queue_
};

class ABSCumbrelStats final : public NDTStatsAdaptor {
public:
    void recordValue(const NDTStatsLogger& logger, std::uint64_t value, const std::string& key) override;
    void recordEvent(const NDTStatsLogger& logger, const std::string& key) override;
    std::string name() const override { return "ABSCumbrelStats"; }

    // The bucket of a value of "transitMillis" or "transitSize"; empty for other keys.
    static std::string_view bucketOf(std::string_view key, std::uint64_t value);
};

}  // namespace contactferryd
