/*
 * Lists the numeric folders of /proc as process records and sends signals by pid. For each folder,
 * processTable() takes the command from the argument list and looks for this root's marker in the
 * environment. A process that exits during the walk may stay in the list with an empty command and
 * no root.
 */
#include "platform/procinfo/ProcessTable.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "common/fs/DeviceRoot.h"

namespace platform::procinfo {

namespace {

// Entries are separated by zero bytes and compared whole, so a root of /a does not match a process
// under /a/b.
bool inRoot(const std::filesystem::path& process, const std::string& marker) {
    std::ifstream environment(process / "environ", std::ios::binary);
    for (std::string variable; std::getline(environment, variable, '\0');)
        if (variable == marker) return true;
    return false;
}

// Uses the first argument, which is empty for kernel threads. A name such as "a-very-long-daemon"
// becomes "a-very-long-daem".
std::string commandOf(const std::filesystem::path& process) {
    std::ifstream arguments(process / "cmdline", std::ios::binary);
    std::string first;
    std::getline(arguments, first, '\0');
    std::string name = std::filesystem::path(first).filename().string();
    if (name.size() > kCommandNameLength) name.resize(kCommandNameLength);
    return name;
}

}  // namespace

common::Result<std::vector<ProcessRecord>> processTable() {
    const std::string marker = "DEVICE_ROOT=" + common::fs::deviceRoot().string();
    std::vector<ProcessRecord> records;
    std::error_code ec;
    std::filesystem::directory_iterator entries("/proc", ec);
    if (ec) return common::fail(common::Error::posix(ec.value(), "/proc"));
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // /proc also holds entries such as "meminfo"; the digit test keeps those away from stol().
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        records.push_back({static_cast<pid_t>(std::stol(name)), commandOf(entry.path()), inRoot(entry.path(), marker)});
    }
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return records;
}

// As with kill(), signal 0 only tests whether the process can be signalled.
common::Result<void> sendSignal(pid_t pid, int signal) {
    if (::kill(pid, signal) != 0) return common::fail(common::Error::posix(errno, "kill " + std::to_string(pid)));
    return {};
}

}  // namespace platform::procinfo
