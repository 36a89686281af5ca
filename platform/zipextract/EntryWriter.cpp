/*
 * Turns entry names into relative paths and creates folders, files and links from them beneath one
 * open directory. sanitizedEntryPath and linkStaysInside judge names by text alone; the writer
 * then takes the resulting path, and parentOf walks it one folder at a time, making those that are
 * missing. The last component is created relative to the parent's descriptor rather than by a full
 * path.
 */
#include "platform/zipextract/EntryWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "platform/zipextract/ExtractorOptions.h"

namespace platform::zipextract {

namespace {

constexpr std::int64_t kNoEntry = 2;  // the device's ENOENT

common::Unexpected unsafe(std::string description) {
    return common::fail(extractorError(ExtractorError::UnsafeEntry, std::move(description)));
}

// Splits at slashes, dropping empty and "." parts: "a//./b/" gives "a" and "b". A ".." is kept for
// the caller to judge. The parts point into `path`, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// Reads errno, so it must come straight after the failing call.
common::Unexpected posixFailure(const char* what, const std::string& path) {
    return common::fail(common::Error::posix(errno, std::string(what) + " " + path));
}

}  // namespace

common::Result<std::string> sanitizedEntryPath(std::string_view name) {
    if (name.empty()) return unsafe("An entry without a name");
    if (name.front() == '/') return unsafe("An entry with an absolute path: " + std::string(name));
    std::string out;
    for (std::string_view part : components(name)) {
        // Refused wherever it stands, even in "a/../b", which would not leave the directory.
        if (part == "..") return unsafe("An entry leading out of the directory: " + std::string(name));
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

bool linkStaysInside(std::string_view entryPath, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    // Follows the target from the link's folder. For "a/b/link" the walk starts at a, b: "../../c"
    // empties the list and ends at c, which is inside, while "../../../c" meets a ".." with
    // nothing left to drop.
    std::vector<std::string_view> at = components(entryPath);
    if (!at.empty()) at.pop_back();  // the link's own folder
    for (std::string_view part : components(target)) {
        if (part != "..") {
            at.push_back(part);
        } else if (at.empty()) {
            return false;
        } else {
            at.pop_back();
        }
    }
    return true;
}

common::Result<common::UniqueFd> EntryWriter::directoryAt(const std::string& path) {
    if (path.empty()) return common::fs::openUnder(directory_.borrow(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return common::fs::openUnder(directory_.borrow(), path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

common::Result<common::UniqueFd> EntryWriter::parentOf(const std::string& path, std::string& name) {
    std::vector<std::string_view> parts = components(path);
    if (parts.empty()) return unsafe("An entry without a name");
    name = std::string(parts.back());
    parts.pop_back();
    std::string prefix;
    TRY_ASSIGN(common::UniqueFd parent, directoryAt(prefix));
    for (std::string_view part : parts) {
        const std::string next = prefix.empty() ? std::string(part) : prefix + "/" + std::string(part);
        auto opened = directoryAt(next);
        // Only a missing folder is made; another error, such as a file standing in the way, goes
        // back to the caller.
        if (!opened && opened.error().code() == kNoEntry) {
            // EEXIST is accepted because the open that follows decides whether what is there can
            // be used as a folder.
            if (::mkdirat(parent.get(), std::string(part).c_str(), 0755) != 0 && errno != EEXIST)
                return posixFailure("Cannot make the folder", next);
            opened = directoryAt(next);
        }
        if (!opened) return common::Unexpected(opened.error());
        // The next folder is made relative to this one, so the descriptor and the prefix must
        // advance together.
        parent = std::move(*opened);
        prefix = next;
    }
    return parent;
}

common::Result<void> EntryWriter::makeDirectory(const std::string& path, mode_t mode) {
    if (path.empty()) return {};  // the directory itself
    std::string name;
    TRY_ASSIGN(common::UniqueFd parent, parentOf(path, name));
    // The owner's bits are forced on so that later entries can be created inside: 0555 becomes
    // 0755. Bits above 0777 are dropped.
    if (::mkdirat(parent.get(), name.c_str(), (mode & 0777) | 0700) == 0) return {};
    if (errno != EEXIST) return posixFailure("Cannot make the folder", path);
    // There already: only a folder (made for an earlier entry) may be.
    TRY(directoryAt(path));
    return {};
}

common::Result<common::UniqueFd> EntryWriter::createFile(const std::string& path, mode_t mode) {
    std::string name;
    TRY_ASSIGN(common::UniqueFd parent, parentOf(path, name));
    // O_EXCL makes a second entry of the same name fail instead of overwriting the first. The
    // owner can always read and write: 0444 is asked for as 0644.
    return common::fs::openUnder(parent.borrow(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 (mode & 0777) | 0600);
}

common::Result<void> EntryWriter::createSymlink(const std::string& path, const std::string& target) {
    std::string name;
    TRY_ASSIGN(common::UniqueFd parent, parentOf(path, name));
    if (::symlinkat(target.c_str(), parent.get(), name.c_str()) != 0) return posixFailure("Cannot make the link", path);
    return {};
}

}  // namespace platform::zipextract
