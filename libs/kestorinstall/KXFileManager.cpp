#include "libs/kestorinstall/KXFileManager.h"

#include <fcntl.h>

#include <atomic>
#include <cstring>

#include "common/core/Errno.h"
#include "common/fs/FileTree.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXLog.h"
#include "platform/device/Device.h"
#include "platform/device/ProtectedFile.h"

namespace kestor {

using common::Result;

namespace {

std::atomic<int> gRenameErrorForTesting{0};

const char* describe(int deviceErrno) { return common::deviceErrnoString(deviceErrno); }
int numberOf(const common::Error& e) { return static_cast<int>(e.code()); }

// Sources a cross-volume move copies but never removes.
bool keepsSourceAfterCopy(const std::string& source) {
    return source.find("/Library/ApplicationBackups") != std::string::npos ||
           source.find("/System/Library/AppPlaceholders") != std::string::npos;
}

// Whether the source is there; missing is fine unless the operation needs it.
Result<bool> sourceIsThere(const std::string& source, bool failIfSourceMissing) {
    if (failIfSourceMissing) return true;
    auto status = common::fs::linkStatus(source);
    if (status) return true;
    const int error = numberOf(status.error());
    if (error == common::device_errno::kNoEntry) return false;
    return common::fail(KX_POSIX_ERROR(error, "stat of %@ failed: %s", source, describe(error)));
}

}  // namespace

KXFileManager& KXFileManager::defaultManager() {
    static KXFileManager* const manager = new KXFileManager();  // stateless, for the process
    return *manager;
}

void KXFileManager::setRenameErrorForTesting(int linuxErrno) { gRenameErrorForTesting.store(linuxErrno); }

Result<void> KXFileManager::removeItemAtURL(const std::string& path) const {
    if (path.empty()) return common::fail(KX_POSIX_ERROR(14, "nil url passed to -removeItemAtURL:error:"));
    int first = 0;
    auto removed = common::fs::removeTree(path, [&](const common::fs::RemovalFailure& f) {
        if (f.error != common::device_errno::kNoEntry) {
            KX_LOG(kKXLogError, "removefile hit error for %s : %s", f.devicePath, describe(f.error));
            if (first == 0) first = f.error;
        }
    });
    if (!removed && numberOf(removed.error()) != common::device_errno::kNoEntry) first = numberOf(removed.error());
    if (first == 0) return {};
    return common::fail(KX_POSIX_ERROR(first, "removefile of %@ failed: %s", path, describe(first)));
}

Result<void> KXFileManager::createDirectoryAtURL(const std::string& path, bool withIntermediateDirectories, mode_t mode,
                                                 int protectionClass) const {
    if (withIntermediateDirectories) {
        if (auto made = common::fs::makePath(path, mode); !made) {
            const int error = numberOf(made.error());
            return common::fail(KX_POSIX_ERROR(error, "mkpath_np of %@ failed: %s", path, describe(error)));
        }
    } else if (auto made = common::fs::makeDirectory(path, mode); !made && numberOf(made.error()) != common::device_errno::kExists) {
        const int error = numberOf(made.error());
        return common::fail(KX_POSIX_ERROR(error, "mkdir of %@ failed: %s", path, describe(error)));
    }
    if (protectionClass == -1) return {};
    auto dir = common::fs::openDirectory(path);
    if (!dir) {
        const int error = numberOf(dir.error());
        return common::fail(KX_POSIX_ERROR(error, "opendir of %@ failed: %s", path, describe(error)));
    }
    if (auto set = platform::device::setProtectionClassNow(dir->borrow(), protectionClass, platform::device::Device::shared()); !set) {
        const int error = numberOf(set.error());
        return common::fail(
            KX_POSIX_ERROR(error, "Failed to setclass(%d) on directory %@: %s", protectionClass, path, describe(error)));
    }
    return {};
}

Result<std::string> KXFileManager::createTemporaryDirectoryInDirectoryURL(const std::string& directory) const {
    const std::string pattern = (directory.ends_with('/') ? directory : directory + "/") + "temp.XXXXXX";
    auto made = common::fs::makeTemporaryDirectory(pattern);
    if (made) return made;
    const int error = numberOf(made.error());
    const common::Error underlying = KX_POSIX_ERROR(error, "mkdtemp of %s failed: %s", pattern, describe(error));
    const common::Dictionary info = {{std::string(kKXPathArgumentErrorKey), common::Value(pattern)}};
    return common::fail(
        KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, &underlying, &info, "Failed to create temp dir at path %s", pattern));
}

