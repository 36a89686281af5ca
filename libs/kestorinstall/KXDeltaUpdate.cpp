#include "libs/kestorinstall/KXDeltaUpdate.h"

#include <fcntl.h>
#include <fts.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "libs/kestorinstall/KXBinaryPatch.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXLog.h"

namespace kestor {

namespace {

constexpr std::size_t kPathMax = 1024;
constexpr off_t kManifestLimit = 0x20000000;

const char* errorText() { return common::deviceErrnoString(common::lastDeviceErrno()); }

// The mapped manifest and the command last read from it.
struct CommandStream {
    const char* bytes = nullptr;
    std::uint64_t streamLength = 0;
    std::uint64_t currentStreamOffset = 0;
    char command = 0;
    char path[kPathMax] = {};
    std::uint64_t touchTime = 0;

    ~CommandStream() {
        if (bytes) ::munmap(const_cast<char*>(bytes), streamLength);
    }
};

bool read_string_to_terminator(CommandStream& s, bool tabEnds, char* buffer, std::size_t size) {
    std::size_t n = 0;
    while (s.currentStreamOffset < s.streamLength) {
        const char c = s.bytes[s.currentStreamOffset++];
        if (c == '\n' || (tabEnds && c == '\t')) {
            buffer[n] = '\0';
            return true;
        }
        if (n + 1 >= size) break;
        buffer[n++] = c;
    }
    buffer[std::min(n, size - 1)] = '\0';
    return false;
}

bool validate_supported_devices(CommandStream& s, const std::optional<std::vector<std::string>>& expected) {
    std::string line(2048, '\0');
    if (!read_string_to_terminator(s, false, line.data(), line.size())) {
        KX_LOG(kKXLogError, "Failed to read supported devices from stream");
        return false;
    }
    line.resize(std::strlen(line.c_str()));
    const bool expectsDevices = expected && !expected->empty();
    if (line.empty()) {
        if (!expectsDevices) return true;
        KX_LOG(kKXLogError, "Existing app lists supported devices but there were none in the manifest");
        return false;
    }
    std::set<std::string> patch;
    for (std::size_t at = 0; at <= line.size();) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) patch.insert(line.substr(at, end - at));
        at = end + 1;
    }
    if (patch.empty()) {
        KX_LOG(kKXLogError, "Failed to split patch supported devices string");
        return false;
    }
    const auto list = [](const std::set<std::string>& set) {
        std::string out;
        for (const std::string& item : set) out += (out.empty() ? "" : ", ") + item;
        return "(" + out + ")";
    };
    if (!expectsDevices) {
        KX_LOG(kKXLogError, "Target app had no supported devices but patch did: %@", list(patch));
        return false;
    }
    const std::set<std::string> installed(expected->begin(), expected->end());
    std::set<std::string> missing, extra;
    std::set_difference(installed.begin(), installed.end(), patch.begin(), patch.end(), std::inserter(missing, missing.end()));
    std::set_difference(patch.begin(), patch.end(), installed.begin(), installed.end(), std::inserter(extra, extra.end()));
    if (!missing.empty()) {
        KX_LOG(kKXLogError, "Expected supported devices had devices that were not in patch: %@", list(missing));
        return false;
    }
    if (!extra.empty()) {
        KX_LOG(kKXLogError, "Patch listed devices that were not in expected supported devices: %@", list(extra));
        return false;
    }
    return true;
}

bool validate_stream(CommandStream& s, const KXDeltaExpectations& expected) {
    char magic[6];
    if (!read_string_to_terminator(s, false, magic, sizeof magic)) {
        KX_LOG(kKXLogError, "Failed to read magic");
        return false;
    }
    if (std::strcmp(magic, "zelD") != 0) {
        KX_LOG(kKXLogError, "Stream had invalid magic: %s", magic);
        return false;
    }
    char versionText[10];
    if (!read_string_to_terminator(s, false, versionText, sizeof versionText)) {
        KX_LOG(kKXLogError, "Failed to read version from manifest header");
        return false;
    }
    const long version = std::strtol(versionText, nullptr, 10);
    if (version < 1 || version > 3) {
        KX_LOG(kKXLogError, "Manifest had invalid version: %ld; expected 1, 2, or 3", version);
        return false;
    }
    char source[512];
    if (!read_string_to_terminator(s, false, source, sizeof source)) {
        KX_LOG(kKXLogError, "Failed to read manifest source version");
        return false;
    }
    const std::string v = expected.version.value_or("0"), sv = expected.shortVersion.value_or("");
    std::string wanted = v + " " + sv;
    if (wanted.size() >= sizeof source) {
        KX_LOG(kKXLogError, "Incoming expected source version string \"%s %s\" was too long", v, sv);
        return false;
    }
    std::replace(wanted.begin(), wanted.end(), '\n', ' ');
    if (wanted != source) {
        KX_LOG(kKXLogError, "Got manifest for version \"%s\", but expected version \"%s\"", source, wanted);
        return false;
    }
    if (version >= 2) {
        char digest[65];
        if (!read_string_to_terminator(s, false, digest, sizeof digest)) {
            KX_LOG(kKXLogError, "Failed to read stream");
            return false;
        }
        if (!expected.infoPlistDigest) {
            KX_LOG(kKXLogError, "expected_infoplisthash is NULL");
            return false;
        }
        if (*expected.infoPlistDigest != digest) {
            KX_LOG(kKXLogError, "compare of info plist hash failed");
            return false;
        }
    }
    if (version == 3 && !validate_supported_devices(s, expected.supportedDevices)) return false;
    return true;
}

