#pragma once
// The framework's cache of which system apps are installed (faces that need one are offered
// only while it is). prewarm() loads it from the app registry and compares it with what the
// last process that prewarmed recorded in the framework's cache folder: a difference posts
// kSystemAppStateChangedWhileDaemonNotRunningNotification on the default notification centre.
// From then on every install or removal of a system app posts kSystemAppStateChangedNotification
// there. Thread-safe.

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/appregistry/ApplicationWorkspace.h"

namespace platform::clockface {

class SystemAppStateCache final : public appregistry::WorkspaceObserver {
public:
    static SystemAppStateCache& shared();

    void prewarm();
    bool isInstalled(std::string_view bundleIdentifier) const;

private:
    SystemAppStateCache() = default;
    void applicationsDidInstall(const appregistry::ApplicationProxies& proxies) override;
    void applicationsDidUninstall(const appregistry::ApplicationProxies& proxies) override;
    void changed(const appregistry::ApplicationProxies& proxies, bool installed);
    std::set<std::string> load() const;
    void record(const std::set<std::string>& apps) const;

    mutable std::mutex mutex_;
    mutable bool loaded_ = false;
    bool observing_ = false;
    mutable std::set<std::string> installed_;
};

}  // namespace platform::clockface
