#include "daemons/Ashwarden/BootFailureLogger.h"

#include "common/core/Time.h"
#include "common/log/Log.h"
#include "platform/device/Device.h"
#include "platform/telemetry/CrashReportSupport.h"
#include "platform/telemetry/Telemetry.h"

namespace ashwarden {
namespace {

namespace tel = platform::telemetry;
const common::Log kLog{"com.tamsor.ashwarden", "boot"};

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? separator : "") + items[i];
    return out;
}

std::string textOf(const common::Value* value) {
    if (!value) return "(null)";
    if (const std::string* text = value->string()) return *text;
    if (auto number = value->asInt64()) return std::to_string(*number);
    return value->description();
}

BootRecord recordFrom(const common::Dictionary& properties) {
    const common::Value all(properties);
    BootRecord record;
    record.panicCount = all.int64At("IOPMUBootErrorPanicCount").value_or(0);
    record.failCount = all.int64At("IOPMUBootErrorFailCount").value_or(0);
    record.stage = all.int64At("IOPMUBootErrorStage").value_or(0);
    record.app = textOf(all.find("IOPMUBootErrorAppName"));
    if (const common::Array* faults = all.arrayAt("IOPMUBootErrorFaults"))
        for (const common::Value& fault : *faults) record.faults.push_back(textOf(&fault));
    return record;
}

void handleRecord() {
    auto& device = platform::device::Device::shared();
    platform::device::ServiceMatch match;
    match.serviceClass = "IOService";
    match.properties = {{"IOPMUBootErrorClear", common::Value::int64(0)}};
    auto services = device.matchServices(match);
    if (!services || services->empty()) {
        kLog.log("Failed to locate PMU service");
        return;
    }
    const common::Value& service = services->front();
    const common::Dictionary* properties = service.dictionaryAt("Properties");
    const std::string* path = service.stringAt("Path");
    if (!properties || !path) return;
    const BootRecord record = recordFrom(*properties);
    (void)tel::addValueForScalarKey(restartReasonKey(record), 1);
    if (record.panicCount <= 0 && record.failCount <= 0) return;

    const double now = common::nowUnix();
    const std::string incident = common::Uuid::random().string();
    auto written = tel::OSAWriteLogForSubmission(
        tel::kCFProblemTypeResetCounter, "ResetCounter",
        {{std::string(tel::kKQProblemReportAppNameKey), "Reset count"}, {std::string(tel::kOSAIPSHeaderIncidentIDKey), incident}},
        [&](std::string& body) -> common::Result<void> {
            body = bootFailureLog(record, incident, tel::KQGetReporterKey("InverseDeviceID"), tel::KQDateString(now, 1));
            return {};
        });
    if (written) (void)device.setServiceProperties(*path, {{"IOPMUBootErrorClear", common::Value::int64(1)}});
    else kLog.log("Failed to log boot failure: %d", static_cast<int>(record.panicCount));
    auto off = device.property(kSupportChannelOffProperty);
    if (!(off && off->asBool().value_or(false)))
        (void)tel::logForHoltane({std::string(tel::kCFProblemTypeResetCounter), incident, std::to_string(record.panicCount),
                                  std::to_string(record.failCount), std::to_string(record.stage), record.app, joined(record.faults, ";")},
                                 now);
}

}  // namespace

std::string restartReasonKey(const BootRecord& r) {
    if (r.panicCount <= 0 && r.failCount <= 0) return "com.tamsor.usage.restart_reason.clean_shutdown";
    if (r.panicCount == 0 && r.failCount == 1 && r.stage == 255 && r.faults.size() == 1 && r.faults.front() == "btn_rst")
        return "com.tamsor.usage.restart_reason.two_finger_shutdown";
    if (r.panicCount == 1 && r.failCount == 0 && r.stage == 0 && r.faults.empty()) return "com.tamsor.usage.restart_reason.panic";
    std::string key = "com.tamsor.usage.restart_reason.dirty_shutdown.reset_count-" + std::to_string(r.panicCount) +
                      ".boot_fail_count-" + std::to_string(r.failCount) + ".boot_stage-" + std::to_string(r.stage) +
                      ".boot_faults-" + joined(r.faults, "&");
    if (key.size() >= 256) key.resize(255);
    return key;
}

std::string bootFailureLog(const BootRecord& r, const std::string& incident, const std::string& reporterKey, const std::string& date) {
    return "Incident Identifier: " + incident + "\nCrashReporter Key:   " + reporterKey + "\nDate: " + date +
           "\nReset count: " + std::to_string(r.panicCount) + "\nBoot failure count: " + std::to_string(r.failCount) +
           "\nBoot faults: " + joined(r.faults, " ") + "\nBoot stage: " + std::to_string(r.stage) + "\nBoot app: " + r.app + "\n";
}

void run() {
    if (auto made = tel::KQCreateDirectoryStructure(); !made) kLog.log("Could not create the crash report folders: %@", made.error());
    handleRecord();
    (void)tel::rollHoltaneLogs();
}

}  // namespace ashwarden
