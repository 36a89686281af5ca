// The motion-activity plug-in's module entry: one dispatcher per host process.
#include "MotionEventDispatcher.h"
#include "Occurrel/EventProvider.h"
#include "common/log/Log.h"
#include "platform/device/Device.h"

namespace {

const common::Log kMotionEventDispatcherModuleLog{"com.tamsor.MotionEventDispatcher", "default"};

MotionEventDispatcher* gDispatcher = nullptr;  // made once, lives for the process

}  // namespace

extern "C" __attribute__((visibility("default"))) void MotionEventDispatcherInit(event_module* module) {
    if (gDispatcher) {
        kMotionEventDispatcherModuleLog.log("MotionEventDispatcher: Already initialized");
        return;
    }
    platform::Queue queue = *xpc_event_module_get_queue(module);
    auto dispatcher = std::make_unique<MotionEventDispatcher>(platform::device::Device::shared());
    if (!dispatcher->startListeningWithDispatchQueue(std::move(queue))) return;
    gDispatcher = dispatcher.release();
    kMotionEventDispatcherModuleLog.log("MotionEventDispatcher: Initialized successfully");
}
