#pragma once
// The app-usage listener: follows every app's process state (the shell's application-state
// monitor) and install lifecycle (the app registry's workspace), keeps one KMBundleSession per
// app version, and hands the apps used since the last collection to the daily report tool when
// it asks. Sessions of the version in use are kept by bundle identifier (active), the others
// (installs in progress, failed or cancelled, uninstalled apps, replaced versions) by version
// key (versioned); a session moves between the two.
//
// All session work runs on the serial session queue; the monitor and workspace callbacks run
// on their own threads and only read their arguments there. Outside input (state changes,
// registry records) is checked before use.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KMBundleSession.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/notify/Notify.h"
#include "platform/shell/ApplicationStateMonitor.h"

namespace kmevents {

class KMApplicationStateChangeEventListener final : public platform::appregistry::WorkspaceObserver {
public:
    using Sessions = std::map<std::string, std::shared_ptr<KMBundleSession>>;

    // `model` is the hardware machine identifier; `osVersion` the system's version string.
    KMApplicationStateChangeEventListener(std::string model, std::string osVersion);
    // Stops the monitor, the workspace observation and the notifications, then lets queued
    // session work finish.
    ~KMApplicationStateChangeEventListener() override;
    KMApplicationStateChangeEventListener(const KMApplicationStateChangeEventListener&) = delete;
    KMApplicationStateChangeEventListener& operator=(const KMApplicationStateChangeEventListener&) = delete;

    // A state-change dictionary of the application-state monitor (any thread).
    void applicationStateChanged(const common::Value& change);
    // An install-lifecycle event of an app at wall-clock seconds `at` (any thread).
    void addProxy(const platform::appregistry::ApplicationProxy& proxy, std::uint32_t event, std::uint32_t at);

    void applicationsDidInstall(const platform::appregistry::ApplicationProxies& proxies) override;
    void applicationsDidUninstall(const platform::appregistry::ApplicationProxies& proxies) override;
    void applicationInstallsDidStart(const platform::appregistry::ApplicationProxies& proxies) override;
    void applicationsDidFailToInstall(const platform::appregistry::ApplicationProxies& proxies) override;
    void applicationInstallsDidCancel(const platform::appregistry::ApplicationProxies& proxies) override;

    const platform::Queue& sessionQueue() const { return sessionQueue_; }

    // On the session queue.
    // Sends the apps active since the last collection to the daily report tool, then drops
    // the sessions without events.
    void gatherActivatedInfo();
    void dumpSessions() const;
    // The session log: a report of the beta sessions in memory, or of those a previous run
    // left in the session logs.
    void writeSessionLog();
    void writePreviousSessionLog();
    const Sessions& activeBundles() const;
    const Sessions& versedBundles() const;

private:
    void writeSessionLogUsingBundles(std::vector<Sessions*> list, bool previousRun);
    void simulateCrash(const std::string& message) const;

    platform::Queue sessionQueue_ = platform::Queue::serial("com.tamsor.KMSessionSync", platform::QualityOfService::Utility);
    platform::QueueChecker checker_{sessionQueue_};
    const std::string model_;
    const std::string osVersion_;
    Sessions activeBundles_;
    Sessions versedBundles_;
    platform::shell::ApplicationStateMonitor appStateMonitor_;
    bool observingWorkspace_ = false;
    std::vector<platform::notify::Registration> registrations_;
};

}  // namespace kmevents