bool read_next_manifest_command(CommandStream& s) {
    if (s.streamLength - s.currentStreamOffset < 2) {
        KX_LOG(kKXLogError, "Expected to read %ld bytes but stream didn't have that many", 1L);
        KX_LOG(kKXLogError, "Failed to read command from manifest");
        return false;
    }
    const char command = s.bytes[s.currentStreamOffset++];
    if (!std::strchr("+-^=x", command) || command == '\0') {
        KX_LOG(kKXLogError, "Stream had invalid command: %hhu", static_cast<unsigned char>(command));
        return false;
    }
    s.command = command;
    if (!read_string_to_terminator(s, true, s.path, sizeof s.path)) {
        KX_LOG(kKXLogError, "Failed to read arg1 of command %hhu", static_cast<unsigned char>(command));
        return false;
    }
    s.touchTime = 0;
    if (command == '=') {
        char time[25];
        if (!read_string_to_terminator(s, true, time, sizeof time)) {
            KX_LOG(kKXLogError, "Failed to read arg2 of command %hhu", static_cast<unsigned char>(command));
            return false;
        }
        s.touchTime = std::strtoull(time, nullptr, 10);
        if (s.touchTime == 0) {
            KX_LOG(kKXLogError, "Invalid touch time \"%s\" found for path \"%s\"", time, s.path);
            return false;
        }
    }
    if (command == 'x' && std::strncmp(s.path, "EOF", 3) != 0) {
        KX_LOG(kKXLogError, "Got malformed EOF marker");
        return false;
    }
    return true;
}

std::unique_ptr<CommandStream> open_delta_manifest(const std::string& path, const KXDeltaExpectations& expected) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        KX_LOG(kKXLogError, "Could not open %s: %s", path, errorText());
        return nullptr;
    }
    struct stat status {};
    const bool statted = ::fstat(fd, &status) == 0;
    if (!statted) KX_LOG(kKXLogError, "Could not stat %s: %s", path, errorText());
    if (statted && status.st_size > kManifestLimit)
        KX_LOG(kKXLogError, "Manifest file at %s is too big (%lld); refusing to deal with it.", path,
               static_cast<long long>(status.st_size));
    if (!statted || status.st_size > kManifestLimit) {
        ::close(fd);
        return nullptr;
    }
    auto stream = std::make_unique<CommandStream>();
    if (status.st_size > 0) {
        void* mapped = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            KX_LOG(kKXLogError, "Failed to map file at %s; error %s", path, errorText());
            ::close(fd);
            return nullptr;
        }
        if (::madvise(mapped, static_cast<std::size_t>(status.st_size), MADV_SEQUENTIAL) != 0)
            KX_LOG(kKXLogError, "madvise failed: %s", errorText());
        stream->bytes = static_cast<const char*>(mapped);
        stream->streamLength = static_cast<std::uint64_t>(status.st_size);
    }
    ::close(fd);
    if (!validate_stream(*stream, expected)) {
        KX_LOG(kKXLogError, "Invalid manifest file at %s", path);
        return nullptr;
    }
    return stream;
}

