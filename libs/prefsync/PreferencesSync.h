#pragma once
// The paired-device preferences sync library: the names its clients and the preferences sync
// daemon (tikloprefsyncd) share, the accessor of the library's own preference domain, and the
// manager through which processes of the wrist send preference keys and files to the paired
// phone.
//
//   prefsync::YPSManager::shared().synchronizeUserDefaultsDomain("com.tamsor.tiklo", {"invertUI"});
//
// The manager calls the daemon's XPC service; callers need kYPSClientEntitlement.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/prefs/Preferences.h"
#include "common/value/Value.h"

namespace prefsync {

// The library's own preference domain: the daemon's settings and its record of the pairing.
inline constexpr std::string_view kTikloPreferencesSyncDomain = "com.tamsor.tikloprefsync";
// Set in that domain once the first full sync with a newly paired phone is done.
inline constexpr std::string_view kYPSInitialSyncKey = "InitialSyncCompleted";
// Posted when the initial sync completes.
inline constexpr std::string_view kYPSInitialSyncCompletedNotification = "com.tamsor.tikloprefsync.initial-sync-completed";
// The client UUID the daemon applies the phone's restrictions under.
inline constexpr std::string_view YPSTavrinClientID = "7E3C2A1B-5D40-4F8E-9A61-2B0C9D7E4F13";
// The daemon's XPC service and the entitlement (true) its clients hold.
inline constexpr std::string_view kYPSServiceName = "com.tamsor.tikloprefsync";
inline constexpr std::string_view kYPSClientEntitlement = "com.tamsor.private.tikloprefsync.client";

// One preference domain of the mobile user, read afresh after synchronize().
class YPSDomainAccessor {
public:
    // Fails on a domain name that leaves the preferences folder.
    static common::Result<YPSDomainAccessor> initWithDomain(std::string_view domain);

    const std::string& domain() const { return preferences_.domain(); }
    bool synchronize();
    std::optional<common::Value> objectForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;
    bool boolForKey(std::string_view key) const;
    std::optional<std::int64_t> integerForKey(std::string_view key) const;
    // A null value removes the key.
    common::Result<void> setObject(common::Value value, std::string_view key);

private:
    explicit YPSDomainAccessor(common::prefs::Preferences preferences) : preferences_(std::move(preferences)) {}
    common::prefs::Preferences preferences_;
};

// Whether the initial sync with the paired phone is done (kYPSInitialSyncKey).
bool hasPerformedInitialSync();
// The pairing side's (or a test's) report that it is: sets the key and posts the notification.
common::Result<void> completeInitialSync();

class YPSManager {
public:
    static YPSManager& shared();

    // Sends the current values of `keys` of `domain` (the device's own preferences) to the phone.
    void synchronizeUserDefaultsDomain(std::string_view domain, const std::set<std::string>& keys);
    // The same inside an app's data container, or one of its group containers.
    void synchronizeUserDefaultsDomain(std::string_view domain, const std::set<std::string>& keys,
                                       const std::optional<std::string>& container,
                                       const std::optional<std::string>& appGroupContainer, bool cloudEnabled);
    // Backs the keys' values up to the phone.
    void backupUserDefaultsDomain(std::string_view domain, const std::set<std::string>& keys,
                                  const std::optional<std::string>& container = std::nullopt);
    // Backs a file up (or tells the phone it is gone); `completion`, when given, hears whether
    // the daemon handed it over, on a queue of the library's.
    void backupFileAtPath(std::string_view path, std::function<void(bool)> completion = {});

    // Tests: forgets the connection to the daemon (a new device root follows).
    static void resetForTesting();

private:
    YPSManager() = default;
};

}  // namespace prefsync
