#include "daemons/brockeld/DaemonStartup.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/DiskUsage.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/dispatch/Queue.h"
#include "platform/events/EventStreamHandler.h"
#include "platform/notecenter/NoteCenter.h"

namespace brockeld {

namespace {

constexpr const char* kNotifyMatchingStream = "com.tamsor.notifyd.matching";
constexpr const char* kConsumedStreams[] = {"com.tamsor.driverregistry.matching", "com.tamsor.salutel.registration"};

bool isAppRegistryNotice(std::string_view name) {
    return name == platform::appregistry::kApplicationRegisteredNotice ||
           name == platform::appregistry::kApplicationUnregisteredNotice;
}

// The walk's state: nftw passes none of its own.
struct EmptyWalk {
    std::string top;
    std::string spared;  // resolved host path, or empty
    bool removeTop = false;
    int result = 0;
};
thread_local EmptyWalk* tWalk = nullptr;

int removeEntry(const char* path, const struct stat*, int type, FTW*) {
    EmptyWalk& walk = *tWalk;
    if (!walk.spared.empty()) {
        char resolved[PATH_MAX];
        if (::realpath(path, resolved) && walk.spared == resolved) {
            brockel_log_as("empty_directory_ignoring_path", "ignoring unlink of %s", std::string(path));
            return 0;
        }
    }
    if (type == FTW_DP) {
        if (path == walk.top && !walk.removeTop) return 0;
        if (::rmdir(path) != 0) {
            brockel_log_as("empty_directory_ignoring_path", "rmdir %s: %s", std::string(path), std::strerror(errno));
            walk.result = 1;
            return 1;
        }
        return 0;
    }
    if (::unlink(path) != 0) {
        brockel_log_as("empty_directory_ignoring_path", "unlink %s: %s", std::string(path), std::strerror(errno));
        walk.result = 1;
        return 1;
    }
    return 0;
}

}  // namespace

void brockel_consume_launch_events() {
    auto logged = platform::events::setEventStreamHandler(kNotifyMatchingStream, platform::Queue::main(),
                                                          [](const platform::events::LaunchEvent& event) {
                                                              const std::string name = event.name();
                                                              brockel_log_as("main", "Received notification: %s", name);
                                                              if (isAppRegistryNotice(name)) reset_application_usage_cache();
                                                          });
    if (!logged) brockel_log_as("main", "Could not consume %s: %@", std::string(kNotifyMatchingStream), logged.error());
    for (const char* stream : kConsumedStreams) {
        auto consumed = platform::events::setEventStreamHandler(stream, platform::Queue::main(), [](const platform::events::LaunchEvent&) {});
        if (!consumed) brockel_log_as("main", "Could not consume %s: %@", std::string(stream), consumed.error());
    }
}

void brockel_observe_app_registry() {
    auto& center = platform::notecenter::NoteCenter::distributed();
    if (auto heard = center.hearOtherProcesses(); !heard) {
        brockel_log_as("notification_worker", "could not get the distributed notification center");
        return;
    }
    static const int kObserver = 0;
    for (const char* notice : {platform::appregistry::kApplicationRegisteredNotice, platform::appregistry::kApplicationUnregisteredNotice})
        center.addObserver(&kObserver, notice, std::nullopt, [](const platform::notecenter::Note&) { reset_application_usage_cache(); });
}

void brockel_first_boot_check() {
    const auto marker = common::fs::hostPath(kFirstBootMarker);
    const int existing = ::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (existing >= 0) {
        struct stat status {};
        const bool regular = ::fstat(existing, &status) == 0 && S_ISREG(status.st_mode);
        ::close(existing);
        if (!regular)
            brockel_log_as("main", "Could not determine if first boot file %s is present or not: %s", marker.string(),
                           "not a regular file");
        return;
    }
    if (errno != ENOENT) {
        brockel_log_as("main", "Could not determine if first boot file %s is present or not: %s", marker.string(),
                       std::strerror(errno));
        return;
    }
    empty_directory_ignoring_path(kPublicStagingPath, false, {});
    const int made = ::open(marker.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made < 0) {
        brockel_log_as("main", "Failed to create first boot check file %s: %s", marker.string(), std::strerror(errno));
        return;
    }
    ::close(made);
}

int empty_directory_ignoring_path(std::string_view directory, bool remove_top, std::string_view spared) {
    EmptyWalk walk;
    walk.top = common::fs::hostPath(directory).string();
    walk.removeTop = remove_top;
    if (!spared.empty()) {
        char resolved[PATH_MAX];
        if (::realpath(common::fs::hostPath(spared).c_str(), resolved)) walk.spared = resolved;
        else brockel_log("ignorePath %s was invalid", std::string(spared));
    }
    struct stat top {};
    if (::lstat(walk.top.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) return 0;
    tWalk = &walk;
    const int walked = ::nftw(walk.top.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    tWalk = nullptr;
    if (walked < 0) {
        brockel_log("fts_open: %s", std::strerror(errno));
        return 1;
    }
    return walk.result;
}

}  // namespace brockeld
