#include "platform/cpumonitor/CpuUsageMonitor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Log.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"
#include "platform/telemetry/Telemetry.h"

namespace platform::cpumonitor {
namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

const common::Log kLog{"com.tamsor.platform.cpumonitor", "monitor"};

// The fields of /proc/<pid>/stat after the command name, which may itself hold spaces and
// parentheses; empty when the process does not exist.
std::vector<std::string> statFields(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(in, line)) return {};
    const auto close = line.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(line.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}
// Index in statFields() of the stat field numbered `n` (1-based, as in proc(5)).
constexpr std::size_t statField(std::size_t n) { return n - 3; }

// Start time of a process in clock ticks since boot: tells a live process from a later one
// that reuses the pid of an exited one.
std::optional<std::string> startTimeOf(const std::string& pid) {
    const auto fields = statFields(pid);
    if (fields.size() <= statField(22)) return std::nullopt;
    return fields[statField(22)];
}

double cpuSecondsOfSelf() {
    const auto fields = statFields("self");
    if (fields.size() <= statField(15)) return 0;
    const double ticks = std::stod(fields[statField(14)]) + std::stod(fields[statField(15)]);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

stdfs::path recordFolder() { return common::fs::platformStateDir() / "cpumonitor"; }
stdfs::path recordPath(pid_t pid) { return recordFolder() / std::to_string(pid); }

common::Result<void> writeRecord(const CpuUsageLimit& limit) {
    const auto started = startTimeOf("self");
    if (!started) return tl::unexpected(common::Error::posix(ESRCH, "cannot read this process's start time"));
    // Processes of every user keep their records in the folder the root was made with, which
    // every user may write and its sticky bit keeps each to its own (common/fs/DeviceRoot.h).
    std::ostringstream record;
    record << limit.percent << ' ' << limit.intervalSeconds << ' ' << *started << '\n';
    return common::fs::writeFileAtomically(recordPath(::getpid()), record.str(), 0644);
}

// The watcher: one per process, all its state on its own queue.
struct Watcher {
    Queue queue = Queue::serial("cpumonitor.watcher", QualityOfService::Utility);
    Timer timer;
    CpuUsageLimit limit;
    double cpuSecondsAtStart = 0;
    Clock::time_point intervalStart;

    static Watcher& shared() {
        static Watcher* watcher = new Watcher;  // outlives static destruction: the timer may still fire
        return *watcher;
    }

    void start(const CpuUsageLimit& newLimit) {
        stop();
        limit = newLimit;
        startInterval();
        timer = Timer::start(queue, std::chrono::seconds(limit.intervalSeconds), Repeat::Repeating,
                             [this] { sample(); });
    }
    void stop() {
        if (timer) timer.cancel();
        timer = Timer();
    }
    void startInterval() {
        cpuSecondsAtStart = cpuSecondsOfSelf();
        intervalStart = Clock::now();
    }
    void sample() {
        if (!timer) return;
        const double cpuSeconds = cpuSecondsOfSelf() - cpuSecondsAtStart;
        const double wallSeconds = std::chrono::duration<double>(Clock::now() - intervalStart).count();
        startInterval();
        if (wallSeconds <= 0 || cpuSeconds * 100 <= limit.percent * wallSeconds) return;
        report(cpuSeconds, wallSeconds);
        // One report per limit: a process that keeps burning is not reported every interval.
        stop();
    }
    void report(double cpuSeconds, double wallSeconds) const {
        std::string command;
        std::getline(std::ifstream("/proc/self/comm"), command);
        const pid_t pid = ::getpid();
        const double percent = cpuSeconds * 100 / wallSeconds;
        char content[512];
        std::snprintf(content, sizeof content,
                      "Event: cpu usage\nProcess: %s [%d]\nLimit: %d%% CPU over %d seconds\n"
                      "Observed: %.0f%% CPU (%.2f seconds of CPU over %.2f seconds)\nAction: none\n",
                      command.c_str(), static_cast<int>(pid), limit.percent, limit.intervalSeconds, percent, cpuSeconds,
                      wallSeconds);
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        const std::string name = "cpu_resource-" + std::to_string(pid) + "-" +
                                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()) +
                                 ".txt";
        kLog.error("%{public}s [%d] used %.0f%% CPU over %.2f seconds, above its limit of %d%% over %d seconds",
                   command, static_cast<int>(pid), percent, wallSeconds, limit.percent, limit.intervalSeconds);
        if (auto written = telemetry::writeCrashReport(name, content); !written)
            kLog.error("cannot write the CPU usage report: %{public}@", written.error());
    }
};

}  // namespace

common::Result<void> setCpuUsageMonitor(int percent, int intervalSeconds) {
    if (percent <= 0 || intervalSeconds <= 0)
        return tl::unexpected(common::Error::posix(EINVAL, "the CPU usage limit needs a percentage and an interval above 0"));
    const CpuUsageLimit limit{percent, intervalSeconds};
    TRY(writeRecord(limit));
    Watcher& watcher = Watcher::shared();
    watcher.queue.sync([&] { watcher.start(limit); });
    return {};
}

common::Result<void> switchOffCpuUsageMonitor() {
    Watcher& watcher = Watcher::shared();
    watcher.queue.sync([&] { watcher.stop(); });
    return writeRecord(CpuUsageLimit{0, 0});
}

common::Result<void> restoreCpuUsageMonitorDefaults() {
    Watcher& watcher = Watcher::shared();
    watcher.queue.sync([&] { watcher.stop(); });
    std::error_code error;
    if (!stdfs::remove(recordPath(::getpid()), error) && error)
        return tl::unexpected(common::Error::posix(error.value(), "cannot remove the CPU usage limit's record"));
    return {};
}

common::Result<std::optional<CpuUsageLimit>> cpuUsageMonitorOf(pid_t pid) {
    std::ifstream in(recordPath(pid));
    if (!in) return std::nullopt;
    CpuUsageLimit limit;
    std::string started;
    if (!(in >> limit.percent >> limit.intervalSeconds >> started))
        return tl::unexpected(common::Error::posix(EINVAL, "the CPU usage limit's record is damaged"));
    if (startTimeOf(std::to_string(pid)) != started) return std::nullopt;  // a process that has exited
    return limit;
}

}  // namespace platform::cpumonitor
