/*
 * Stores and deletes logging preference files, watches the directories that hold the subsystem
 * ones, and compiles those into one binary cache for the clients. Edits and directory writes feed
 * a single `changes` source, whose handler on the store queue rebuilds the cache; the result goes
 * to the firehose server, and a notification follows from a queue of its own. prefsWatchStart
 * creates that source, so it has to run before the set and reset operations, which suspend and
 * resume it. A cache that cannot be built or mapped is withdrawn by publishing an empty mapping.
 */
#include "daemons/scrivd/Preferences.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/uio.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Protection.h"
#include "common/plist/PropertyList.h"
#include "daemons/scrivd/FirehoseServer.h"
#include "daemons/scrivd/ScrivdFaults.h"
#include "daemons/scrivd/Store.h"
#include "daemons/scrivd/StorePaths.h"
#include "daemons/scrivd/TextBuffer.h"
#include "platform/dispatch/SectionLock.h"
#include "platform/dispatch/Source.h"
#include "platform/notify/Notify.h"
#include "platform/traceruntime/LoggingPreferences.h"
#include "platform/traceruntime/TraceFiles.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace scrivd {

namespace rt = platform::traceruntime;

namespace {

// kCacheInitial is the stack space that the cache and each category buffer start on, kCacheMaximum
// is the cap on either one, and kCacheVersion is written as the first word of the cache.
constexpr std::uint32_t kCacheInitial = 1024, kCacheMaximum = 1048576, kCacheVersion = 2;
constexpr const char* kDefaultOptions = "DEFAULT-OPTIONS";
constexpr const char* kSystemLoggingName = "com.tamsor.system.logging";

// An empty source marks a slot that is not in use or whose watch could not be set up;
// subsystemNames skips such a slot.
struct Watcher {
    std::string path;  // host path
    platform::Source source;
};

struct PreferencesState {
    // Held across both the file read and the read-modify-write of the flag word, so that two loads
    // cannot interleave and lose a bit.
    platform::SectionLock enableLock;
    // Atomic because prefsLoggingEnabled reads it without taking enableLock.
    std::atomic<bool> loggingEnabled{false};
    // Suspended while an operation edits files, so that its steps and the directory events merged
    // meanwhile can end in one rebuild.
    platform::Source changes;
    std::array<Watcher, 3> watchers;
    // The change notification waits for the notification broker: never on a drain queue.
    platform::Queue notices = platform::Queue::serial("com.tamsor.scrivd.prefs-notices");
};

// Allocated once and never destroyed, so handlers on the queues can still use it while the process
// exits.
PreferencesState& prefs() {
    static PreferencesState* const s = new PreferencesState;
    return *s;
}

std::string hostDirectory() { return common::fs::hostPath(rt::preferencesDirectory()).string(); }

const char* typeDirectory(int type) { return type == 2 ? "Processes" : type == 3 ? "Subsystems" : ""; }

// Type 1 is the base directory without a trailing part; type 3 gives "<base>/Subsystems", and
// filePath then adds "/<name>.plist".
std::string typePath(int type) {
    const std::string base = hostDirectory();
    return type == 1 ? base : base + "/" + typeDirectory(type);
}

std::string filePath(int type, const std::string& name) { return typePath(type) + "/" + name + ".plist"; }

// Class 4 on a device formatted for content protection, else an ordinary file.
int makeTemporary(std::string& pathTemplate) {
    const int fd = rt::makeTemporaryAt(pathTemplate);
    if (fd >= 0 && contentProtected() &&
        !common::fs::setProtectionClass(common::BorrowedFd(fd), common::fs::ProtectionClass::None))
        logFault("preferences protection class", EIO);
    return fd;
}

// Writes one cache entry: total size, name length, name hash, 64-bit options, then the name padded
// with zeros. `extra` is the byte count of nested entries the caller appends right after, so a
// reader can skip a subsystem together with its categories by the size alone.
void appendEntry(TextBuffer& buffer, const std::string& name, std::uint64_t options, std::uint32_t extra) {
    const auto length = static_cast<std::uint32_t>(name.size());
    // Rounds up to a multiple of 4 with at least one zero after the name: length 9 gives 12 (three
    // zeros), length 8 also gives 12 (four zeros, the most kZeros must supply). The fixed part is
    // 20 bytes, three words and the 8-byte options, so the 9-letter name makes a 32-byte entry
    // before `extra`.
    const std::uint32_t padded = (length + 4) & ~3u;
    const std::uint32_t head[3] = {20 + padded + extra, length, rt::simpleHash(name)};
    textAppend(buffer, head, sizeof head);
    textAppend(buffer, &options, sizeof options);
    textAppend(buffer, name.data(), name.size());
    static constexpr char kZeros[4] = {};
    textAppend(buffer, kZeros, padded - length);
}

// Collects names over the watched directories into a set: a subsystem with a file in two of them
// gets one cache entry, and the entries come out in sorted order.
std::set<std::string> subsystemNames() {
    std::set<std::string> names;
    for (const Watcher& watcher : prefs().watchers) {
        if (!watcher.source) continue;
        const int fd = rt::openAt(AT_FDCWD, watcher.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd < 0) {
            logFault("preferences directory", errno);
            continue;
        }
        std::vector<rt::DirectoryEntry> entries;
        if (rt::listDirectory(fd, entries) != 0) logFault("preferences directory listing", errno);
        closeOrDie(fd);
        for (const rt::DirectoryEntry& entry : entries) {
            // Some file systems do not report entry types, so DT_UNKNOWN is let through and judged
            // by its name.
            if (entry.type != DT_REG && entry.type != DT_UNKNOWN) continue;
            const std::size_t dot = entry.name.rfind('.');
            // The last dot decides, so "com.example.app.plist" yields "com.example.app"; a bare
            // ".plist" would yield an empty name and is passed over.
            if (dot == std::string::npos || dot == 0 || entry.name.compare(dot, std::string::npos, ".plist") != 0) continue;
            names.insert(entry.name.substr(0, dot));
        }
    }
    return names;
}

// Hands the cache (none: withdrawn) to the clients, then tells them it changed.
void publish(rt::FileMapping cache) {
    FirehoseServer::shared().publishPreferences(std::move(cache), [] {
        prefs().notices.async([] { (void)platform::notify::post(kPreferencesChangedNotification); });
    });
}

// The cache into an unlinked file of the preferences directory, mapped read-only.
void writeAndPublish(const TextBuffer& cache) {
    std::string path = hostDirectory() + "/.plist-cache.XXXXXXXX";
    const int fd = makeTemporary(path);
    if (fd < 0) {
        logFault("preferences cache file", errno);
        return publish({});
    }
    // The name goes before any data is written, so no cache file is left behind if the daemon
    // stops; the open descriptor, and later the mapping, keeps the contents alive.
    if (rt::unlinkAt(AT_FDCWD, path.c_str()) != 0) logFault("preferences cache unlink", errno);
    rt::FileMapping mapping;
    // On either failure the mapping stays empty and is still published, which withdraws the old
    // cache instead of leaving clients with outdated preferences.
    if (rt::writeAll(fd, cache.data, cache.length) < 0) logFault("preferences cache write", errno);
    else if (!(mapping = rt::FileMapping::mapDescriptor(fd))) logFault("preferences cache mapping", errno);
    closeOrDie(fd);
    publish(std::move(mapping));
}

// Lays out the version word, then for each subsystem its entry followed directly by its category
// entries. The categories are built in a buffer of their own first, because the subsystem's entry
// states their total length and precedes them.
void rebuildCache() {
    char space[kCacheInitial];
    TextBuffer cache = textBufferOn(space, sizeof space, kCacheMaximum, true);
    textAppend(cache, &kCacheVersion, sizeof kCacheVersion);
    for (const std::string& name : subsystemNames()) {
        const auto preferences = rt::loadPreferences(name);
        if (!preferences) continue;
        char categorySpace[kCacheInitial];
        TextBuffer categories = textBufferOn(categorySpace, sizeof categorySpace, kCacheMaximum, true);
        for (const auto& [key, value] : *preferences)
            if (key != kDefaultOptions) appendEntry(categories, key, rt::computePreferences(*preferences, key), 0);
        appendEntry(cache, name, rt::computePreferences(*preferences, kDefaultOptions), categories.length);
        textAppend(cache, categories.data, categories.length);
        // A cut category list would make the subsystem's size disagree with its contents, so the
        // whole cache is marked truncated and later given up.
        if (categories.truncated()) cache.flags |= TextBuffer::kTruncated;
        textBufferFree(categories);
    }
    if (cache.truncated()) {
        logStatus(kLogError, "Logging preferences cache file was larger than 1Mo!");
        publish({});
    } else {
        writeAndPublish(cache);
    }
    textBufferFree(cache);
}

// A write to the directory only merges into `changes`. After a delete or rename the watch no
// longer follows the path, so all the watches are set up again, and that ends in a rebuild of its
// own.
void directoryEvent(const platform::Source& source) {
    if (source.data() & (platform::kFileDelete | platform::kFileRename)) return prefsWatchStart();
    prefs().changes.mergeData(1);
}

void watch(std::size_t slot, const std::string& devicePath) {
    Watcher& watcher = prefs().watchers[slot];
    watcher.path = common::fs::hostPath(devicePath).string();
    platform::Source next = platform::Source::fileChanges(
        watcher.path, platform::kFileWrite | platform::kFileExtend | platform::kFileDelete | platform::kFileRename, storeQueue());
    if (!next) logFault("preferences directory watch", ENOENT);
    else {
        // Captures the slot, not the source, because watch replaces the source in the slot when
        // the directory is watched again.
        next.setEventHandler([slot] { directoryEvent(prefs().watchers[slot].source); });
        next.activate();
    }
    // The new watch is active before the old one is cancelled, which leaves no gap between them.
    // If it could not be created, the slot ends up empty.
    if (watcher.source) watcher.source.cancel();
    watcher.source = std::move(next);
}

// The end of an operation that changed files: the rebuild and its publication are done (the
// clients told) before the caller answers.
void changed() {
    // The caller must have suspended `changes` once. Merging before the resume makes sure a
    // rebuild is pending even if no directory event has arrived yet.
    prefs().changes.mergeData(1);
    prefs().changes.resume();
    // The three waits follow the path of the work: rebuild, publication, notification. In another
    // order, a wait could finish before the work had reached that queue.
    storeQueue().sync([] {});
    FirehoseServer::shared().queue(2).sync([] {});
    prefs().notices.sync([] {});
}

}  // namespace