// The real path of the parent with the last component appended, and the mode of what is
// there (0 for nothing); a link at the path is refused.
std::optional<std::pair<std::string, mode_t>> realpath_parent_no_symlink(std::string path) {
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        KX_LOG(kKXLogError, "Failed to find parent of '%s'", path);
        return std::nullopt;
    }
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    char resolved[PATH_MAX];
    if (!::realpath(parent.c_str(), resolved)) {
        KX_LOG(kKXLogError, "realpath of '%s' failed at element '%s': %s", parent, parent, errorText());
        return std::nullopt;
    }
    std::string out = std::string(resolved) + (std::strcmp(resolved, "/") == 0 ? "" : "/") + path.substr(slash + 1);
    if (out.size() >= kPathMax) {
        KX_LOG(kKXLogError, "Path was too long");
        return std::nullopt;
    }
    struct stat status {};
    if (::lstat(out.c_str(), &status) != 0) return std::pair{out, mode_t{0}};
    if (S_ISLNK(status.st_mode)) {
        KX_LOG(kKXLogError, "Found symlink at destination path \"%s\"; this is not allowed.", out);
        return std::nullopt;
    }
    return std::pair{out, status.st_mode};
}

std::optional<std::pair<std::string, mode_t>> make_and_check_dest_path(const std::string& root, const std::string& relative) {
    const std::string formed = root + "/" + relative;
    if (formed.size() >= kPathMax) {
        KX_LOG(kKXLogError, "Dest path '%s/%s' was too long", root, relative);
        return std::nullopt;
    }
    auto resolved = realpath_parent_no_symlink(formed);
    if (!resolved) {
        KX_LOG(kKXLogError, "Failed to realpath parent of %s", formed);
        return std::nullopt;
    }
    std::string expected = formed;
    if (expected.size() > 1 && expected.back() == '/') expected.pop_back();
    if (resolved->first != expected) {
        KX_LOG(kKXLogError, "realpath'd destpath '%s' is different from non-realpath '%s'", resolved->first, expected);
        return std::nullopt;
    }
    return resolved;
}

bool _copy_symlink(const std::string& source, const std::string& destination) {
    KX_LOG(kKXLogDebug, "Copying symlink %s to %s", source, destination);
    char target[kPathMax];
    const ssize_t length = ::readlink(source.c_str(), target, sizeof target);
    bool copied = false;
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) {
        KX_LOG(kKXLogError, "Can't read symlink %s: %s", source, length < 0 ? errorText() : common::deviceErrnoString(63));
    } else {
        target[length] = '\0';
        copied = ::symlink(target, destination.c_str()) == 0;
        if (!copied) KX_LOG(kKXLogError, "Can't create symlink %s: %s", destination, errorText());
    }
    if (!copied) KX_LOG(kKXLogError, "Failed to copy symlink %s to %s", source, destination);
    return copied;
}

// The patched file replaces the patch at `destination`.
bool applyPatch(const std::string& source, const std::string& destination) {
    std::string temporary = destination + ".XXXXXX";
    if (temporary.size() >= kPathMax) {
        KX_LOG(kKXLogError, "failed to make newfile path: %s.XXXXXXX", destination);
        return false;
    }
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        KX_LOG(kKXLogError, "mktemp failed for %s : %s", temporary, errorText());
        return false;
    }
    const auto device = [](const std::string& host) { return common::fs::devicePathOf(host).value_or(host); };
    bool ok = patch_file(device(source), device(destination), common::BorrowedFd(fd)) == 0;
    if (!ok) KX_LOG(kKXLogError, "patch_file failed for:\n\t%s\n\t%s\n\t%s", source, temporary, destination);
    struct stat patchStatus {};
    if (ok && (::stat(destination.c_str(), &patchStatus) != 0 || ::fchmod(fd, patchStatus.st_mode & 07777) != 0)) {
        KX_LOG(kKXLogError, "chmod failed for %s : %s", temporary, errorText());
        ok = false;
    }
    ::close(fd);
    if (ok && ::rename(temporary.c_str(), destination.c_str()) != 0) {
        KX_LOG(kKXLogError, "rename of %s to %s failed: %s", temporary, destination, errorText());
        ok = false;
    }
    return ok;
}

int byName(const FTSENT** a, const FTSENT** b) { return std::strcmp((*a)->fts_name, (*b)->fts_name); }

class HierarchyCopy {
public:
    HierarchyCopy(std::string sourceRoot, std::string destinationRoot, CommandStream* commands)
        : sourceRoot_(std::move(sourceRoot)), destinationRoot_(std::move(destinationRoot)), commands_(commands) {
        pending_ = commands_ && commands_->command != 'x';
    }