Result<void> KXFileManager::copy(const std::string& source, const std::string& destination, bool failIfSourceMissing,
                                 bool alwaysClone) const {
    TRY_ASSIGN(const bool there, sourceIsThere(source, failIfSourceMissing));
    if (!there) return {};
    if (auto existing = common::fs::resolveDevicePath(destination); existing.error == 0) {
        if (auto st = common::fs::linkStatus(existing.path); st && S_ISDIR(st->st_mode))
            return common::fail(KX_POSIX_ERROR(17, "destination %@ exists and is a directory", destination));
    }
    auto copied = common::fs::copyTree(source, destination, alwaysClone ? common::fs::Clone::Only : common::fs::Clone::IfPossible);
    if (copied) return {};
    const int error = numberOf(copied.error());
    return common::fail(KX_POSIX_ERROR(error, "copyfile of %@ to %@ failed: %s", source, destination, describe(error)));
}

Result<void> KXFileManager::move(const std::string& source, const std::string& destination, bool failIfSourceMissing) const {
    TRY_ASSIGN(const bool there, sourceIsThere(source, failIfSourceMissing));
    if (!there) return {};
    int renameError = common::deviceErrno(gRenameErrorForTesting.load());
    if (renameError == 0) {
        auto renamed = common::fs::renameItem(source, destination);
        if (renamed) return {};
        renameError = numberOf(renamed.error());
    }
    if (renameError != 18 && renameError != 30)
        return common::fail(
            KX_POSIX_ERROR(renameError, "rename of %@ to %@ failed: %s", source, destination, describe(renameError)));
    TRY(copy(source, destination, true, false));
    if (renameError == 30 || keepsSourceAfterCopy(source)) return {};
    if (auto removed = removeItemAtURL(source); !removed)
        KX_LOG(kKXLogError, "Failed to remove move source after copy at %@ : %@", source, removed.error());
    return {};
}

Result<void> KXFileManager::copyItemAtURL(const std::string& s, const std::string& d) const { return copy(s, d, true, false); }
Result<void> KXFileManager::copyItemAtURLAlwaysClone(const std::string& s, const std::string& d, bool alwaysClone) const {
    return copy(s, d, false, alwaysClone);
}
Result<void> KXFileManager::copyItemIfExistsAtURL(const std::string& s, const std::string& d) const {
    return copy(s, d, false, false);
}
Result<void> KXFileManager::moveItemAtURL(const std::string& s, const std::string& d) const { return move(s, d, true); }
Result<void> KXFileManager::moveItemIfExistsAtURL(const std::string& s, const std::string& d) const { return move(s, d, false); }

Result<void> KXFileManager::createSymbolicLinkAtURL(const std::string& link, const std::string& destination) const {
    if (auto made = common::fs::makeSymbolicLink(destination, link); !made) {
        const int error = numberOf(made.error());
        return common::fail(
            KX_POSIX_ERROR(error, "Could not create symlink containing %s at %s: %s", destination, link, describe(error)));
    }
    return {};
}

Result<std::string> KXFileManager::destinationOfSymbolicLinkAtURL(const std::string& link) const {
    auto content = common::fs::readLink(link, 1024);
    if (content) return content;
    const int error = numberOf(content.error());
    return common::fail(KX_POSIX_ERROR(error, "Could not readlink %s : %s", link, describe(error)));
}

bool KXFileManager::itemExistsAtURL(const std::string& path, std::optional<common::Error>* error) const {
    auto status = common::fs::linkStatus(path);
    if (status) return true;
    const int number = numberOf(status.error());
    if (number != common::device_errno::kNoEntry) KX_LOG(kKXLogError, "Failed to determine if %@ exists: %s", path, describe(number));
    if (error) *error = KX_POSIX_ERROR(number, "lstat of %s failed: %s", path, describe(number));
    return false;
}

