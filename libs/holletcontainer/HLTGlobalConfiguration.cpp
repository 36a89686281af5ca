#include "libs/holletcontainer/HLTGlobalConfiguration.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/Users.h"
#include "libs/holletcontainer/HLTFileManager.h"
#include "libs/holletcontainer/HLTLog.h"
#include "libs/holletcontainer/HLTPropertyList.h"
#include "platform/device/Device.h"

namespace hollet {

namespace pc = platform::containermanager;

namespace {

constexpr const char* kCachesName = "Library/Caches/com.tamsor.holletd";
constexpr int kNoProtection = 4;

// Creates `path` (0755, intermediates) with its owner and class; a failure is logged with the
// directory's own message.
void ensureDirectory(const std::string& path, uid_t owner, int protectionClass, const char* failureFormat) {
    if (path.empty()) return;
    auto made = HLTFileManager::defaultManager().createDirectoryAtURL(path, true, 0755, owner, protectionClass);
    if (!made) HLT_LOG(kLogError, failureFormat, path, made.error().description());
}

}  // namespace

bool HLTIsUserIdValidForClass(std::uint64_t containerClass, std::uint32_t userId) {
    if (pc::isBundleClass(containerClass)) return userId == pc::kBundleUserId;
    if (pc::isSystemClass(containerClass)) return userId == pc::kSystemContainerUserId;
    return pc::isDataClass(containerClass);
}

// ---- HLTPerUserConfiguration ------------------------------------------------------------

HLTPerUserConfiguration::HLTPerUserConfiguration(std::uint32_t userId) : userId_(userId) {
    auto user = common::fs::userWithId(userId);
    if (!user) {
        HLT_LOG(kLogError, "Failed to getpwuid for uid: %u", userId);
        return;
    }
    auto real = common::fs::realDevicePath(user->home);
    home_ = real ? *real : user->home;
}

bool HLTPerUserConfiguration::existsUserBaseDirectory() const {
    return !home_.empty() && HLTFileManager::defaultManager().itemExistsAtURL(home_);
}

std::string HLTPerUserConfiguration::made(std::string path, const char* failureFormat) const {
    if (home_.empty()) return "";
    ensureDirectory(path, userId_, -1, failureFormat);
    return path;
}

std::string HLTPerUserConfiguration::userBaseDirectory() const {
    return made(urlByAppending(home_, "Containers"), "Failed to create user base dir at \"%@\": %@");
}
std::string HLTPerUserConfiguration::transientDirectory() const {
    return made(urlByAppending(urlByAppending(home_, kCachesName), "Temp"), "Failed to create transient dir at \"%@\": %@");
}
std::string HLTPerUserConfiguration::stagingDirectory() const {
    return made(urlByAppending(urlByAppending(home_, kCachesName), "Staging"), "Failed to create staging dir at \"%@\": %@");
}
std::string HLTPerUserConfiguration::libraryDirectory() const {
    return made(urlByAppending(home_, "Library/Hollet"), "Failed to create user library dir at \"%@\": %@");
}
std::string HLTPerUserConfiguration::oldLoggingPath() const {
    return home_.empty() ? "" : urlByAppending(home_, "Library/Logs/Hollet");
}
std::string HLTPerUserConfiguration::systemContainerBackupBaseDirectory() const {
    return home_.empty() ? "" : urlByAppending(home_, "Library/Backup/SystemContainers");
}
std::string HLTPerUserConfiguration::systemContainerBackupDirectory() const {
    return home_.empty() ? "" : urlByAppending(systemContainerBackupBaseDirectory(), "Data");
}
std::string HLTPerUserConfiguration::systemGroupContainerBackupDirectory() const {
    return home_.empty() ? "" : urlByAppending(systemContainerBackupBaseDirectory(), "Shared");
}

std::string HLTPerUserConfiguration::containerDirectoryURLForContentClass(std::uint64_t containerClass, bool transient) const {
    if (!pc::isDataClass(containerClass)) {
        HLT_LOG(kLogError, "Invalid class for a per user container directory: %llu",
                static_cast<unsigned long long>(containerClass));
        return "";
    }
    if (home_.empty()) return "";
    const std::string base = transient ? transientDirectory() : userBaseDirectory();
    return made(urlByAppending(base, pc::classDirectoryName(containerClass)), "Failed to create container dir at \"%@\": %@");
}

// ---- HLTGlobalConfiguration -------------------------------------------------------------

HLTGlobalConfiguration& HLTGlobalConfiguration::sharedInstance() {
    static HLTGlobalConfiguration* const instance = new HLTGlobalConfiguration();  // lives for the process
    return *instance;
}

HLTGlobalConfiguration::HLTGlobalConfiguration() : usersQueue_(platform::Queue::serial("com.tamsor.holletd.configuration")) {
    if (auto mobile = common::fs::userNamed("mobile")) {
        mobileUid_ = mobile->uid;
        HLT_LOG(kLogError, "Current mobile user ID is %u", mobileUid_);
    } else {
        HLT_LOG(kLogError, "Failed to get mobile uid. This is bad");
    }
}

bool HLTGlobalConfiguration::isInternalImage() {
    internalOnce_.call([this] {
        if (internal_) return;
        auto value = platform::device::Device::shared().property("InternalBuild");
        internal_ = value && value->asBool() == true;
    });
    return internal_.value_or(false);
}

void HLTGlobalConfiguration::setIsInternalImage(bool internal) {
    internalOnce_.call([] {});
    internal_ = internal;
}

HLTPerUserConfiguration& HLTGlobalConfiguration::getPerUserConfigurationForUserId(std::uint32_t userId) {
    return *usersQueue_.syncValue([&] {
        auto& slot = perUser_[userId];
        if (!slot) slot = std::make_unique<HLTPerUserConfiguration>(userId);
        return slot.get();
    });
}

HLTPerUserConfiguration& HLTGlobalConfiguration::getPerUserConfigurationForCurrentMobileUser() {
    return getPerUserConfigurationForUserId(mobileUid_);
}

std::string HLTGlobalConfiguration::sharedContainersDirectory() const {
    std::string path = "/private/var/containers";
    ensureDirectory(path, 0, -1, "Failed to create shared container dir at \"%@\": %@");
    return path;
}

std::string HLTGlobalConfiguration::logDirectory() const {
    std::string path = urlByAppending(home_, "Library/Logs/Hollet");
    ensureDirectory(path, 0, kNoProtection, "Failed to create log directory at \"%@\": %@");
    return path;
}

std::string HLTGlobalConfiguration::cachesDirectory() const {
    std::string path = urlByAppending(home_, kCachesName);
    ensureDirectory(path, 0, kNoProtection, "Failed to create cache dir at \"%@\": %@");
    return path;
}

std::string HLTGlobalConfiguration::libraryDirectory() const {
    std::string path = urlByAppending(home_, "Library/Hollet");
#ifndef HLT_MIGRATOR_BUILD
    // The migrator's build only reads what the daemon keeps here.
    ensureDirectory(path, 0, kNoProtection, "Failed to create library dir at \"%@\": %@");
#endif
    return path;
}

namespace {
std::string child(const std::string& parent, const char* name, uid_t owner, const char* failureFormat) {
    std::string path = urlByAppending(parent, name);
    ensureDirectory(path, owner, -1, failureFormat);
    return path;
}
}  // namespace

std::string HLTGlobalConfiguration::transientDirectory() const {
    return child(cachesDirectory(), "Temp", 0, "Failed to create transient dir at \"%@\": %@");
}
std::string HLTGlobalConfiguration::transientBundleDirectory() const {
    return child(sharedContainersDirectory(), "Temp", pc::kBundleUserId, "Failed to create transient bundle dir at \"%@\": %@");
}
std::string HLTGlobalConfiguration::legacyTransientBundleDirectory() const {
    const std::string path = "/private/var/kestord/Library/Caches/com.tamsor.holletd";
    return HLTFileManager::defaultManager().itemExistsAtURL(path) ? path : "";
}
std::string HLTGlobalConfiguration::stagingDirectory() const {
    return child(cachesDirectory(), "Staging", 0, "Failed to create staging dir at \"%@\": %@");
}
std::string HLTGlobalConfiguration::deathrowDirectory() const {
    return child(cachesDirectory(), "Dead", 0, "Failed to create deathrow dir at \"%@\": %@");
}
std::string HLTGlobalConfiguration::replaceDirectory() const {
    return child(libraryDirectory(), "Replace", 0, "Failed to create replace dir at \"%@\": %@");
}
std::string HLTGlobalConfiguration::pendingUpdatesDirectory() const {
    return child(libraryDirectory(), "PendingUpdates", 0, "Failed to create updates dir at \"%@\": %@");
}
std::string HLTGlobalConfiguration::bundleDirectory() const {
    return child(sharedContainersDirectory(), "Bundle", 0, "Failed to create bundle dir at \"%@\": %@");
}

std::string HLTGlobalConfiguration::globalContainerBaseURLWithContentClass(std::uint64_t containerClass, bool transient) const {
    if (!pc::isBundleClass(containerClass) && !pc::isSystemClass(containerClass)) return "";
    std::string base;
    if (!transient) base = "/private/var/containers";
    else if (pc::isBundleClass(containerClass)) base = "/private/var/containers/Temp";
    else base = urlByAppending(urlByAppending(home_, kCachesName), "Temp");
    return urlByAppending(base, pc::classDirectoryName(containerClass));
}

std::string HLTGlobalConfiguration::containerDirectoryURLForUser(std::uint32_t userId, std::uint64_t containerClass,
                                                                 bool transient) {
    if (pc::isBundleClass(containerClass) || pc::isSystemClass(containerClass)) {
        std::string path = globalContainerBaseURLWithContentClass(containerClass, transient);
        ensureDirectory(path, pc::isBundleClass(containerClass) ? pc::kBundleUserId : 0, -1,
                        "Failed to create container dir at \"%@\": %@");
        return path;
    }
    return getPerUserConfigurationForUserId(userId).containerDirectoryURLForContentClass(containerClass, transient);
}

std::string HLTGlobalConfiguration::stagingDirectoryURLForUser(std::uint32_t userId) {
    if (userId <= 500) return stagingDirectory();
    return getPerUserConfigurationForUserId(userId).stagingDirectory();
}

bool HLTGlobalConfiguration::migrationFileExistsWithName(const std::string& name) const {
    return HLTFileManager::defaultManager().itemExistsAtURL(urlByAppending(urlByAppending(home_, "Library/Hollet"), name));
}

}  // namespace hollet
