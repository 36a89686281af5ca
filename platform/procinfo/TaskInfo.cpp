/*
 * Turns the text files of /proc into task and thread figures, and packs a short form of them into
 * a binary stackshot. readStat() does the parsing for both uses, and number() then picks fields by
 * the numbers the proc manual gives them. allTasks() supplies the pids that captureStackshot()
 * walks. A task or thread whose stat cannot be read is left out.
 */
#include "platform/procinfo/TaskInfo.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/procinfo/ProcessPath.h"

namespace platform::procinfo {
namespace {

// The fields of /proc/<pid>/stat after the command (field 3 on), and the command.
struct Stat {
    std::string command;
    // Index 0 is field 3, the state letter.
    std::vector<std::string> fields;
};

std::optional<Stat> readStat(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command may itself hold parentheses and spaces, so it runs from the first opening one to
    // the last closing one; "7 (a) b) S" gives "a) b".
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    Stat stat{text.substr(open + 1, close - open - 1), {}};
    std::istringstream rest(text.substr(close + 1));
    for (std::string field; rest >> field;) stat.fields.push_back(field);
    // 22 entries reach from field 3 to field 24, the highest that readTaskInfo() takes without a
    // check of its own.
    if (stat.fields.size() < 22) return std::nullopt;
    return stat;
}

// Takes the manual's field number: 22, the start time, is index 19. A field beyond the end throws.
std::uint64_t number(const Stat& stat, std::size_t field) { return std::stoull(stat.fields.at(field - 3)); }

// The boot time in seconds since the epoch, or 0 when it cannot be found.
std::int64_t bootSeconds() {
    std::ifstream in("/proc/stat");
    for (std::string key; in >> key;)
        if (key == "btime") {
            std::int64_t value = 0;
            in >> value;
            return value;
        }
    return 0;
}

std::uint64_t statusKilobytes(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    // The colon is part of the match, so a longer key with the same beginning is not taken. The
    // conversion skips the blanks and stops at the unit: "VmHWM: 5120 kB" gives 5242880 bytes.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
    return 0;
}

std::int32_t runState(const std::string& state) {
    if (state == "R") return 1;
    if (state == "T" || state == "t") return 2;
    if (state == "D") return 4;
    if (state == "Z" || state == "X") return 5;
    // Sleeping, idle and unknown letters all count as waiting.
    return 3;
}

}  // namespace

common::Result<TickTimebase> tickTimebase() {
    // sysconf() can return -1 without setting errno, so a stale value must not be reported; EINVAL
    // stands in then.
    errno = 0;
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (perSecond <= 0) return common::fail(common::Error::posix(errno ? errno : EINVAL, "clock ticks per second"));
    // At 100 ticks per second, one tick is 1000000000 / 100 = 10000000 nanoseconds.
    return TickTimebase{1'000'000'000, static_cast<std::uint64_t>(perSecond)};
}

// Returns an empty list, not an error, when /proc cannot be opened.
std::vector<pid_t> allTasks() {
    std::vector<pid_t> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) out.push_back(std::stoi(name));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<TaskInfo> readTaskInfo(pid_t pid) {
    const std::filesystem::path folder = "/proc/" + std::to_string(pid);
    auto stat = readStat(folder / "stat");
    if (!stat) return std::nullopt;
    const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    TaskInfo task;
    task.pid = pid;
    auto path = processPath(pid);
    // The executable link cannot be read for kernel threads or without permission; the command
    // from stat, which the kernel cuts short, serves instead.
    task.name = path ? std::filesystem::path(*path).filename().string() : stat->command;
    task.uniqueId = number(*stat, 22);  // the start time in ticks: unique within a boot, with the pid
#if defined(__x86_64__)
    task.cpuType = 0x1000007;
#elif defined(__aarch64__)
    task.cpuType = 0x100000C;
#endif
    task.suspendCount = stat->fields.at(0) == "T" ? 1 : 0;
    task.virtualBytes = number(*stat, 23);
    // Field 24 counts pages: 1000 pages of 4096 bytes give 4096000.
    task.footprintBytes = number(*stat, 24) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    task.footprintMaxBytes = statusKilobytes(pid, "VmHWM");
    // Field 22 counts ticks from boot. With a boot time of 1700000000 and 12345 ticks at 100 per
    // second, the start is 1700000123, the fraction being dropped.
    task.startSeconds = bootSeconds() + static_cast<std::int64_t>(static_cast<double>(number(*stat, 22)) * tick);
    task.deadUserSeconds = static_cast<double>(number(*stat, 16)) * tick;
    task.deadSystemSeconds = static_cast<double>(number(*stat, 17)) * tick;
    // Left in ticks, user and system together; tickTimebase() gives the conversion.
    task.totalTicks = number(*stat, 14) + number(*stat, 15);
    std::error_code error;
    // If the folder cannot be opened, the task is still returned, without threads.
    for (const auto& entry : std::filesystem::directory_iterator(folder / "task", error)) {
        auto thread = readStat(entry.path() / "stat");
        // The thread may have exited since the folder was listed.
        if (!thread) continue;
        ThreadInfo info;
        info.threadId = std::stoull(entry.path().filename().string());
        info.name = thread->command;
        info.userSeconds = static_cast<double>(number(*thread, 14)) * tick;
        info.systemSeconds = static_cast<double>(number(*thread, 15)) * tick;
        info.runState = runState(thread->fields.at(0));
        info.currentPriority = info.basePriority = static_cast<std::int32_t>(std::stoll(thread->fields.at(17 - 3)));
        // The kernel's scheduling class: first-in-first-out and round-robin are fixed-priority
        // policies, the deadline class is real-time; the rest share time.
        switch (thread->fields.size() > 41 - 3 ? number(*thread, 41) : 0) {
        // Linux numbers first-in-first-out 1, round-robin 2 and deadline 6. A stat line too short
        // for field 41 counts as 0 and keeps the time-sharing defaults.
        case 1: info.policy = 4; info.timeshare = false; break;
        case 2: info.policy = 2; info.timeshare = false; break;
        case 6: info.realTime = true; info.timeshare = false; break;
        default: break;
        }
        // The live times are sums over the threads read here, so they leave out those skipped
        // above.
        task.liveUserSeconds += info.userSeconds;
        task.liveSystemSeconds += info.systemSeconds;
        task.threads.push_back(std::move(info));
    }
    std::sort(task.threads.begin(), task.threads.end(), [](const ThreadInfo& a, const ThreadInfo& b) { return a.threadId < b.threadId; });
    return task;
}

// Each task adds four items with 16-byte headers and 4, 120, 0 and 0 bytes of data, 188 in all;
// two tasks and the end item make 392 bytes.
std::vector<std::uint8_t> captureStackshot() {
    std::vector<std::uint8_t> out;
    auto item = [&](std::uint32_t type, std::uint64_t flags, const std::vector<std::uint8_t>& data) {
        // The header is type, data size and flags at offsets 0, 4 and 8, in the machine's byte
        // order.
        std::uint8_t header[16];
        const auto size = static_cast<std::uint32_t>(data.size());
        std::memcpy(header, &type, 4);
        std::memcpy(header + 4, &size, 4);
        std::memcpy(header + 8, &flags, 8);
        out.insert(out.end(), header, header + 16);
        out.insert(out.end(), data.begin(), data.end());
    };
    std::uint64_t identifier = 0;
    for (pid_t pid : allTasks()) {
        auto stat = readStat("/proc/" + std::to_string(pid) + "/stat");
        if (!stat) continue;
        // Counted only after stat was read, so identifiers run from 1 without gaps. The
        // container's start and end items must carry the same one.
        ++identifier;
        std::vector<std::uint8_t> container(4);
        const std::uint32_t task = 2307;
        std::memcpy(container.data(), &task, 4);
        item(19, identifier, container);
        std::vector<std::uint8_t> snapshot(120);
        const std::int32_t id = pid;
        std::memcpy(snapshot.data() + 84, &id, 4);
        // The buffer starts zeroed and at most 31 bytes are copied, so byte 119 stays zero and
        // ends the name.
        std::memcpy(snapshot.data() + 88, stat->command.data(), std::min<std::size_t>(stat->command.size(), 31));
        item(2309, 0, snapshot);
        // The element type sits in the upper 32 bits of the flags; the lower half stays 0 for an
        // empty array.
        item(17, static_cast<std::uint64_t>(2311) << 32, {});
        item(20, identifier, {});
    }
    item(0xF19158ED, 0, {});
    return out;
}

}  // namespace platform::procinfo
