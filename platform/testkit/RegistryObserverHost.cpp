/*
 * Drives the observer host program as a child process. start() and restart() both go through
 * launch(), which starts the program and takes its first output line as the verdict on whether the
 * bundle loaded. The bundle path and entitlements are kept so that a restart repeats the same
 * start.
 */
#include "platform/testkit/RegistryObserverHost.h"

#include "common/fs/DeviceRoot.h"
#include "platform/testkit/LineProcess.h"

namespace platform::testkit {

common::Result<std::unique_ptr<RegistryObserverHost>> RegistryObserverHost::start(std::string bundleDevicePath,
                                                                                 common::Dictionary entitlements) {
    std::unique_ptr<RegistryObserverHost> host(new RegistryObserverHost(std::move(bundleDevicePath), std::move(entitlements)));
    TRY(host->launch());
    return host;
}

RegistryObserverHost::RegistryObserverHost(std::string bundle, common::Dictionary entitlements)
    : bundle_(std::move(bundle)), entitlements_(std::move(entitlements)) {}

// Defined here because the header only declares LineProcess, and destroying the unique_ptr needs
// the complete type.
RegistryObserverHost::~RegistryObserverHost() = default;

pid_t RegistryObserverHost::pid() const { return process_ ? process_->pid() : -1; }

std::filesystem::path RegistryObserverHost::logPath() const { return common::fs::hostPath("/registry-observer-host.log"); }

common::Result<void> RegistryObserverHost::restart() {
    // The old process is let go before the new one starts, so two hosts never share the log and
    // preferences. If launch() then fails, pid() answers -1.
    process_.reset();
    return launch();
}

common::Result<void> RegistryObserverHost::launch() {
    process_ = LineProcess::spawn({WRIST_REGISTRY_OBSERVER_HOST, bundle_, logPath().string()}, entitlements_);
    if (!process_) return common::fail(common::PlatformError::Invalid, "cannot start the registry-observer host");
    const auto line = process_->readLine();
    // A failing host prints "error <why>", which goes into the message below; no line at all
    // becomes "no answer".
    if (!line || !line->starts_with("ready ")) {
        process_.reset();
        return common::fail(common::PlatformError::Invalid,
                            "the registry-observer host did not load " + bundle_ + ": " + line.value_or("no answer"));
    }
    return {};
}

common::Result<common::prefs::Preferences> RegistryObserverHost::preferences() {
    return common::prefs::Preferences::forDomain(kRegistryObserverHostDomain, common::prefs::User::Mobile);
}

}  // namespace platform::testkit
