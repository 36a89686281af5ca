#pragma once
// The plug-in's view of the app registry: it observes installs, removals and state changes,
// records them in the change log as app records and deletion markers under the registry's
// position, tells its observers that the store changed (or that the registry's history was
// rebuilt), and makes the full snapshot a reset sync sends.

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/log/Log.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/dispatch/SectionLock.h"
#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARMessages.msg.h"
#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARWorkspaceChangeLog.h"

namespace yar {

inline constexpr const char* YARVendorNameKey = "artistName";
inline constexpr const char* YARItemNameKey = "itemName";
// The Info.plist boolean of apps without a foreground interface.
inline constexpr const char* kHeadlessApplicationKey = "GUICHeadlessApplication";

const std::set<std::string>& YARSyncedInfoPlistKeys();
const std::set<std::string>& YARSyncedLocalizedInfoPlistKeys();
const std::set<std::string>& YARSyncedMelodraPlistKeys();

const common::Log& yar_workspace_log();
const common::Log& yar_sync_log();

// One app's record; none when its bundle cannot be opened or its Info.plist is unfit.
std::shared_ptr<YARPBApplicationWrapper> YARPBApplicationWrapperForLSApplicationProxy(
    const platform::appregistry::ApplicationProxy& app);

class YARApplicationStore;

class YARApplicationStoreObserver {
public:
    virtual ~YARApplicationStoreObserver() = default;
    virtual void applicationStoreDidChange(YARApplicationStore& store) = 0;
    virtual void applicationStoreDidReset(YARApplicationStore& store) = 0;
};

class YARApplicationStore final : public platform::appregistry::WorkspaceObserver {
public:
    // The shared store, made on first use.
    static YARApplicationStore& defaultWorkspaceObserver();
    YARApplicationStore();
    ~YARApplicationStore() override;

    void startObserving();
    // Held weakly.
    void addObserver(const std::shared_ptr<YARApplicationStoreObserver>& observer);
    void removeObserver(const std::shared_ptr<YARApplicationStoreObserver>& observer);

    YARWorkspaceChangeLog& changeLog() { return *changeLog_; }
    bool canSyncApplicationProxy(const platform::appregistry::ApplicationProxy& app) const;
    Changes wrappersForApplicationProxies(const platform::appregistry::ApplicationProxies& apps) const;
    void updateApplications(const platform::appregistry::ApplicationProxies& apps);
    void addUninstalledApplications(const platform::appregistry::ApplicationProxies& apps);
    void updateWorkspaceMetadata();
    // Every syncable installed app, at the registry's current position.
    YARWorkspaceChangeLogResult allItems();

    // The registry's callbacks.
    void applicationsDidInstall(const platform::appregistry::ApplicationProxies& apps) override;
    void applicationStateDidChange(const platform::appregistry::ApplicationProxies& apps) override;
    void applicationsDidUninstall(const platform::appregistry::ApplicationProxies& apps) override;

private:
    void performWorkspaceUpdateWithBlock(const std::function<void()>& block);
    // Looks the reported apps up again, keeping those found (and that `keep` accepts).
    platform::appregistry::ApplicationProxies lookUpAgain(
        const platform::appregistry::ApplicationProxies& apps,
        const std::function<bool(const platform::appregistry::ApplicationProxy&)>& keep) const;
    void record(Changes changes);
    void enumerateObserversWithBlock(const std::function<void(YARApplicationStoreObserver&)>& block);

    platform::appregistry::ApplicationWorkspace& workspace_;
    platform::SectionLock lock_;  // the observers, and the UUID with its sequence number
    std::vector<std::weak_ptr<YARApplicationStoreObserver>> observers_;
    common::Uuid lsUUID_;
    std::uint32_t lsSequenceNumber_ = 0;
    std::unique_ptr<YARWorkspaceChangeLog> changeLog_;
    std::atomic<bool> observing_ = false;
};

}  // namespace yar
