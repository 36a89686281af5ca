#pragma once
// The configuration bag of one push environment: fetched from the environment's configuration
// URL, verified (ConfigurationBag.h), and handed to every caller waiting for it. Loaded bags stay
// in a process-wide table by environment name until they expire or are invalidated; a failed
// load leaves the table at once, so the next request fetches again.
//
// The class operations run on the main queue (anything else stops the process); the table, the
// waiting callbacks and the end state live on the serial queue
// "com.tamsor.zepd.ZEPConfigurationQueue"; verification runs on a background queue; callbacks
// run on the main queue in the order they were added.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Error.h"
#include "common/value/Value.h"
#include "platform/url/URLSession.h"

namespace zepd {

class ZEPEnvironment;

class ZEPConfiguration : public std::enable_shared_from_this<ZEPConfiguration> {
public:
    // The configuration and no error once loaded; no configuration and the error otherwise.
    using Completion = std::function<void(std::shared_ptr<ZEPConfiguration>, std::optional<common::Error>)>;

    // The table's entry, loaded or still loading; an expired one is flushed and none answered.
    static std::shared_ptr<ZEPConfiguration> configurationForEnvironment(const ZEPEnvironment& environment);
    // The table's entry, or a new fetch stored in the table; `completion` joins its callers.
    static void loadConfigurationForEnvironment(const ZEPEnvironment& environment, Completion completion);
    static void invalidateConfigurationForEnvironment(const ZEPEnvironment& environment);

    // Made (and its fetch started) by loadConfigurationForEnvironment.
    explicit ZEPConfiguration(const ZEPEnvironment& environment);
    ~ZEPConfiguration();

    // Asynchronously on the class queue: waits for the end state, or is called at once after it.
    void addCompletionBlock(Completion completion);

    const std::string& name() const { return name_; }
    // Raw values of the bag; none (0 for the server count) when absent or of another type.
    std::optional<std::string> hostname() const;
    std::uint64_t serverCount() const;
    std::optional<bool> nagleEnabled() const;
    std::optional<double> numberOfCriticalMessageKeepAlivesBeforeDisconnecting() const;
    std::optional<double> criticalMessageKeepAliveTimerDuration() const;
    std::optional<double> criticalMessageTimeout() const;
    std::optional<double> forcedShortTimeoutInterval() const;
    std::optional<double> tlmSlowReceiveThreshold() const;
    std::optional<double> keepAliveV2TimeDriftMaximum() const;
    std::optional<std::int64_t> lastIPCachingPercentage() const;
    std::optional<double> lastIPCachingTTLMinutesV2() const;
    std::optional<double> lastIPCachingTTLMinutes() const;
    std::optional<std::int64_t> firstUnlockDeliveryStatusPercentage() const;
    std::optional<bool> minimumIntervalFallbackEnabled() const;
    std::optional<bool> powerOptimizationsForExpensiveNetworkingDisabled() const;
    std::optional<std::int64_t> maxExpensiveConditionsConnectionAttempts() const;
    std::optional<double> expensiveConditionsBackOffInterval() const;
    std::optional<double> wifiKeepAliveEarlyFireConstantInterval() const;
    std::optional<double> delayedReconnectInterval() const;
    std::optional<double> costDrivenDualChannelAttempts() const;
    std::optional<double> piggybackDualChannelAttempts() const;
    std::optional<bool> disableCostDrivenDualChannelAttempts() const;
    std::optional<bool> disableDualModePiggybackTimer() const;

    std::optional<common::Date> fetchDate() const;
    void setFetchDate(common::Date date);
    std::optional<common::Date> expiry() const;
    void setExpiry(common::Date date);
    std::size_t pendingCompletionBlockCount() const;
    bool isLoaded() const;
    std::optional<common::Error> loadingError() const;

private:
    // The table's entry, an expired one flushed. On the class queue.
    static std::shared_ptr<ZEPConfiguration> liveEntry(const std::string& name);
    void startFetch(bool internalBuild);
    void transferFinished(common::Result<platform::url::Response> result);
    void finishLoad(platform::url::Response response);
    void loaded(common::Dictionary plist, std::int64_t validitySeconds);
    void failWithError(common::Error error);
    void callCompletionBlocksWithError(std::optional<common::Error> error);
    std::optional<common::Value> value(std::string_view key) const;

    const std::string name_;
    const std::string url_;
    const bool isLoadBalanced_;
    // Set once on the class queue before the callbacks are told; read afterwards.
    common::Value plist_;
    std::optional<common::Date> expiry_;
    std::optional<common::Date> fetchDate_;
    std::optional<common::Error> loadingError_;
    bool isLoaded_ = false;
    std::vector<Completion> pendingCompletionBlocks_;
    std::shared_ptr<platform::url::Session> session_;
};

}  // namespace zepd
