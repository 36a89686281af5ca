/*
 * Sends metric records and network symptoms to the platform's telemetry services. The wireless
 * logger and the symptom reporter hop to background serial queues of their own, while the
 * analytics logger submits on the caller's thread and the real-time logger only writes a log line.
 * Results are logged and not returned, so callers cannot tell whether anything was delivered.
 */
#include "daemons/zepd/metrics/ZEPMetricLoggers.h"

#include "common/log/Log.h"
#include "daemons/zepd/protocol/ProtocolConstants.h"
#include "platform/telemetry/Telemetry.h"

namespace zepd {

namespace {
const common::Log kZEPMetricLoggersLog{"com.tamsor.zepd", "metrics"};
// Appears only in the log line about the connection.
constexpr int kTLMComponentId = 19;
}

// Never deleted, which keeps this valid for blocks still waiting on the queue.
ZEPTLMLogger& ZEPTLMLogger::logger() {
    static ZEPTLMLogger* shared = new ZEPTLMLogger();
    return *shared;
}

ZEPTLMLogger::ZEPTLMLogger()
    : queue_(platform::Queue::serialTargeting("com.tamsor.zep.tlm-queue",
                                              platform::Queue::global(platform::QualityOfService::Background))) {
    queue_.activate();
}

// The message and identifier are taken from the record before the hop, so the record need not
// outlive the call.
void ZEPTLMLogger::logMetric(const ZEPMetricRecord& metric) {
    queue_.async([this, message = metric.tlmRepresentation(), identifier = metric.tlmIdentifier()] {
        submitMetric(message, identifier);
    });
}

// Runs on queue_, whose serial order lets the connection flag go without a lock.
void ZEPTLMLogger::submitMetric(const common::Bytes& message, std::uint32_t identifier) {
    if (!tlmServerConnection_) {
        // The flag only makes the log line appear once; nothing is opened here.
        tlmServerConnection_ = true;
        kZEPMetricLoggersLog.info("Created wireless metrics server connection for component %d", kTLMComponentId);
    }
    // The wireless metrics daemon knows containers of real metric identifiers only.
    const bool container = identifier != 0;
    kZEPMetricLoggersLog.debug("Created metric container: 0x%x succeeded? %{public}s", identifier, container ? "YES" : "NO");
    // Either an empty message or identifier 0 is enough to drop the metric before the service is
    // called.
    if (message.empty() || !container) {
        kZEPMetricLoggersLog.info("No metric or metricContainer to submit");
        return;
    }
    auto submitted = platform::telemetry::submitWirelessMetric(identifier, message);
    kZEPMetricLoggersLog.debug("Submitted metric: 0x%x succeeded? %{public}s", identifier, submitted ? "YES" : "NO");
}

ZEPCoreAnalyticsLogger& ZEPCoreAnalyticsLogger::logger() {
    static ZEPCoreAnalyticsLogger* shared = new ZEPCoreAnalyticsLogger(std::string(kZEPCoreAnalyticsZEPDomain));
    return *shared;
}

// The event name is the domain, a dot and the metric's name. The info line carries only that name,
// and the payload is marked private at debug level.
void ZEPCoreAnalyticsLogger::logMetric(const ZEPMetricRecord& metric) const {
    const std::string name = domain_ + "." + metric.name();
    common::Value payload(metric.dictionaryRepresentation());
    // An event that is not accepted leaves no log line.
    if (!platform::telemetry::sendAnalyticsEvent(name, payload)) return;
    kZEPMetricLoggersLog.info("submitted metric %{public}s ", name);
    kZEPMetricLoggersLog.debug("%{public}s %{private}@", name, payload);
}

ZEPRTCLogger& ZEPRTCLogger::logger() {
    static ZEPRTCLogger* shared = new ZEPRTCLogger();
    return *shared;
}

void ZEPRTCLogger::logMetric(const ZEPMetricRecord& metric) const {
    // The device has no real-time reporting service: the session promise fails.
    kZEPMetricLoggersLog.debug("No real-time reporting session for %{public}s (type %u)", metric.name(), metric.rtcType().value_or(0));
}

ZEPSymptomReporter::ZEPSymptomReporter()
    : queue_(platform::Queue::serialTargeting("com.tamsor.zep.symptom-reporter-queue",
                                              platform::Queue::global(platform::QualityOfService::Background))) {
    queue_.activate();
}

// The block keeps name and outcome as bare pointers, so both must outlive the call. The callers
// here pass string literals, which do.
void ZEPSymptomReporter::postConnectionSymptom(const char* name, const char* outcome, std::int64_t interface) {
    queue_.async([name, outcome, interface] {
        const std::int64_t qualifiers[] = {interface};
        // The interface number is the symptom's only qualifier. The outcome goes to the log alone
        // and is not part of the symptom.
        if (!platform::telemetry::postNetworkSymptom(name, qualifiers)) return;
        kZEPMetricLoggersLog.info("Posted connection %{public}s to symptom over interface %{public}s", std::string(outcome),
                  ZEPInterfaceToNSString(interface));
    });
}

void ZEPSymptomReporter::reportConnectionFailureOnInterface(std::int64_t interface) {
    postConnectionSymptom("com.tamsor.zepd.connection-failure", "failure", interface);
}

void ZEPSymptomReporter::reportConnectionSuccessOnInterface(std::int64_t interface) {
    postConnectionSymptom("com.tamsor.zepd.connection-ok", "success", interface);
}

// Asks for a diagnostic snapshot on the reporter's queue. The block copies the queue and the
// reporter flag's holder and does not capture this, so it does not reach back into the reporter
// object.
void ZEPSymptomReporter::reportSymptomToAutoBugCapture(std::string type, std::string subType) {
    queue_.async([queue = queue_, reporter = diagnosticReporter_, type = std::move(type), subType = std::move(subType)] {
        // The flag is set through its holder, so later reports see it and the creation line is
        // logged once.
        if (!*reporter) {
            kZEPMetricLoggersLog.info("Creating Symptom diagnostic reporter");
            *reporter = true;
        }
        const platform::telemetry::DiagnosticSignature signature{std::string(ZEPSymptomDomain), type, subType,
                                                                 std::string(ZEPSymptomProcessName)};
        // An empty result means the request failed, and then no second block is queued.
        auto response = platform::telemetry::requestDiagnosticSnapshot(signature, 0);
        // Tests the response before the next statement moves its content away.
        kZEPMetricLoggersLog.info(response ? "Successfully sent snapshot to Symptoms" : "Failed to send snapshot to Symptoms");
        // The service answers later, on the reporter's queue.
        if (response) queue.async([response = std::move(*response)] {
            kZEPMetricLoggersLog.info("got response from diagnosticReporter %{public}@", response);
        });
    });
}

}  // namespace zepd
