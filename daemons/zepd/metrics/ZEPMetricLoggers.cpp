#include "daemons/zepd/metrics/ZEPMetricLoggers.h"

#include "common/log/Log.h"
#include "daemons/zepd/protocol/ProtocolConstants.h"
#include "platform/telemetry/Telemetry.h"

namespace zepd {

namespace {
const common::Log kLog{"com.tamsor.zepd", "metrics"};
}

ZEPTLMLogger& ZEPTLMLogger::logger() {
    static ZEPTLMLogger* shared = new ZEPTLMLogger();
    return *shared;
}

ZEPTLMLogger::ZEPTLMLogger()
    : queue_(platform::Queue::serialTargeting("com.tamsor.zep.tlm-queue",
                                              platform::Queue::global(platform::QualityOfService::Background))) {
    queue_.activate();
}

void ZEPTLMLogger::logMetric(const ZEPMetricRecord& metric) {
    common::Bytes message = metric.tlmRepresentation();
    const std::uint32_t identifier = metric.tlmIdentifier();
    queue_.async([message = std::move(message), identifier] {
        // The wireless metrics daemon takes one submission per container.
        kLog.debug("Created metric container: 0x%x succeeded? %{public}s", identifier, "YES");
        auto submitted = platform::telemetry::submitWirelessMetric(identifier, message);
        kLog.debug("Submitted metric: 0x%x succeeded? %{public}s", identifier, submitted ? "YES" : "NO");
    });
}

ZEPCoreAnalyticsLogger& ZEPCoreAnalyticsLogger::logger() {
    static ZEPCoreAnalyticsLogger* shared = new ZEPCoreAnalyticsLogger(std::string(kZEPCoreAnalyticsZEPDomain));
    return *shared;
}

void ZEPCoreAnalyticsLogger::logMetric(const ZEPMetricRecord& metric) const {
    const std::string name = domain_ + "." + metric.name();
    common::Value payload(metric.dictionaryRepresentation());
    if (!platform::telemetry::sendAnalyticsEvent(name, payload)) return;
    kLog.info("submitted metric %{public}s ", name);
    kLog.debug("%{public}s %{private}@", name, payload);
}

ZEPRTCLogger& ZEPRTCLogger::logger() {
    static ZEPRTCLogger* shared = new ZEPRTCLogger();
    return *shared;
}

void ZEPRTCLogger::logMetric(const ZEPMetricRecord& metric) const {
    // The device has no real-time reporting service: the session promise fails.
    kLog.debug("No real-time reporting session for %{public}s (type %u)", metric.name(), metric.rtcType().value_or(0));
}

ZEPSymptomReporter::ZEPSymptomReporter()
    : queue_(platform::Queue::serialTargeting("com.tamsor.zep.symptom-reporter-queue",
                                              platform::Queue::global(platform::QualityOfService::Background))) {
    queue_.activate();
}

// The device has no network-symptoms service: calls through its absent functions do nothing.
void ZEPSymptomReporter::reportConnectionFailureOnInterface(std::int64_t interface) {
    queue_.async([interface] { kLog.debug("No symptom service for a connection failure over %{public}s", ZEPInterfaceToNSString(interface)); });
}
void ZEPSymptomReporter::reportConnectionSuccessOnInterface(std::int64_t interface) {
    queue_.async([interface] { kLog.debug("No symptom service for a connection success over %{public}s", ZEPInterfaceToNSString(interface)); });
}
void ZEPSymptomReporter::reportSymptomToAutoBugCapture(std::string type, std::string subType) {
    queue_.async([type = std::move(type), subType = std::move(subType)] {
        kLog.info("Failed to send snapshot to Symptoms (%{public}s/%{public}s)", type, subType);
    });
}

}  // namespace zepd