    bool walk(std::uint64_t* size) {
        char* roots[] = {sourceRoot_.data(), nullptr};
        FTS* fts = ::fts_open(roots, FTS_PHYSICAL | FTS_COMFOLLOW | FTS_NOCHDIR | FTS_XDEV, byName);
        if (!fts) {
            KX_LOG(kKXLogError, "fts_open of %s failed: %s", sourceRoot_, errorText());
            return false;
        }
        bool ok = true;
        for (;;) {
            errno = 0;
            FTSENT* entry = ::fts_read(fts);
            if (!entry) {
                if (errno != 0) {
                    KX_LOG(kKXLogError, "FTS in %s returned an error %d for path '%s'", "hardlink_copy_hierarchy",
                           common::lastDeviceErrno(), sourceRoot_);
                    ok = false;
                }
                break;
            }
            if (!visit(fts, entry)) {
                ok = false;
                break;
            }
        }
        ::fts_close(fts);
        if (!ok) return false;
        if (commands_ && commands_->command != 'x') {
            KX_LOG(kKXLogError, "Got done processing bundle but there were still commands remaining in manifest.");
            return false;
        }
        if (size) *size = total_;
        return true;
    }

private:
    bool visit(FTS* fts, FTSENT* entry) {
        std::string relative = entry->fts_pathlen > sourceRoot_.size() ? std::string(entry->fts_path + sourceRoot_.size() + 1) : "";
        const bool postOrder = entry->fts_info == FTS_DP;
        bool matched = false;
        if (pending_ && !postOrder && relative == commands_->path) {
            KX_LOG(kKXLogDebug, "Command '%c' with path %s matched relpath %s", commands_->command, commands_->path, relative);
            matched = true;
        }
        const bool skipped = matched && (commands_->command == '+' || commands_->command == '-');
        bool ok = true;
        switch (entry->fts_info) {
        case FTS_D:
            if (skipped) {
                KX_LOG(kKXLogDebug, "Skipping directory %s", relative);
                if (::fts_set(fts, entry, FTS_SKIP) != 0) {
                    KX_LOG(kKXLogError, "Failed to skip directory %s: %s", relative, errorText());
                    ok = false;
                }
            } else ok = directory(entry, relative);
            break;
        case FTS_DP: ok = postOrderDirectory(entry, relative); break;
        case FTS_F:
        case FTS_DEFAULT:
            ok = file(entry, relative, matched ? commands_->command : 0);
            if (ok) total_ += static_cast<std::uint64_t>(entry->fts_statp->st_blocks) * 512;
            break;
        case FTS_SL:
        case FTS_SLNONE:
            ok = symlink(entry, relative, skipped);
            if (ok) total_ += static_cast<std::uint64_t>(entry->fts_statp->st_blocks) * 512;
            break;
        case FTS_DNR:
        case FTS_ERR:
        case FTS_NS:
            KX_LOG(kKXLogError, "FTS in %s returned an error %d for path '%s'", "hardlink_copy_hierarchy",
                   common::deviceErrno(entry->fts_errno), entry->fts_path);
            ok = false;
            break;
        default: break;
        }
        if (ok && matched) {
            if (!read_next_manifest_command(*commands_)) {
                KX_LOG(kKXLogError, "Failed to read next manifest command");
                return false;
            }
            if (commands_->command == 'x') {
                KX_LOG(kKXLogDebug, "Hit EOF so terminating manifest processing");
                pending_ = false;
            }
        }
        return ok;
    }

    bool directory(const FTSENT* entry, const std::string& relative) {
        auto destination = make_and_check_dest_path(destinationRoot_, relative);
        if (!destination) {
            KX_LOG(kKXLogError, "Failed to make dest path for directory %s", relative);
            return false;
        }
        const mode_t wanted = (entry->fts_statp->st_mode & 07777) | S_IWUSR;
        const auto& [path, mode] = *destination;
        if (mode != 0 && !S_ISDIR(mode)) {
            KX_LOG(kKXLogError, "Non-directory entity with mode 0%o exists at directory location in dest path %s", mode, path);
            return false;
        }
        if (mode != 0) {
            if ((mode & 07777) != wanted && ::chmod(path.c_str(), wanted) != 0) {
                KX_LOG(kKXLogError, "Failed to make destination directory \"%s\" writable: %s", path, errorText());
                return false;
            }
            return true;
        }
        KX_LOG(kKXLogDebug, "Making directory %s", path);
        if (::mkdir(path.c_str(), wanted) != 0) {
            KX_LOG(kKXLogError, "mkdir of '%s' failed: %s", path, errorText());
            return false;
        }
        return true;
    }

