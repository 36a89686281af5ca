#include "daemons/spirrowctl/MediaSyncAgentLauncher.h"

#include <unistd.h>

#include "common/core/Time.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Queue.h"
#include "platform/mediasync/DeviceService.h"
#include "platform/mediasync/HomeScreenWait.h"
#include "platform/mediasync/MediaSyncLog.h"
#include "platform/runtime/UncaughtException.h"

namespace spirrowctl {

namespace {

namespace sync = platform::mediasync;

const common::Log& mediaSyncLog() { return sync::logCategory(sync::kLogCategoryDefault); }

// The property's value, or null when the device does not answer.
common::Value deviceProperty(const char* key) {
    auto value = platform::device::Device::shared().property(key);
    return value ? std::move(*value) : common::Value();
}

}  // namespace

MediaSyncAgentLauncher& MediaSyncAgentLauncher::shared() {
    static MediaSyncAgentLauncher launcher;
    return launcher;
}

void MediaSyncAgentLauncher::start() {
    mediaSyncLog().notice("SPIRROWCTL starting up. PID:%d, deviceModel=%{public}@, buildVersion=%{public}@", ::getpid(),
                          deviceProperty("HWModelStr"), deviceProperty("BuildVersion"));
    platform::runtime::setUncaughtExceptionHandler([](const std::string& exception, const std::vector<std::string>& symbols) {
        common::Array stack(symbols.begin(), symbols.end());
        mediaSyncLog().fault("Uncaught exception in SPIRROWCTL, crashing: %{public}@, %{public}@", common::Value(exception),
                             common::Value(std::move(stack)));
    });

    sync::DeviceService& service = sync::DeviceService::sharedInstance();
    startup_.beginTransaction();
    sync::Session::setSessionHost(true);
    platform::Queue::global().async([this, &service] {
        const common::Date started = common::now();
        sync::waitForHomeScreen(started, sync::kHomeScreenWaitSeconds);
        mediaSyncLog().notice("---Waited for HQ: %.1fs---", common::now().seconds - started.seconds);
        service.run();
        startup_.endTransaction();
    });
}

void MediaSyncAgentLauncher::shutDown() {
    mediaSyncLog().notice("SPIRROWCTL shutting down, PID:%d", ::getpid());
    sync::DeviceService::sharedInstance().stop();
}

}  // namespace spirrowctl
