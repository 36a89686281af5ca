#pragma once
// The daemon's outlets for metrics: the wireless-metrics logger (component 19, submitted on
// its own serial background queue), the analytics logger (an event "<domain>.<name>") and the
// real-time reporting logger (connection-level events only), each a process-wide instance;
// and the symptom reporter a courier posts connection symptoms through. Services the device
// lacks (real-time reporting, network symptoms) drop what they are given, as on a device
// without them.

#include <cstdint>
#include <string>
#include <string_view>

#include "daemons/zepd/metrics/ZEPMetricRecords.h"
#include "platform/dispatch/Queue.h"

namespace zepd {

inline constexpr std::string_view kZEPCoreAnalyticsZEPDomain = "com.tamsor.ZEPD";

class ZEPTLMLogger {
public:
    static ZEPTLMLogger& logger();
    void logMetric(const ZEPMetricRecord& metric);

private:
    ZEPTLMLogger();
    platform::Queue queue_;
};

class ZEPCoreAnalyticsLogger {
public:
    static ZEPCoreAnalyticsLogger& logger();
    explicit ZEPCoreAnalyticsLogger(std::string domain) : domain_(std::move(domain)) {}
    void logMetric(const ZEPMetricRecord& metric) const;
    const std::string& domain() const { return domain_; }

private:
    std::string domain_;
};

class ZEPRTCLogger {
public:
    static ZEPRTCLogger& logger();
    void logMetric(const ZEPMetricRecord& metric) const;
};

inline constexpr std::string_view ZEPSymptomDomain = "TamsorPushService";
inline constexpr std::string_view ZEPSymptomProcessName = "zepd";
inline constexpr std::string_view ZEPSymptomTypePerAppToken = "PerAppToken";
inline constexpr std::string_view ZEPSymptomSubTypeRemovedToken = "RemovedTokenIsUnexpectedlyValid";

// One per courier. Each call returns at once and works on the reporter's queue.
class ZEPSymptomReporter {
public:
    ZEPSymptomReporter();
    void reportConnectionFailureOnInterface(std::int64_t interface);
    void reportConnectionSuccessOnInterface(std::int64_t interface);
    void reportSymptomToAutoBugCapture(std::string type, std::string subType);

private:
    platform::Queue queue_;
};

}  // namespace zepd