    // A destination that cannot be resolved is passed over; a failed chmod ends the walk.
    bool postOrderDirectory(const FTSENT* entry, const std::string& relative) {
        auto destination = make_and_check_dest_path(destinationRoot_, relative);
        if (!destination) return true;
        const mode_t wanted = entry->fts_statp->st_mode & 07777;
        if (S_ISDIR(destination->second) && (destination->second & 07777) != wanted) {
            KX_LOG(kKXLogDebug, "Setting final perms of %s to 0%o", destination->first, wanted);
            if (::chmod(destination->first.c_str(), wanted) == 0) return true;
            KX_LOG(kKXLogError, "chmod of '%s' failed: %s", destination->first, errorText());
            return false;
        }
        KX_LOG(kKXLogDebug, "Skipping post-traversal directory fixup for entity type 0%o at path %s", destination->second & S_IFMT,
               destination->first);
        return true;
    }

    bool file(const FTSENT* entry, const std::string& relative, char command) {
        if (command == '+' || command == '-') {
            KX_LOG(kKXLogDebug, "Skipping link creation for %s", relative);
            return true;
        }
        auto destination = make_and_check_dest_path(destinationRoot_, relative);
        if (!destination) {
            KX_LOG(kKXLogError, "Failed to make dest path for file %s", relative);
            return false;
        }
        const auto& [path, mode] = *destination;
        if (command == '^') {
            if (mode == 0) {
                KX_LOG(kKXLogError, "Entity does not exist at file location in dest path %s", path);
                return false;
            }
            return applyPatch(entry->fts_path, path);
        }
        if (mode != 0) {
            KX_LOG(kKXLogError, "Entity with mode 0%o exists at file location in dest path %s", mode, path);
            return false;
        }
        KX_LOG(kKXLogDebug, "Hardlinking %s to %s", entry->fts_path, path);
        if (::link(entry->fts_path, path.c_str()) == 0) return true;
        KX_LOG(kKXLogError, "link of %s to %s failed: %s", entry->fts_path, path, errorText());
        const auto device = [](const std::string& host) { return common::fs::devicePathOf(host).value_or(host); };
        if (auto copied = KXFileManager::defaultManager().copyItemAtURL(device(entry->fts_path), device(path)); !copied) {
            KX_LOG(kKXLogError, "copyfile of %s to %s failed: %s", entry->fts_path, path, copied.error().localizedDescription());
            return false;
        }
        return true;
    }

    bool symlink(const FTSENT* entry, const std::string& relative, bool skipped) {
        if (skipped) return true;
        auto destination = make_and_check_dest_path(destinationRoot_, relative);
        if (!destination) {
            KX_LOG(kKXLogError, "Failed to make dest path for symlink %s", relative);
            return false;
        }
        if (destination->second != 0) {
            KX_LOG(kKXLogError, "Entity with mode 0%o exists at symlink location in dest path %s", destination->second,
                   destination->first);
            return false;
        }
        return _copy_symlink(entry->fts_path, destination->first);
    }

    std::string sourceRoot_;
    std::string destinationRoot_;
    CommandStream* commands_;
    bool pending_ = false;
    std::uint64_t total_ = 0;
};

}  // namespace

bool hardlink_copy_hierarchy(const std::string& source, const std::string& destination, const std::optional<std::string>& manifest,
                             const KXDeltaExpectations& expected, std::uint64_t* size) {
    std::string sourceHost = common::fs::hostPath(source).string();
    while (sourceHost.size() > 1 && sourceHost.back() == '/') sourceHost.pop_back();
    const std::string destinationHost = common::fs::hostPath(destination).string();
    std::string root;
    std::unique_ptr<CommandStream> commands;
    if (!manifest) {
        if (destinationHost.size() >= kPathMax) {
            KX_LOG(kKXLogError, "Destination path was too long");
            return false;
        }
        auto resolved = realpath_parent_no_symlink(destinationHost);
        if (!resolved) {
            KX_LOG(kKXLogError, "Failed to realpath parent of %s", destination);
            return false;
        }
        if (resolved->second != 0 && !S_ISDIR(resolved->second)) {
            KX_LOG(kKXLogError, "Entity exists at %s but it's not a directory", destination);
            return false;
        }
        root = resolved->first;
    } else {
        char resolved[PATH_MAX];
        if (!::realpath(destinationHost.c_str(), resolved)) {
            KX_LOG(kKXLogError, "realpath of '%s' failed at element '%s': %s", destination, destination, errorText());
            return false;
        }
        root = resolved;
        commands = open_delta_manifest(common::fs::hostPath(*manifest).string(), expected);
        if (!commands) {
            KX_LOG(kKXLogError, "Failed to open manifest %s", *manifest);
            return false;
        }
        if (!read_next_manifest_command(*commands)) {
            KX_LOG(kKXLogError, "Failed to read first manifest command");
            return false;
        }
    }
    return HierarchyCopy(sourceHost, root, commands.get()).walk(size);
}

}  // namespace kestor
