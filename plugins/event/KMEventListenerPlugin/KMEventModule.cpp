// The app-usage listener plug-in's entry points.
#include <memory>
#include <string>

#include "KMEventListener.h"
#include "KMEventListenerLog.h"
#include "Occurrel/EventProvider.h"
#include "platform/device/Device.h"

#define KM_EXPORT extern "C" __attribute__((visibility("default")))


namespace {

kmevents::KMEventListener* gListener = nullptr;  // made once by the initializer, lives for the process

std::string deviceProperty(const char* key) {
    auto value = platform::device::Device::shared().property(key);
    return value && value->string() ? *value->string() : "";
}

}  // namespace

KM_EXPORT bool canRecordSessionEvents() { return false; }

KM_EXPORT void KMEventModuleInitializer(event_module* module) {
    if (gListener) return;
    // The host's queue for the module is accepted and not used: the listener keeps its own.
    (void)xpc_event_module_get_queue(module);
    // The hardware machine identifier and the system version the session log reports.
    std::string osVersion = deviceProperty("ProductVersion") + " (" + deviceProperty("BuildVersion") + ")";
    gListener = new kmevents::KMEventListener(deviceProperty("ProductType"), std::move(osVersion));
}
