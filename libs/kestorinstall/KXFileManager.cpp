#include "libs/kestorinstall/KXFileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"

namespace kestor {

namespace {

namespace stdfs = std::filesystem;

common::Error posixError(int linuxErrno, const std::string& description) {
    return common::Error::posix(linuxErrno, description + ": " + std::strerror(linuxErrno));
}

// Sources a cross-volume move copies but never deletes.
bool keepsSourceAfterCopy(const std::string& source) {
    for (const char* root : {"/Library/ApplicationBackups", "/System/Library/AppPlaceholders"}) {
        const std::string prefix = std::string(root) + "/";
        if (source == root || source.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

common::Result<void> copyTree(const stdfs::path& from, const stdfs::path& to) {
    std::error_code ec;
    stdfs::copy(from, to, stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks, ec);
    if (ec) return common::fail(common::Error::posix(ec.value(), "copy failed: " + ec.message()));
    return {};
}

}  // namespace

KXFileManager& KXFileManager::defaultManager() {
    static KXFileManager manager;
    return manager;
}

bool KXFileManager::itemExistsAtURL(const std::string& path) const {
    struct stat st {};
    if (::lstat(common::fs::hostPath(path).c_str(), &st) == 0) return true;
    if (errno != ENOENT)
        kInstallationLibraryLog.error("Failed to determine if %@ exists: %s", path, std::strerror(errno));
    return false;
}

bool KXFileManager::itemDoesNotExistAtURL(const std::string& path) const {
    struct stat st {};
    return ::lstat(common::fs::hostPath(path).c_str(), &st) != 0 && errno == ENOENT;
}

common::Result<std::vector<std::string>> KXFileManager::urlsForItemsInDirectoryAtURL(const std::string& directory,
                                                                                     Symlinks symlinks) const {
    const int fd = ::open(common::fs::hostPath(directory).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A final link to a directory reads as "not a directory", as the library's open does.
        const int error = errno == ELOOP ? ENOTDIR : errno;
        return common::fail(posixError(error, "open of " + directory + " failed"));
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return common::fail(posixError(error, "fdopendir of " + directory + " failed"));
    }
    std::vector<std::string> urls;
    const std::string prefix = directory.ends_with('/') ? directory : directory + "/";
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string url = prefix + std::string(name);
        if (symlinks == Symlinks::Ignore) {
            struct stat st {};
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                kInstallationLibraryLog.debug("Ignoring symlink at %@", url);
                continue;
            }
        }
        urls.push_back(std::move(url));
    }
    ::closedir(dir);
    return urls;
}

common::Result<void> KXFileManager::removeItemAtURL(const std::string& path) const {
    std::error_code ec;
    stdfs::remove_all(common::fs::hostPath(path), ec);
    if (ec && ec.value() != ENOENT)
        return common::fail(common::Error::posix(ec.value(), "removefile of " + path + " failed: " + ec.message()));
    return {};
}

common::Result<void> KXFileManager::moveItemIfExistsAtURL(const std::string& source,
                                                          const std::string& destination) const {
    if (itemDoesNotExistAtURL(source)) return {};
    const auto from = common::fs::hostPath(source);
    const auto to = common::fs::hostPath(destination);
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    if (errno != EXDEV && errno != EROFS)
        return common::fail(posixError(errno, "rename of " + source + " to " + destination + " failed"));
    TRY(common::withContext(copyTree(from, to), "rename of " + source + " to " + destination + " failed"));
    if (!keepsSourceAfterCopy(source)) {
        if (auto removed = removeItemAtURL(source); !removed)
            kInstallationLibraryLog.error("Failed to remove move source after copy at %@ : %@", source,
                                          removed.error());
    }
    return {};
}

common::Result<void> KXFileManager::createDirectoryAtURL(const std::string& path, bool withIntermediateDirectories,
                                                         mode_t mode) const {
    const auto host = common::fs::hostPath(path);
    if (withIntermediateDirectories) {
        std::error_code ec;
        stdfs::create_directories(host, ec);
        if (ec) return common::fail(common::Error::posix(ec.value(), "mkdir of " + path + " failed: " + ec.message()));
        ::chmod(host.c_str(), mode);
        return {};
    }
    if (::mkdir(host.c_str(), mode) != 0) return common::fail(posixError(errno, "mkdir of " + path + " failed"));
    return {};
}

common::Result<void> KXFileManager::captureStoreDataFromDirectory(const std::string& source,
                                                                  const std::string& destination,
                                                                  StoreDataTransfer transfer,
                                                                  CaptureFailure failure) const {
    static constexpr const char* kLegacyStrings[] = {"ManifestCaptureFailed", "MelodraArtworkCaptureFailed",
                                                     "MelodraMetadataCaptureFailed", "ZuvJSONCaptureFailed",
                                                     "CompanionPlaceholderCaptureFailed"};
    for (std::size_t i = 0; i < std::size(kStoreDataItemNames); ++i) {
        const std::string from = source + "/" + kStoreDataItemNames[i];
        const std::string to = destination + "/" + kStoreDataItemNames[i];
        if (itemDoesNotExistAtURL(from)) continue;
        const common::Result<void> carried = transfer == StoreDataTransfer::Copy
                                                 ? copyTree(common::fs::hostPath(from), common::fs::hostPath(to))
                                                 : moveItemIfExistsAtURL(from, to);
        if (carried) continue;
        const char* verb = transfer == StoreDataTransfer::Copy ? "copy" : "move";
        common::Error error = common::Error(std::string(common::kPlatformErrorDomain),
                                            static_cast<std::int64_t>(common::PlatformError::Invalid),
                                            "Failed to " + std::string(verb) + " " + from + " to " + to);
        error.setDetail(std::string(common::kLegacyErrorStringKey), kLegacyStrings[i]);
        error.setUnderlying(carried.error());
        if (failure == CaptureFailure::Fatal) return common::fail(std::move(error));
        kInstallationLibraryLog.error("%@", error);
    }
    return {};
}

bool KXFileManager::bundleAtURLIsPlaceholder(const std::string& bundle) const {
    char value[4];
    return ::lgetxattr(common::fs::hostPath(bundle).c_str(), kPlaceholderAttribute, value, sizeof value) ==
           sizeof value;
}

}  // namespace kestor
