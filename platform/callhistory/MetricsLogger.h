#pragma once
// The call history database's metrics logger over the wireless-metrics sink of
// platform/telemetry: one-off reports (entitlement rejections, bootstrap failures) and
// queryable metrics, whose callbacks the metrics server runs when it queries them.
//
// Payloads are binary property lists of the metric's fields. One-off metrics:
//   kEntitlementRejectionMetric {"pid"}, kBootstrapFailureMetric {"code"},
//   kBootstrapMigrationFailureMetric {}.
// Tests query a registered metric in any process of the device root by posting the
// distributed kQueryMetricTestNotification with {"MetricID": identifier}.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/core/Callback.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::callhistory {

inline constexpr std::uint32_t kEntitlementRejectionMetric = 0x2A0001;
inline constexpr std::uint32_t kBootstrapFailureMetric = 0x2A0002;
inline constexpr std::uint32_t kBootstrapMigrationFailureMetric = 0x2A0003;
inline constexpr std::string_view kQueryMetricTestNotification = "com.tamsor.callhistory.testing.query-metric";
inline constexpr std::string_view kQueryMetricIdKey = "MetricID";

// One metric's fields, submitted once.
class CHMetricContainer {
public:
    explicit CHMetricContainer(std::uint32_t identifier) : identifier_(identifier) {}
    std::uint32_t identifier() const { return identifier_; }
    void set(std::string field, common::Value value) { fields_.set(std::move(field), std::move(value)); }
    const common::Value& fields() const { return fields_; }

private:
    std::uint32_t identifier_;
    common::Value fields_ = common::Value(common::Dictionary{});
};

class CHMetricsLogger {
public:
    using QueryCallback = common::RepeatingCallback<void(std::uint32_t identifier)>;

    static CHMetricsLogger& shared();

    void entitlementRejection(pid_t pid);
    void bootstrapBrask(std::int64_t errorCode);
    void braskDatabaseMigrationFailure();

    // The callback runs on the metrics queue each time the metric is queried.
    void registerQueriableMetricCallback(QueryCallback callback, std::uint32_t identifier);
    // A container for a metric being answered; none while the sink cannot take it.
    std::unique_ptr<CHMetricContainer> createMetricContainer(std::uint32_t identifier);
    bool submitMetric(const CHMetricContainer& container);
    // What the metrics server does: runs the metric's callback (false: none registered).
    bool query(std::uint32_t identifier);

private:
    CHMetricsLogger();
    void hearTestQueries();

    Queue queue_;
    std::mutex mutex_;
    std::map<std::uint32_t, QueryCallback> callbacks_;
    bool hearing_ = false;
};

}  // namespace platform::callhistory
