#pragma once
// One job as its property list defines it. Job files live in the device root's job folders;
// jobs submitted at run time use the same keys.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/sandbox/ContainerUpcall.h"

namespace platform::launch {

// One StartCalendarInterval entry; an absent field matches every value.
struct CalendarInterval {
    std::optional<int> minute, hour, day, weekday, month;
};

// PathState: alive while a path's existence is as the job asks (JobDefinition::keepAlivePaths).
enum class KeepAlive { Never, Always, AfterSuccess, AfterFailure, PathState };

// One "Sockets" entry: a unix socket (at a device path, or in the service directory) or a TCP
// listener, which binds loopback only.
struct SocketEntry {
    enum class Family { Unix, IPv4, IPv6 };
    Family family = Family::Unix;
    std::optional<std::string> path;  // unix: the socket's device path
    bool stream = false;              // unix: a byte stream instead of message sockets
    std::string nodeName;             // inet: a numeric loopback address
    std::uint16_t port = 0;           // inet: 0 takes any free port

    bool operator==(const SocketEntry&) const = default;
};

struct JobDefinition {
    std::string label;
    std::vector<std::string> programArguments;  // [0] is the program's device path
    std::vector<std::string> machServices;
    // Named sockets, by the name the job takes the listener by.
    std::map<std::string, SocketEntry> sockets;
    common::Value launchEvents;  // null when absent
    std::map<std::string, std::string> environment;
    std::string userName = "root";
    bool runAtLoad = false;
    KeepAlive keepAlive = KeepAlive::Never;
    // KeepAlive's "PathState": device path -> whether it must exist for the job to be kept alive.
    std::map<std::string, bool> keepAlivePaths;
    bool launchOnlyOnce = false;
    bool enableTransactions = false;
    bool multipleInstances = false;
    std::optional<std::chrono::seconds> startInterval;
    std::vector<CalendarInterval> calendarIntervals;
    // "NumberOfFiles" of "SoftResourceLimits" and "HardResourceLimits".
    std::optional<std::uint64_t> softOpenFiles, hardOpenFiles;
    common::Dictionary entitlements;
    // "_SandboxContainer": the containers the kernel's sandbox asks the container manager for
    // before the process starts (LaunchProtocol.h names the keys).
    std::optional<sandbox::ProcessContainerRequest> sandboxContainer;

    // Every name a listener is made for: the services, then the sockets.
    std::vector<std::string> listenerNames() const;
};

// Reads the keys of a job dictionary; entitlements are taken only when `trusted`.
common::Result<JobDefinition> parseJobDefinition(const common::Value& plist, bool trusted);

// Reads a job file (XML or binary). Entitlements count only when the file and its folder are
// root's alone.
common::Result<JobDefinition> loadJobFile(const std::filesystem::path& hostPath);

// The next time after `after` that matches any of the intervals; none when none ever does.
std::optional<std::chrono::system_clock::time_point> nextCalendarMatch(
    const std::vector<CalendarInterval>& intervals, std::chrono::system_clock::time_point after);

}  // namespace platform::launch
