#pragma once
// The daemon's outlets for metrics: the wireless-metrics logger (component 19, submitted on
// its own serial background queue), the analytics logger (an event "<domain>.<name>") and the
// real-time reporting logger (connection-level events only), each a process-wide instance;
// and the symptom reporter a courier posts connection symptoms and diagnostic snapshots through
// (the network-symptoms service of platform/telemetry). The device has no real-time reporting
// service: that logger drops what it is given, as on a device without one.

#include <cstdint>
#include <memory>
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
    void submitMetric(const common::Bytes& message, std::uint32_t identifier);

    platform::Queue queue_;
    bool tlmServerConnection_ = false;  // made on first use; the logger's queue only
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

// One per courier. Each call returns at once and works on the reporter's queue; work queued
// when the reporter goes away still runs.
class ZEPSymptomReporter {
public:
    ZEPSymptomReporter();
    void reportConnectionFailureOnInterface(std::int64_t interface);
    void reportConnectionSuccessOnInterface(std::int64_t interface);
    // A diagnostic snapshot of signature "TamsorPushService" / type / sub-type / "zepd".
    void reportSymptomToAutoBugCapture(std::string type, std::string subType);

private:
    void postConnectionSymptom(const char* name, const char* outcome, std::int64_t interface);

    platform::Queue queue_;
    // The diagnostic reporter, made on first use; the reporter's queue only.
    std::shared_ptr<bool> diagnosticReporter_ = std::make_shared<bool>(false);
};

}  // namespace zepd