bool KXFileManager::itemDoesNotExistAtURL(const std::string& path) const {
    auto status = common::fs::linkStatus(path);
    if (status) return false;
    const int number = numberOf(status.error());
    if (number == common::device_errno::kNoEntry) return true;
    KX_LOG(kKXLogError, "Failed to determine if %@ exists: %s", path, describe(number));
    return false;
}

Result<int> KXFileManager::dataProtectionClassOfItemAtURL(const std::string& path) const {
    auto fd = common::fs::openItem(path, O_RDONLY | O_NONBLOCK);
    if (!fd) {
        const int error = numberOf(fd.error());
        return common::fail(KX_POSIX_ERROR(error, "Failed to open %s : %s", path, describe(error)));
    }
    auto c = platform::device::protectionClassNumber(fd->borrow());
    if (!c) {
        const int error = numberOf(c.error());
        return common::fail(KX_POSIX_ERROR(error, "Failed to getclass of file %s: %s", path, describe(error)));
    }
    return *c;
}

Result<void> KXFileManager::setDataProtectionClassOfItemAtURL(const std::string& path, int protectionClass,
                                                              const ClassPredicate& predicate) const {
    auto fd = common::fs::openItem(path, O_RDONLY | O_NONBLOCK);
    if (!fd) {
        const int error = numberOf(fd.error());
        return common::fail(KX_POSIX_ERROR(error, "Failed to open %s : %s", path, describe(error)));
    }
    if (predicate) {
        auto current = platform::device::protectionClassNumber(fd->borrow());
        if (!current) {
            const int error = numberOf(current.error());
            return common::fail(KX_POSIX_ERROR(error, "Failed to getclass of file %s: %s", path, describe(error)));
        }
        if (!predicate(*current)) return {};
    }
    if (auto set = platform::device::setProtectionClassNow(fd->borrow(), protectionClass, platform::device::Device::shared()); !set) {
        const int error = numberOf(set.error());
        return common::fail(KX_POSIX_ERROR(error, "Failed to setclass(%d) on file %s: %s", protectionClass, path, describe(error)));
    }
    return {};
}

Result<void> KXFileManager::setOwnerOfURL(const std::string& path, uid_t uid, gid_t gid) const {
    if (auto set = common::fs::setOwnerOfItem(path, uid, gid); !set) {
        const int error = numberOf(set.error());
        return common::fail(KX_POSIX_ERROR(error, "Failed to lchown %s : %s", path, describe(error)));
    }
    return {};
}

Result<void> KXFileManager::setPermissionsForURL(const std::string& path, mode_t mode) const {
    if (auto set = common::fs::setModeOfItem(path, mode); !set) {
        const int error = numberOf(set.error());
        return common::fail(KX_POSIX_ERROR(error, "Failed to lchmod %s : %s", path, describe(error)));
    }
    return {};
}

Result<void> KXFileManager::captureStoreDataFromDirectory(const std::string& source, const std::string& destination,
                                                          StoreDataTransfer transfer, CaptureFailure failure) const {
    const bool copying = transfer == StoreDataTransfer::Copy;
    for (std::size_t i = 0; i < std::size(kStoreDataItemNames); ++i) {
        const std::string from = source + "/" + kStoreDataItemNames[i];
        const std::string to = destination + "/" + kStoreDataItemNames[i];
        const Result<void> carried = copying ? copyItemIfExistsAtURL(from, to) : moveItemIfExistsAtURL(from, to);
        if (carried) continue;
        const common::Dictionary info = KXLegacyUserInfo(kStoreDataFailureWords[i]);
        common::Error error = KX_LOGGED_ERROR(kKXInstallerErrorDomain, 24, &carried.error(), &info,
                                              copying ? "Failed to copy %@ to %@" : "Failed to move %@ to %@", from, to);
        if (failure == CaptureFailure::Fatal) return common::fail(std::move(error));
    }
    return {};
}

namespace {

template <class T>
std::span<const std::uint8_t> bytesOf(const T& value) {
    return {reinterpret_cast<const std::uint8_t*>(&value), sizeof value};
}

}  // namespace

