#pragma once
// brdd: serves one directory tree (the Media folder, or the crash reports in crash-reporter
// mode) to hosts with the file protocol of libs/fileconduit. brockeld sends one start message
// per host connection to the mode's service name; each host is served on its own queue, so
// several are served at once.

#include <string>

#include "common/fs/Directory.h"
#include "platform/dispatch/Group.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"

namespace platform::ipc {
class Connection;
class Message;
}

namespace brdd {

inline constexpr std::string_view kServiceName = "com.tamsor.brdd";
inline constexpr std::string_view kCrashReporterServiceName = "com.tamsor.crashreportcopymobile";
inline constexpr std::string_view kMediaRoot = "/private/var/mobile/Media";
inline constexpr std::string_view kCrashReporterRoot = "/private/var/mobile/Library/Logs/CrashReporter";

class FileServiceDaemon {
public:
    static FileServiceDaemon& shared();
    // Chooses and checks the root, then listens; the exit status when it cannot.
    std::optional<int> start(bool crashReporter);

private:
    std::optional<int> chooseRoot(bool crashReporter);
    void handleEvent(const platform::ipc::Connection& connection, const platform::ipc::Message& message);

    std::string rootPath_;  // the device path served
    common::fs::Directory root_;
    platform::ipc::Listener listener_;
    platform::Queue listenerQueue_ = platform::Queue::serial("brdd xpc listener", platform::QualityOfService::UserInteractive);
    platform::Group servers_;
};

}  // namespace brdd
