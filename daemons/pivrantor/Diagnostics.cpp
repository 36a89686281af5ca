#include "daemons/pivrantor/Diagnostics.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>

#include "platform/dispatch/Queue.h"
#include "platform/migration/MigrationLog.h"
#include "platform/procinfo/ProcessImage.h"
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

std::string threadsOf(const char* who, pid_t pid) {
    std::string text = std::string("\nThreads of ") + who + " (pid " + std::to_string(pid) + "):\n";
    const auto threads = platform::procinfo::readThreadStates(pid);
    if (threads.empty()) return text + "  (not readable)\n";
    for (const auto& thread : threads)
        text += "  " + std::to_string(thread.tid) + " " + thread.name + " " + thread.state +
                (thread.waitingIn.empty() ? std::string() : " in " + thread.waitingIn) + "\n";
    return text;
}

void writeStackshot(const std::string& reason, pid_t wrapper) {
    char code[32];
    std::snprintf(code, sizeof code, "0x%llx", static_cast<unsigned long long>(kStackshotCode));
    std::string content = "Reason: " + reason + "\nCode: " + code + "\nPid: " + std::to_string(::getpid()) + "\n";
    content += threadsOf("pivrantor", ::getpid());
    if (wrapper > 0) content += threadsOf("the plug-in wrapper", wrapper);
    if (auto written = platform::telemetry::writeCrashReport(reportName(), content); !written)
        platform::migration::migrationLog("VPDiagnostics", platform::migration::kLogLevelError,
                                          "Could not write a stackshot report: %{public}@", written.error());
}

}  // namespace

void captureDiagnosticsForIncident(const Incident& incident, Capture capture, pid_t wrapper) {
    if (capture == Capture::Synchronous) return writeStackshot(incident.details, wrapper);
    platform::Queue::global().async([reason = incident.details, wrapper] { writeStackshot(reason, wrapper); });
}

}  // namespace pivrantor