bool prefsNameUsable(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

void prefsLoadEnableFlags() {
    // Either bit of 0x500 in the configuration leaves the flag word and loggingEnabled as they
    // are.
    if (auto configuration = rt::diagnosticConfiguration(); configuration && (*configuration & 0x500)) return;
    const bool development = rt::isDevelopmentBuild();
    bool loggingEnabled = development || !(rt::diagnosticFlags() & rt::kDiagnosticLoggingOffByDefaultBit);
    bool privateData = development, preferenceLogging = development;
    const std::string path = hostDirectory() + "/" + kSystemLoggingName + ".plist";
    prefs().enableLock.with([&] {
        if (auto file = common::plist::readFile(path); file && file->isDictionary()) {
            // The file can only switch things on: a false or absent key keeps the default. With no
            // file on a device that is not a development build, logging may still be enabled by
            // the flags while prefsLoggingEnabled answers false.
            if (file->boolAt("Enable-Logging").value_or(false)) loggingEnabled = preferenceLogging = true;
            if (file->boolAt("Enable-Private-Data").value_or(false)) privateData = true;
        }
        const std::uint32_t word = rt::diagnosticFlags();
        std::uint32_t next = loggingEnabled ? word & ~rt::kDiagnosticLoggingDisabledBit : word | rt::kDiagnosticLoggingDisabledBit;
        next = privateData ? next | rt::kDiagnosticPrivateDataBit : next & ~rt::kDiagnosticPrivateDataBit;
        if (next != word) rt::setDiagnosticFlags(next);
        prefs().loggingEnabled = preferenceLogging;
    });
}

bool prefsLoggingEnabled() { return prefs().loggingEnabled; }

// Writes a temporary file in the base directory and renames it into place, so a reader of the
// final path sees the old file or the new one, not a part. errno is saved before each cleanup
// call, which could change it.
int prefsSet(int type, const std::string& name, const common::Bytes& data) {
    const std::string path = filePath(type, name);
    std::string temporary = hostDirectory() + "/." + name + ".XXXXXXXX";
    prefs().changes.suspend();
    int status = 0;
    const int fd = makeTemporary(temporary);
    if (fd < 0) {
        status = errno;
    } else if (const iovec piece{const_cast<std::uint8_t*>(data.data()), data.size()}; rt::writevAll(fd, {&piece, 1}) < 0) {
        status = errno;
        closeOrDie(fd);
        if (rt::unlinkAt(AT_FDCWD, temporary.c_str()) != 0) logFault("preferences temporary file", errno);
    } else {
        if (rt::changeMode(fd, 0644) != 0) logFault("preferences file mode", errno);
        closeOrDie(fd);
        // The type's directory may be gone (a reset of type 1 removes it): made again, so the
        // file is not lost while the request is answered 0.
        if (type != 1 && rt::makeDirectories(AT_FDCWD, typePath(type), 0755) != 0) logFault("preferences directory", errno);
        if (rt::renameAt(AT_FDCWD, temporary.c_str(), path.c_str()) != 0) {
            status = errno;
            logFault("preferences rename", status);
            (void)rt::unlinkAt(AT_FDCWD, temporary.c_str());
        } else if (type == 1) {
            // The system logging file is of type 1, so storing a file of that type reloads the
            // switches, whatever its name.
            prefsLoadEnableFlags();
        }
    }
    // Reached on failure too, because `changes` was suspended above and must be resumed.
    changed();
    return status;
}

int prefsReset(int type, const std::string& name) {
    // When nothing was deleted there is nothing to rebuild, and the answer is still 0.
    if (rt::unlinkAt(AT_FDCWD, filePath(type, name).c_str()) != 0) return 0;
    prefs().changes.suspend();
    if (type == 1) prefsLoadEnableFlags();
    changed();
    return 0;
}

// Type 1 empties the whole preferences directory, "Subsystems" included. The delete event on that
// watch then leads back to prefsWatchStart, which makes the directory again and watches it.
int prefsResetType(int type) {
    prefs().changes.suspend();
    if (rt::removeContentsAt(AT_FDCWD, typePath(type).c_str()) != 0) logFault("preferences reset", errno);
    if (type == 1) prefsLoadEnableFlags();
    changed();
    return 0;
}

// Runs at start-up and again from directoryEvent, so each step must bear repeating: the `changes`
// source is created only once, while the watches are replaced.
void prefsWatchStart() {
    PreferencesState& s = prefs();
    if (!s.changes) {
        s.changes = platform::Source::dataOr(storeQueue());
        s.changes.setEventHandler([] { rebuildCache(); });
        s.changes.activate();
    }
    watch(0, rt::systemPreferencesDirectory() + "/Subsystems");
    if (rt::isDevelopmentBuild()) watch(1, rt::internalPreferencesDirectory() + "/Subsystems");
    const std::string own = rt::preferencesDirectory() + "/Subsystems";
    // Made before the watch is set, since a missing directory cannot be watched.
    if (rt::makeDirectories(AT_FDCWD, common::fs::hostPath(own).string(), 0755) != 0) logFault("preferences directory", errno);
    watch(2, own);
    rebuildCache();
}

}  // namespace scrivd