Result<void> KXFileManager::markBundleAsPlaceholder(const std::string& bundle) const {
    const std::uint32_t one = 1;
    if (auto set = common::fs::setExtendedAttribute(bundle, kPlaceholderAttribute, bytesOf(one)); !set) {
        const common::Error& underlying = set.error();
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, &underlying, nullptr,
                                            "Could't set placeholder EA on \"%s\": %s", bundle, describe(numberOf(underlying))));
    }
    return {};
}

bool KXFileManager::bundleAtURLIsPlaceholder(const std::string& bundle) const {
    auto value = common::fs::extendedAttribute(bundle, kPlaceholderAttribute, 4);
    return value && value->size() == 4;
}

Result<void> KXFileManager::setInstallType(std::uint64_t installType, const std::string& bundle) const {
    if (auto set = common::fs::setExtendedAttribute(bundle, kInstallTypeAttribute, bytesOf(installType)); !set) {
        const common::Error& underlying = set.error();
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, &underlying, nullptr,
                                            "Could't set installType EA on \"%s\": %s", bundle, describe(numberOf(underlying))));
    }
    return {};
}

Result<std::uint64_t> KXFileManager::installTypeForBundle(const std::string& bundle) const {
    // One byte more than wanted, so a longer attribute shows as the wrong size.
    auto value = common::fs::extendedAttribute(bundle, kInstallTypeAttribute, sizeof(std::uint64_t));
    if (!value) {
        const int error = numberOf(value.error());
        if (error == common::device_errno::kNoAttribute) return std::uint64_t{0};
        if (error != common::device_errno::kRange) {
            const common::Error& underlying = value.error();
            return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, &underlying, nullptr,
                                                "Couldn't get installType EA from \"%s\": %s", bundle, describe(error)));
        }
        auto size = common::fs::extendedAttributeSize(bundle, kInstallTypeAttribute);
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr,
                                            "getxattr for installType EA on %s returned %zd (expected %zu)", bundle,
                                            static_cast<long>(size.value_or(0)), sizeof(std::uint64_t)));
    }
    if (value->size() != sizeof(std::uint64_t))
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr,
                                            "getxattr for installType EA on %s returned %zd (expected %zu)", bundle,
                                            static_cast<long>(value->size()), sizeof(std::uint64_t)));
    std::uint64_t installType = 0;
    std::memcpy(&installType, value->data(), sizeof installType);
    return installType;
}

Result<void> KXFileManager::setUniqueInstallID(const std::string& installID, const std::string& bundle) const {
    if (installID.empty())
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr,
                                            "Attempted to set a zero-length or nil install ID on \"%s\"", bundle));
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(installID.data()), installID.size());
    if (auto set = common::fs::setExtendedAttribute(bundle, kUniqueInstallIDAttribute, bytes); !set) {
        const common::Error& underlying = set.error();
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, &underlying, nullptr,
                                            "Could't set unique install ID EA on \"%s\": %s", bundle,
                                            describe(numberOf(underlying))));
    }
    return {};
}

Result<std::string> KXFileManager::uniqueInstallIDForBundle(const std::string& bundle) const {
    const auto readFailure = [&](const common::Error& underlying) -> Result<std::string> {
        const int error = numberOf(underlying);
        if (error == common::device_errno::kNoAttribute)
            return common::fail(KX_POSIX_ERROR(error, "Attr named %s not present on %@", kUniqueInstallIDAttribute, bundle));
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, &underlying, nullptr,
                                            "Couldn't get unique install ID EA from \"%s\": %s", bundle, describe(error)));
    };
    auto size = common::fs::extendedAttributeSize(bundle, kUniqueInstallIDAttribute);
    if (!size) return readFailure(size.error());
    if (*size == 0)
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr, "Got zero length for %s EA on \"%s\"",
                                            kUniqueInstallIDAttribute, bundle));
    auto value = common::fs::extendedAttribute(bundle, kUniqueInstallIDAttribute, *size);
    if (!value && numberOf(value.error()) != common::device_errno::kRange) return readFailure(value.error());
    if (!value || value->size() != *size)
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr,
                                            "getxattr for unique install ID EA on %s returned %zd (expected %zu)", bundle,
                                            static_cast<long>(value ? value->size() : -1), *size));
    return std::string(value->begin(), value->end());
}

}  // namespace kestor
