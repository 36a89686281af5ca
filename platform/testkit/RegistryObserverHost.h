#pragma once
// The host of app-registry observer bundles, as tests meet it: a process of its own
// (wrist-registry-observer-host) that loads a bundle from the device root, creates its
// principal class once, runs the main loop and keeps its standard preferences in
// kRegistryObserverHostDomain (the mobile user's). Its log, every level, goes to logPath()
// ("<root>/registry-observer-host.log", kept across restarts). Ending the object kills the process, so a
// failing test leaves none behind; restart() ends it and starts a new one.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/prefs/Preferences.h"
#include "common/value/Value.h"

namespace platform::testkit {

class LineProcess;

inline constexpr std::string_view kRegistryObserverHostDomain = "com.tamsor.appregistryobserverhost";

class RegistryObserverHost {
public:
    // Started once the bundle's principal class exists; `entitlements` are the process's.
    static common::Result<std::unique_ptr<RegistryObserverHost>> start(std::string bundleDevicePath,
                                                                      common::Dictionary entitlements = {});
    ~RegistryObserverHost();
    RegistryObserverHost(const RegistryObserverHost&) = delete;
    RegistryObserverHost& operator=(const RegistryObserverHost&) = delete;

    pid_t pid() const;
    std::filesystem::path logPath() const;
    common::Result<void> restart();
    // The host's standard preferences.
    static common::Result<common::prefs::Preferences> preferences();

private:
    RegistryObserverHost(std::string bundle, common::Dictionary entitlements);
    common::Result<void> launch();

    std::string bundle_;
    common::Dictionary entitlements_;
    std::unique_ptr<LineProcess> process_;
};

}  // namespace platform::testkit
