#include "daemons/pivrantor/Diagnostics.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>

#include "platform/dispatch/Queue.h"
#include "platform/migration/MigrationLog.h"
#include "platform/telemetry/Telemetry.h"

namespace pivrantor {

namespace {

std::string reportName() {
    static std::atomic<unsigned> sequence = 0;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    return "stacks+com.tamsor.pivrantor-" + std::string(stamp) + "-" + std::to_string(++sequence) + ".ips";
}

void writeStackshot(const std::string& reason) {
    char code[32];
    std::snprintf(code, sizeof code, "0x%llx", static_cast<unsigned long long>(kStackshotCode));
    const std::string content = "Reason: " + reason + "\nCode: " + code + "\nPid: " + std::to_string(::getpid()) + "\n";
    if (auto written = platform::telemetry::writeCrashReport(reportName(), content); !written)
        platform::migration::migrationLog("VPDiagnostics", platform::migration::kLogLevelError,
                                          "Could not write a stackshot report: %{public}@", written.error());
}

}  // namespace

void captureDiagnosticsForIncident(const Incident& incident, Capture capture) {
    if (capture == Capture::Synchronous) return writeStackshot(incident.details);
    platform::Queue::global().async([reason = incident.details] { writeStackshot(reason); });
}

}  // namespace pivrantor
