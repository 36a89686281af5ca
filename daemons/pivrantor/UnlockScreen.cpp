#include "daemons/pivrantor/UnlockScreen.h"

#include "platform/device/Device.h"
#include "platform/migration/MigrationLog.h"

namespace pivrantor {

using namespace platform::migration;
using platform::systemapps::AlternateSystemApp;

namespace {
constexpr std::string_view kUnlockScreenCaller = "MigratorAlternateAppDelegate";

bool deviceUnlockedSinceBoot() {
    auto state = platform::device::Device::shared().lockState();
    return state && state->unlockedSinceBoot;
}
}  // namespace

bool UnlockScreen::bringUpAndWaitUntilUnlocked() {
    auto delegate = std::make_shared<UnlockScreen>();
    std::shared_ptr<AlternateSystemApp> app;
    platform::Queue::main().sync([&] {
        app = AlternateSystemApp::create(std::string(kUnlockScreenBundleIdentifier), delegate, platform::Queue::main());
        app->activate();
    });
    delegate->sema_.wait();
    platform::Queue::main().sync([&] {
        app->terminate();
        app->setDelegate({});
        app.reset();
    });
    return delegate->unlocked_;
}

void UnlockScreen::alternateSystemAppDidLaunch(AlternateSystemApp&) {
    failedLaunches_ = 0;
    migrationLog(kUnlockScreenCaller, kLogLevelDebug, "Unlock screen launched successfully.");
}

void UnlockScreen::alternateSystemAppDidExitWithStatus(AlternateSystemApp& app, int status) {
    if (status != 0) {
        migrationLog(kUnlockScreenCaller, kLogLevelError, "Unlock screen exited with code %d. Bringing it up again.", status);
        return app.activate();
    }
    if (deviceUnlockedSinceBoot()) return finish(true);
    migrationLog(kUnlockScreenCaller, kLogLevelError, "Unlock screen exited with code 0, but we're still not unlocked! Bringing it up again.");
    app.activate();
}

void UnlockScreen::alternateSystemAppDidTerminateWithSignal(AlternateSystemApp& app, int signal) {
    migrationLog(kUnlockScreenCaller, kLogLevelError, "Unlock screen terminated with signal %d. Bringing it up again.", signal);
    app.activate();
}

void UnlockScreen::alternateSystemAppDidFailToLaunch(AlternateSystemApp& app, const common::Error& error) {
    migrationLog(kUnlockScreenCaller, kLogLevelError, "Unlock screen app %{public}s failed to launch with error %{public}@",
                 app.bundleIdentifier(), error);
    if (++failedLaunches_ >= kMaximumLaunchAttempts) {
        migrationLog(kUnlockScreenCaller, kLogLevelError, "Giving up on the unlock screen after %d failed launches", failedLaunches_);
        return finish(false);
    }
    const auto delay = kFirstRelaunchDelay * (1 << (failedLaunches_ - 1));
    std::weak_ptr<AlternateSystemApp> weak = app.shared_from_this();
    platform::Queue::main().after(delay, [weak] {
        if (auto app = weak.lock()) app->activate();
    });
}

void UnlockScreen::finish(bool unlocked) {
    unlocked_ = unlocked;
    sema_.signal();
}

}  // namespace pivrantor
