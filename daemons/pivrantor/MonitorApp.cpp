#include "daemons/pivrantor/MonitorApp.h"

#include "platform/migration/MigrationLog.h"
#include "platform/notify/Notify.h"

namespace pivrantor {

using namespace platform::migration;
using platform::systemapps::AlternateSystemApp;

namespace {
constexpr std::string_view kMonitorAppCaller = "MonitorApp";
// The app may not listen yet when the request first goes out; it is repeated at this pace
// until the app ends or the deadline passes.
constexpr auto kTerminateRepeat = std::chrono::seconds(1);
}  // namespace

void MonitorApp::activate() {
    platform::Queue::main().sync([&] {
        monitorApp_ = AlternateSystemApp::create(std::string(kMonitorAppBundleIdentifier), weak_from_this(),
                                                 platform::Queue::main());
        monitorApp_->activate();
    });
}

void MonitorApp::terminate() {
    const auto deadline = std::chrono::steady_clock::now() + kTerminateDeadline;
    const auto remaining = [&] {
        return std::max(platform::Duration::zero(),
                        std::chrono::duration_cast<platform::Duration>(deadline - std::chrono::steady_clock::now()));
    };
    (void)launchSemaphore_.waitFor(remaining());
    for (;;) {
        (void)platform::notify::post(kMonitorTerminateNotification);
        if (terminateSemaphore_.waitFor(std::min<platform::Duration>(remaining(), kTerminateRepeat))) break;
        if (remaining() == platform::Duration::zero()) break;
    }
    platform::Queue::main().sync([&] {
        if (!monitorApp_) return;
        monitorApp_->setDelegate({});
        monitorApp_->terminate();
        monitorApp_.reset();
    });
}

void MonitorApp::alternateSystemAppDidLaunch(AlternateSystemApp&) {
    migrationLog(kMonitorAppCaller, kLogLevelError, "Monitor launched");
    launchSemaphore_.signal();
}

void MonitorApp::alternateSystemAppDidExitWithStatus(AlternateSystemApp&, int status) {
    migrationLog(kMonitorAppCaller, kLogLevelError, "Monitor exited with status %d.", status);
    terminateSemaphore_.signal();
}

void MonitorApp::alternateSystemAppDidTerminateWithSignal(AlternateSystemApp&, int signal) {
    migrationLog(kMonitorAppCaller, kLogLevelError, "Monitor terminated with signal %d.", signal);
    terminateSemaphore_.signal();
}

void MonitorApp::alternateSystemAppDidFailToLaunch(AlternateSystemApp& app, const common::Error& error) {
    migrationLog(kMonitorAppCaller, kLogLevelError, "MigrationMonitor app %{public}s failed to launch with error %{public}@.",
                 app.bundleIdentifier(), error);
    launchSemaphore_.signal();
    terminateSemaphore_.signal();
}

}  // namespace pivrantor
