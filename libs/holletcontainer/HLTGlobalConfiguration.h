#pragma once
// The container manager's directories and settings. Every directory is a device path; an
// accessor builds it from its parent and makes sure it exists (mode 0755 with intermediates,
// the owner and protection class of its row), logging a directory it cannot create and
// returning the path all the same: the caller meets the failure when it uses it. The
// exceptions (never created) are said at each. Both classes are safe from any queue.
//
//   daemon home          /private/var/root/
//   log directory        home + Library/Logs/Hollet (class 4)
//   caches               home + Library/Caches/com.tamsor.holletd (class 4): Temp, Staging, Dead
//   library              home + Library/Hollet (class 4): Replace, PendingUpdates
//   shared containers    /private/var/containers: Temp (owner 33), Bundle
//   a user's             home + Containers, Library/Caches/com.tamsor.holletd/{Temp,Staging},
//                        Library/Hollet (owner the user)

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/containermanager/HolletProtocol.h"
#include "platform/dispatch/Once.h"
#include "platform/dispatch/Queue.h"

namespace hollet {

// The class and user rule: bundle classes take user 33 only, system classes 499 only, data
// classes any user; every other pairing is refused.
bool HLTIsUserIdValidForClass(std::uint64_t containerClass, std::uint32_t userId);

class HLTPerUserConfiguration {
public:
    explicit HLTPerUserConfiguration(std::uint32_t userId);

    std::uint32_t userId() const { return userId_; }
    // The real path of the user's home from the device's password file; "" when the user has
    // no entry (every directory below is then "" too).
    const std::string& userHomeDirectory() const { return home_; }
    bool existsUserBaseDirectory() const;

    std::string userBaseDirectory() const;  // home + Containers
    std::string transientDirectory() const;
    std::string stagingDirectory() const;
    std::string libraryDirectory() const;
    // Never created.
    std::string oldLoggingPath() const;
    std::string systemContainerBackupBaseDirectory() const;
    std::string systemContainerBackupDirectory() const;
    std::string systemGroupContainerBackupDirectory() const;
    // The user's directory of a data class; "" (logged) for any other class.
    std::string containerDirectoryURLForContentClass(std::uint64_t containerClass, bool transient) const;

private:
    std::string made(std::string path, const char* failureFormat) const;

    std::uint32_t userId_;
    std::string home_;
};

class HLTGlobalConfiguration {
public:
    static HLTGlobalConfiguration& sharedInstance();

    // The user named "mobile"; 0 when the device has none.
    std::uint32_t currentMobileUserId() const { return mobileUid_; }
    // Whether the system image has internal content (asked of the device once per process).
    bool isInternalImage();
    void setIsInternalImage(bool internal);

    HLTPerUserConfiguration& getPerUserConfigurationForUserId(std::uint32_t userId);
    HLTPerUserConfiguration& getPerUserConfigurationForCurrentMobileUser();

    const std::string& homeDirectory() const { return home_; }
    std::string sharedContainersDirectory() const;
    std::string logDirectory() const;
    std::string cachesDirectory() const;
    std::string libraryDirectory() const;
    std::string transientDirectory() const;
    std::string transientBundleDirectory() const;
    // "" unless "/private/var/kestord/Library/Caches/com.tamsor.holletd" exists (never created).
    std::string legacyTransientBundleDirectory() const;
    std::string stagingDirectory() const;
    std::string deathrowDirectory() const;
    std::string replaceDirectory() const;
    std::string pendingUpdatesDirectory() const;
    std::string bundleDirectory() const;

    // The class directory of a system-wide class (bundle or system), not created; "" otherwise.
    std::string globalContainerBaseURLWithContentClass(std::uint64_t containerClass, bool transient) const;
    // The directory holding the containers of the user, class and flag, created when missing;
    // "" for an invalid class.
    std::string containerDirectoryURLForUser(std::uint32_t userId, std::uint64_t containerClass, bool transient);
    // Where new containers of the user are built: the system-wide staging directory for users
    // of 500 and below, the user's own above.
    std::string stagingDirectoryURLForUser(std::uint32_t userId);

    static std::vector<std::string> appUserDataItemNames() { return {"Documents", "Library", "tmp", "Pursekit"}; }
    static std::vector<std::string> excludedFromAppUserData() { return {"SystemData"}; }

    // Whether library + name exists.
    bool migrationFileExistsWithName(const std::string& name) const;

private:
    HLTGlobalConfiguration();

    const std::string home_ = "/private/var/root/";
    std::uint32_t mobileUid_ = 0;
    platform::Once internalOnce_;
    std::optional<bool> internal_;
    platform::Queue usersQueue_;
    std::map<std::uint32_t, std::unique_ptr<HLTPerUserConfiguration>> perUser_;
};

}  // namespace hollet
