// The alarm plug-in's entry points: the module initializer, and the power and clock
// registrations it uses (exported for other plug-ins too).
#include <memory>

#include "Alarms.h"
#include "common/log/Log.h"
#include "platform/device/Device.h"
#include "platform/notify/Notify.h"

// C linkage keeps the names unmangled and default visibility exports them, so they can be looked
// up by plain name.
#define ALARM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const common::Log kLog{"com.tamsor.xpc.alarm", "All"};

alarms::Alarms* gAlarms = nullptr;  // made once by the initializer, lives for the process

// An add without a descriptor is ignored, as are actions other than add and remove.
void providerCallback(std::int32_t action, std::uint64_t token, const common::Value* descriptor, void*) {
    if (action == XPC_EVENT_PROVIDER_ACTION_ADD && descriptor) gAlarms->added(token, *descriptor);
    else if (action == XPC_EVENT_PROVIDER_ACTION_REMOVE) gAlarms->removed(token);
}

}  // namespace

// The handler answers a can-sleep query with the string "CancelSleep" to refuse it.
typedef common::Value (*power_handler_t)(std::uint32_t message, std::uint32_t capabilities);
typedef void (*clock_handler_t)();

// Allows one registration per process: the static Observation keeps it alive after the call
// returns, and a second call aborts. A failed registration aborts as well.
ALARM_EXPORT void power_set_handler(platform::Queue* queue, power_handler_t handler) {
    static platform::device::Observation registration;
    if (registration) {
        kLog.fault("assertion failure: \"power already registered\"");
        std::abort();
    }
    auto registered = platform::device::Device::shared().registerForSleep(
        *queue, [handler](platform::device::PowerMessage message, platform::device::PowerAnswer answer) {
            using platform::device::PowerMessage;
            switch (message) {
            case PowerMessage::CanSystemSleep: {
                common::Value verdict = handler(alarms::kMessageCanSystemSleep, 0);
                const std::string* text = verdict.string();
                // Any verdict but the exact string, including an empty value, lets the device
                // sleep.
                std::move(answer)(!(text && *text == "CancelSleep"));
                break;
            }
            case PowerMessage::SystemWillSleep:
                // The handler runs before the acknowledgement, so its work is finished before
                // sleep is agreed to; its return value has no effect here.
                handler(alarms::kMessageSystemWillSleep, 0);
                std::move(answer)(true);
                break;
            case PowerMessage::SystemHasPoweredOn: handler(alarms::kMessageSystemHasPoweredOn, 31); break;
            // The handler is not told, so wakes booked during the preceding can-sleep query stay
            // booked until a later query replaces them.
            case PowerMessage::SystemWillNotSleep: break;
            }
        });
    if (!registered) {
        kLog.fault("assertion failure: \"power registration\" %{public}@", registered.error());
        std::abort();
    }
    registration = std::move(*registered);
}

// Reports false when the power source cannot be read, the same as running on battery.
ALARM_EXPORT bool power_is_ac() {
    auto source = platform::device::Device::shared().powerSource();
    return source && source->externalConnected;
}

// Each call adds registrations to the static list and replaces none, so a second caller's handler
// runs alongside the first.
ALARM_EXPORT void clock_set_handler(platform::Queue* queue, clock_handler_t handler) {
    static std::vector<platform::notify::Registration> registrations;
    for (const char* name : {"com.tamsor.system.timezone", "com.tamsor.system.clock_set"}) {
        auto registration = platform::notify::registerHandler(name, *queue, [handler] {
            // The notice can overtake the change event the host's clocks follow; an
            // evaluation on the old time would miss an un-firing.
            if (auto read = platform::device::Device::shared().readDeviceClocks(); !read)
                kLog.error("Could not read the device's clocks: %{public}@", read.error());
            handler();
        });
        // One name failing does not stop the other from being registered.
        if (!registration) {
            kLog.fault("Could not register for %{public}s: %{public}@", name, registration.error());
            continue;
        }
        registrations.push_back(std::move(*registration));
    }
}

// Our clocks count nanoseconds directly.
ALARM_EXPORT double clock_mach_time_dilation() { return 1.0; }

// The order is fixed: Alarms needs the provider, and both handlers reach the instance through
// gAlarms, so it is assigned before they are registered.
ALARM_EXPORT void init_alarm_module(event_module*) {
    event_provider* provider = xpc_event_provider_create("com.tamsor.alarm", providerCallback, nullptr);
    gAlarms = new alarms::Alarms(provider);
    platform::Queue* queue = xpc_event_provider_get_queue(provider);
    // The handler types are plain function pointers, so these lambdas cannot capture and go
    // through the global instead. Sharing the provider's queue keeps power and clock events in
    // turn with the alarm timers.
    power_set_handler(queue, [](std::uint32_t message, std::uint32_t capabilities) {
        return gAlarms->powerMessage(message, capabilities);
    });
    clock_set_handler(queue, [] { gAlarms->evaluateAll(); });
    kLog.log("Alarm module initialized.");
}
