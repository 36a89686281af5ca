/*
 * Moves log files out of a fixed list of source folders into one destination tree, by renaming
 * between open folders. A run may first hand the power-log move to a background queue; it then
 * takes the sources one after another, and at the end waits for the power logs for whatever is
 * left of the configured time. Each source is opened and locked, listed in full, emptied file by
 * file and then cleared of empty subfolders. A failure is logged or passed over and costs only the
 * file, folder or source it concerns. The semaphore's single permit is held by a running power-log
 * move, which keeps a second from starting.
 */
#include "daemons/Flitcart/CrashLogMover.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "common/core/Errno.h"
#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/log/Log.h"
#include "common/prefs/Preferences.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/telemetry/PowerLogArchive.h"
#include "platform/telemetry/Telemetry.h"

namespace flitcart {
namespace {

const common::Log kMoverLog{"com.tamsor.flitcart", "mover"};

double wallSeconds() { return common::nowUnix(); }

// The text after the last dot, without the dot: "a.b.ips" gives "ips". A name with no dot gives an
// empty string, and so does one that ends in a dot; ".ips" gives "ips", where std::filesystem
// would see no extension.
std::string extensionOf(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Depth first, each folder before what it holds: the paths below the folder, relative to it.
void listBelow(const common::fs::Directory& folder, const std::string& relative, std::vector<std::string>& out) {
    auto names = folder.list(relative);
    // A folder that can't be listed adds nothing, and the walk goes on with its siblings.
    if (!names) return;
    for (const std::string& name : *names) {
        const std::string path = relative.empty() ? name : relative + "/" + name;
        out.push_back(path);
        // The second check looks at the entry itself, as moveTree's test for links on the same
        // kind of status shows. A link to a folder is thus listed but not entered, which keeps the
        // walk inside the source.
        if (folder.isDirectory(path)) {
            auto status = folder.status(path);
            if (status && S_ISDIR(status->st_mode)) listBelow(folder, path, out);
        }
    }
}

// A descriptor of its own holding the exclusive lock (waited for) on the folder at `path`;
// none, after saying so, when it cannot be had: the move goes on without it.
std::optional<common::fs::Directory> lockFolder(const std::string& path) {
    auto folder = common::fs::Directory::open(common::fs::hostPath(path));
    // Folds a failed open and a failed lock into one result, so both take the same way out below.
    auto locked = folder ? folder->lockExclusively() : common::Result<void>(common::fail(folder.error()));
    if (!locked) {
        const common::Error& error = locked.error();
        const std::string reason = error.domain() == common::kPosixErrorDomain ? common::deviceErrnoString(static_cast<int>(error.code()))
                                                                             : error.description();
        kMoverLog.log("Could not open and lock %s: %s. Proceeding with copy anyway.", path, reason);
        return std::nullopt;
    }
    // The lock goes with the returned folder, so the caller has to keep that object for as long as
    // the lock is needed.
    return std::move(*folder);
}

}  // namespace

void CrashLogMover::run(const std::optional<std::vector<std::string>>& extensions, const std::vector<std::string>& options) {
    const double start = wallSeconds();
    // The move is started only when the option is present. The flag stays false when an earlier
    // move is still running, and then this run doesn't wait for that one either.
    const bool powerLog = std::find(options.begin(), options.end(), "powerlog") != options.end() && startPowerLogMove(start);
    // The order of kSources counts: CrashTracer comes before the folder that holds it, so its
    // files land directly in the destination. The other way round they would go into a CrashTracer
    // subfolder there.
    for (const SourceDirectory& source : kSources) moveDirectory(source, extensions);
    auto preferences = common::prefs::Preferences::forDomain(kPreferenceDomain, common::prefs::User::Root);
    const auto configured = preferences ? preferences->copyValue(kPowerLogWaitKey) : std::nullopt;
    // An absent preference, or one that isn't an integer, counts as 0 and means no wait.
    const std::int64_t wait = configured ? configured->asInt64().value_or(0) : 0;
    // The wait is counted from the start of the run, so the time spent on the sources is taken
    // off: with 30 configured and 12 seconds used, 18 are left. After 35 seconds the result is -5
    // and the run returns at once, while the power-log move carries on.
    const double left = static_cast<double>(wait) - (wallSeconds() - start);
    if (!powerLog || left <= 0) return;
    kMoverLog.log("waiting max %ld secs for PLMovePowerlogsToCR() to complete", static_cast<long>(wait));
    platform::ScopedBlockingWait blocking;
    // Getting the permit only shows that the move has finished, so it is given back at once; kept,
    // it would make every later run skip its power logs. After a timeout none was taken and none
    // is returned.
    if (powerLogMove_.waitFor(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(left))))
        powerLogMove_.signal();
    else
        kMoverLog.log("PLMovePowerlogsToCR() timed out after %ld secs", static_cast<long>(wait));
}

bool CrashLogMover::startPowerLogMove(double startedAt) {
    // A wait of zero takes the permit if it is free and otherwise fails without blocking. The
    // permit is given back by the queued block, on another thread.
    if (!powerLogMove_.waitFor(platform::Duration::zero())) {
        kMoverLog.log("Another instance of PLMovePowerlogsToCR() is in progress. Skipping");
        return false;
    }
    kMoverLog.log("Calling PLMovePowerlogsToCR()");
    // The block uses this object's semaphore, so the mover has to outlive it.
    powerLogQueue_.async([this, startedAt] {
        if (auto moved = platform::telemetry::movePowerLogsToCrashReporter(); !moved)
            kMoverLog.error("The power logs could not be moved: %@", moved.error());
        // Measured from the start of the run, so time spent in the queue counts too. A failed move
        // is timed and reported like a successful one.
        const double took = wallSeconds() - startedAt;
        kMoverLog.log("PLMovePowerlogsToCR() took %f seconds", took);
        (void)platform::telemetry::pushValueForDistributionKey(kPowerLogMovementTimeKey, took);
        // Comes last and on every path, so a waiting run wakes only after the time has been
        // reported.
        powerLogMove_.signal();
    });
    return true;
}

void CrashLogMover::moveDirectory(const SourceDirectory& source, const std::optional<std::vector<std::string>>& extensions) {
    // A source that cannot be entered is skipped without a word.
    auto folder = common::fs::Directory::open(common::fs::hostPath(source.path));
    if (!folder) return;
    // Not used again, but it holds the lock until this function returns.
    const auto lock = lockFolder(source.path);
    // Opened only after the source, so a source that doesn't exist never causes the destination to
    // be created.
    auto destination = common::fs::Directory::open(common::fs::hostPath(kDestinationRoot), common::fs::Directory::Create::Yes, 0755);
    if (!destination) {
        kMoverLog.log("Failed to create log directory '%@': %@", std::string(kDestinationRoot), destination.error());
        return;
    }
    // Declared outside the condition so that the lock lasts through moveTree. The check for
    // existence keeps a device without this folder from logging a failed lock for every source.
    std::optional<common::fs::Directory> baseband;
    if (std::filesystem::exists(common::fs::hostPath(kBasebandLockPath))) baseband = lockFolder(kBasebandLockPath);
    moveTree(*folder, *destination, extensions, source.suffix);
}

void CrashLogMover::moveTree(const common::fs::Directory& source, const common::fs::Directory& destination,
                             const std::optional<std::vector<std::string>>& extensions, const char* suffix) {
    std::vector<std::string> paths;
    // The list is complete before the first move. A file that arrives later is left for another
    // run, and its folder then isn't empty and stays.
    listBelow(source, "", paths);
    std::vector<std::string> folders;
    for (const std::string& path : paths) {
        auto status = source.status(path);
        if (!status) continue;
        if (S_ISDIR(status->st_mode)) {
            folders.push_back(path);
            continue;
        }
        // Comes before the extension filter, so a link is deleted whatever its name.
        if (S_ISLNK(status->st_mode)) {
            (void)source.remove(path);
            continue;
        }
        if (!S_ISREG(status->st_mode)) continue;
        // No list lets every file through, while an empty list lets none through. The comparison
        // is exact, including case.
        if (extensions && std::find(extensions->begin(), extensions->end(), extensionOf(path)) == extensions->end()) continue;
        const std::filesystem::path relative(path);
        const std::string parent = relative.parent_path().string();
        const std::string shown = parent.empty() ? std::string(kDestinationRoot) : std::string(kDestinationRoot) + "/" + parent;
        // Folders are made only for a file about to move, so an empty source folder leaves no
        // trace in the destination. If this fails, the file stays where it was.
        if (!parent.empty()) {
            if (auto made = destination.makeDirectories(parent, 0755); !made) {
                kMoverLog.log("Failed to create log directory '%@': %@", shown, made.error());
                continue;
            }
        }
        std::string name = relative.filename().string();
        // Added after the filter has seen the original name: "x/y.ips" passes as "ips" and, with
        // the suffix "anon", becomes "x/y.ips.anon".
        if (suffix) name += std::string(".") + suffix;
        const std::string target = parent.empty() ? name : parent + "/" + name;
        kMoverLog.log("Moving '%@' -> '%@'", "./" + path, shown + "/" + name);
        // A file already at the target makes this fail, and the source file then stays in its
        // folder.
        if (auto moved = source.moveWithoutReplacing(path, destination, target); !moved) {
            kMoverLog.log("Failed to move log file '%@' to '%@': %@", "./" + path, shown + "/" + name, moved.error());
            continue;
        }
        (void)destination.setMode(target, 0644);
    }
    // Emptied folders go, deepest first; the source itself stays.
    std::stable_sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& folder : folders) {
        // Listed afresh after the moves, so a folder that still holds a filtered or failed file is
        // kept, as is one that can't be listed.
        auto left = source.list(folder);
        if (left && left->empty()) (void)source.remove(folder);
    }
}

}  // namespace flitcart
