#include "KMEventListener.h"

#include "KMEventListenerLog.h"
#include "libs/usageanalytics/UsageAnalytics.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceProtocol.h"

namespace kmevents {

KMEventListener::KMEventListener(std::string model, std::string osVersion)
    : appStateChangeEventListener_(std::make_unique<KMApplicationStateChangeEventListener>(std::move(model), std::move(osVersion))) {
    registerForThermalNotification();
}

void KMEventListener::registerForThermalNotification() {
    // Once per process; the handler touches no listener state. The changes run on the global
    // queue one after another, so the levels are recorded in the order they came.
    static const platform::Queue* changes = [] {
        auto* queue = new platform::Queue(platform::Queue::serialTargeting("com.tamsor.kmevents.thermal", platform::Queue::global()));
        queue->activate();
        return queue;
    }();
    static platform::device::Observation* thermal = new platform::device::Observation(platform::device::Device::shared().observeEvent(
        std::string(platform::device::protocol::event::kThermalChanged), *changes,
        [](const common::Dictionary& event) {
            auto level = event.find("Level");
            if (level == event.end() || !level->second.isNumber()) return;
            usageanalytics::KMClientPushValueForDistributionKey("com.tamsor.homlet.thermalLevels", level->second.asDouble().value_or(0));
        }));
    (void)thermal;
}

}  // namespace kmevents
