// The UUID text database's purge: files that no stored trace file's catalog, no connected
// process, this boot or the last day needs are deleted, with whatever does not belong in the
// tree; a record of what went into the statistics file when anything changed.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>

#include "common/core/Time.h"
#include "daemons/scrivd/Catalog.h"
#include "daemons/scrivd/ClientContext.h"
#include "daemons/scrivd/ScrivdFaults.h"
#include "daemons/scrivd/Statistics.h"
#include "daemons/scrivd/TextBuffer.h"
#include "daemons/scrivd/UuidText.h"
#include "platform/traceruntime/TraceFiles.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace scrivd {

namespace rt = platform::traceruntime;

namespace {

constexpr double kRecentSeconds = 86400;

struct PurgeRun {
    std::set<UuidBytes> inUse;
    double started = 0;
    std::string boot;  // the current boot's attribute value, its NUL included
    long inUseCount = 0, locked = 0, recent = 0;
    std::uint64_t freed = 0;
    bool changed = false;
    TextBuffer record;
};

bool hexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int hexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

void note(PurgeRun& run, const char* format, const std::string& text) {
    textAppendf(run.record, format, text.c_str());
    run.changed = true;
}

// Every UUID the catalogs of the store's trace files name.
void addStoreUuids(const std::string& directory, std::set<UuidBytes>& inUse) {
    const int fd = rt::openAt(AT_FDCWD, directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) return logFault("uuid purge: store walk", errno);
    std::vector<rt::DirectoryEntry> entries;
    if (rt::listDirectory(fd, entries) != 0) logFault("uuid purge: store walk", errno);
    closeOrDie(fd);
    for (const rt::DirectoryEntry& e : entries) {
        const std::string path = directory + "/" + e.name;
        if (e.type == DT_DIR) {
            addStoreUuids(path, inUse);
            continue;
        }
        const std::size_t dot = e.name.rfind('.');
        if (e.type != DT_REG || dot == std::string::npos || e.name.compare(dot, std::string::npos, ".tracev3") != 0) continue;
        rt::FileMapping file = rt::FileMapping::mapAt(AT_FDCWD, path.c_str());
        if (!file) continue;
        for (std::size_t at = 0; file.size() - at >= 16;) {
            std::uint64_t length;
            std::uint32_t tag;
            std::memcpy(&tag, file.data() + at, 4);
            std::memcpy(&length, file.data() + at + 8, 8);
            if (length > file.size() - at - 16) break;
            if (tag == kTagCatalog)
                if (auto catalog = catalogParse({file.data() + at, 16 + static_cast<std::size_t>(length)}))
                    inUse.insert(catalog->uuidOrder.begin(), catalog->uuidOrder.end());
            at += (16 + length + 7) & ~std::uint64_t(7);
            if (at > file.size()) break;
        }
    }
}

void addClientUuids(std::set<UuidBytes>& inUse) {
    contextForEach([&](ClientContext& c) {
        inUse.insert(c.mainUuid);
        inUse.insert(c.sharedCacheUuid);
        c.lock.with([&] {
            for (const ImageRecord& image : c.images) inUse.insert(image.uuid);
            inUse.insert(c.uuidSet.begin(), c.uuidSet.end());
        });
        return true;
    });
}

bool locked(const PurgeRun& run, const std::string& path) {
    char value[64];
    const ssize_t n = rt::getAttributeAt(path.c_str(), kBootAttribute, value, sizeof value);
    return n == 37 && run.boot.size() == 37 && std::memcmp(value, run.boot.data(), 37) == 0;
}

void removeEntry(PurgeRun& run, const std::string& path, const char* format) {
    if (rt::unlinkAt(AT_FDCWD, path.c_str()) != 0) logFault("uuid purge: delete", errno);
    note(run, format, path);
}

// A text file at level 2: kept when in use, locked by this boot or recent; otherwise deleted.
void textFile(PurgeRun& run, const std::string& path, const std::string& name, int firstByte, const struct stat& st) {
    const std::size_t digits = firstByte < 0 ? 32 : 30;
    bool valid = name.size() == digits;
    for (char c : name) valid = valid && hexDigit(c);
    if (!valid) return removeEntry(run, path, "    - %s [default]\n");
    UuidBytes uuid{};
    std::size_t at = 0;
    if (firstByte >= 0) uuid[at++] = static_cast<std::uint8_t>(firstByte);
    for (std::size_t i = 0; i < name.size(); i += 2) uuid[at++] = static_cast<std::uint8_t>(hexValue(name[i]) << 4 | hexValue(name[i + 1]));
    if (run.inUse.count(uuid)) return (void)++run.inUseCount;
    if (locked(run, path)) return (void)++run.locked;
    if (run.started - static_cast<double>(st.st_ctim.tv_sec) <= kRecentSeconds) return (void)++run.recent;
    if (rt::unlinkAt(AT_FDCWD, path.c_str()) != 0) return logFault("uuid purge: delete", errno);
    note(run, "    - %s\n", common::Uuid(uuid).string());
    run.freed += static_cast<std::uint64_t>(st.st_size);
}

// The entries of a directory at `level` (the root is 0); firstByte: the XX directory's byte,
// -1 inside "dsc", -2 in the root.
void walk(PurgeRun& run, const std::string& directory, int level, int firstByte) {
    const int fd = rt::openAt(AT_FDCWD, directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    std::vector<rt::DirectoryEntry> entries;
    if (fd < 0 || rt::listDirectory(fd, entries) != 0) {
        const int error = errno;
        if (fd >= 0) closeOrDie(fd);
        textAppendf(run.record, "    - error at %s (%d:%s)\n", directory.c_str(), error, std::strerror(error));
        run.changed = true;
        return;
    }
    closeOrDie(fd);
    for (const rt::DirectoryEntry& e : entries) {
        const std::string path = directory + "/" + e.name;
        struct stat st {};
        if (rt::statAt(AT_FDCWD, path.c_str(), st, false) != 0) {
            textAppendf(run.record, "    - error at %s (%d:%s)\n", path.c_str(), errno, std::strerror(errno));
            run.changed = true;
            continue;
        }
        const int entryLevel = level + 1;
        if (S_ISDIR(st.st_mode)) {
            const bool twoDigits = e.name.size() == 2 && hexDigit(e.name[0]) && hexDigit(e.name[1]);
            if (entryLevel == 1 && e.name == "dsc") walk(run, path, entryLevel, -1);
            else if (entryLevel == 1 && twoDigits) walk(run, path, entryLevel, hexValue(e.name[0]) << 4 | hexValue(e.name[1]));
            else {
                if (rt::removeTreeAt(AT_FDCWD, path.c_str()) != 0) logFault("uuid purge: remove directory", errno);
                note(run, "    - %s\n", path);
            }
        } else if (S_ISREG(st.st_mode) && entryLevel == 2) {
            textFile(run, path, e.name, firstByte, st);
        } else if (S_ISLNK(st.st_mode)) {
            removeEntry(run, path, "    - %s [symlink]\n");
        } else {
            removeEntry(run, path, "    - %s [default]\n");
        }
    }
}

}  // namespace

std::uint64_t uuidTextPurge() {
    const std::string& root = storePaths().uuidtext;
    struct stat st {};
    if (rt::statAt(AT_FDCWD, root.c_str(), st, false) != 0) {
        logStatus(kLogNotice, "uuid db directory %s not found", root.c_str());
        return 0;
    }
    char space[1024];
    PurgeRun run;
    run.record = textBufferOn(space, sizeof space, 1048576);
    run.started = common::nowUnix();
    run.boot = rt::bootUuidString();
    run.boot.push_back('\0');
    addClientUuids(run.inUse);
    addStoreUuids(storePaths().store, run.inUse);
    textAppendf(run.record, "--- !scrivd uuid purge records\ntime  : ");
    textAppendTime(run.record, static_cast<std::time_t>(run.started));
    textAppendf(run.record, "\nuuids :\n");
    if (S_ISLNK(st.st_mode)) note(run, "    - root %s is a symbolic link\n", root);
    else walk(run, root, 0, -2);
    if (run.changed) {
        textAppendf(run.record, "files_in_use: %ld\nfiles_locked: %ld\nfiles_recent: %ld\n\n", run.inUseCount, run.locked, run.recent);
        statisticsWrite(run.record);
    }
    textBufferFree(run.record);
    return run.freed;
}

}  // namespace scrivd
