#pragma once
// The app registry's workspace: the record of an installed app by identifier, and observers
// told of install-lifecycle events, on the workspace's own serial queue. Simulated: the events
// are what AppRegistrySimulator.h reports, from any process of the device root, and the
// installed apps are those its finished installs left and its uninstalls did not remove.

#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "platform/appregistry/ApplicationProxy.h"
#include "platform/dispatch/Queue.h"
#include "platform/simfeed/Feed.h"

namespace platform::appregistry {

using ApplicationProxies = std::vector<ApplicationProxy>;

// The registry's observer role; every callback has a default that ignores the event.
class WorkspaceObserver {
public:
    virtual ~WorkspaceObserver() = default;
    virtual void applicationsDidInstall(const ApplicationProxies&) {}
    virtual void applicationsDidUninstall(const ApplicationProxies&) {}
    virtual void applicationInstallsDidStart(const ApplicationProxies&) {}
    virtual void applicationsDidFailToInstall(const ApplicationProxies&) {}
    virtual void applicationInstallsDidCancel(const ApplicationProxies&) {}
};

class ApplicationWorkspace {
public:
    // The process's one workspace; lives for the process.
    static ApplicationWorkspace& defaultWorkspace();

    // The observer (not owned) must stay alive until removeObserver() has returned.
    common::Result<void> addObserver(WorkspaceObserver* observer);
    // Once this returns the observer is not called again (also when called from a callback).
    void removeObserver(WorkspaceObserver* observer);

    std::optional<ApplicationProxy> applicationProxyForIdentifier(std::string_view bundleIdentifier) const;
    // Every installed app, in the order of their installs; an error when the registry cannot be read.
    common::Result<ApplicationProxies> allInstalledApplications() const;

private:
    ApplicationWorkspace() = default;
    void deliver(const common::Value& record);

    Queue queue_ = Queue::serial("com.tamsor.appregistry.workspace");
    std::recursive_mutex mutex_;  // callbacks run under it, so a removal waits for a running one
    std::vector<WorkspaceObserver*> observers_;
    simfeed::FeedWatcher watcher_;
};

}  // namespace platform::appregistry
