// The plug-in's entry: the module initializer, the stream's provider callbacks and the module
// context that ties the provider to the job manager.

#include "BackgroundTaskAgentJobManager.h"
#include "DeviceConditionSources.h"
#include "JobWindowLog.h"
#include "Occurrel/EventProvider.h"
#include "common/prefs/Preferences.h"
#include "platform/device/Device.h"

#define ZAD_EXPORT extern "C" __attribute__((visibility("default")))

ZAD_EXPORT const char* const kZADIgnoreRequestsKey = "ignoreRequests";

namespace {

constexpr const char* kStreamName = "com.tamsor.backgroundtaskagent";

// Made once by the initializer; lives for the process.
struct ModuleContext {
    event_provider* provider = nullptr;
    std::unique_ptr<jobwindow::BackgroundTaskAgentJobManager> manager;
};

void emptyUserEventCallback(std::int32_t, std::uint64_t, const common::Value*, void*) {}

void userEventCallback(std::int32_t action, std::uint64_t token, const common::Value* descriptor, void* context) {
    auto* module = static_cast<ModuleContext*>(context);
    if (action == XPC_EVENT_PROVIDER_ACTION_REMOVE) {
        jobwindow::logNotice("userEventCallback: Remove Event - token = %llu", static_cast<unsigned long long>(token));
        if (module->manager) module->manager->cancelJobWithToken(token);
        return;
    }
    if (action != XPC_EVENT_PROVIDER_ACTION_ADD) return;
    const common::Value request = descriptor ? *descriptor : common::Value();
    jobwindow::logNotice("userEventCallback: Add Event - token = %llu, jobRequest = %@", static_cast<unsigned long long>(token),
                         request);
    if (!request.isDictionary()) {
        jobwindow::logError("userEventCallback: jobRequest is not a dictionary: %@", request);
        return;
    }
    if (module->manager) module->manager->newJob(descriptor, token);
}

bool ignoresRequests() {
    auto prefs = common::prefs::Preferences::forDomain(kZADPluginIdentifier, common::prefs::User::Mobile);
    if (!prefs) return false;
    auto value = prefs->copyValue(kZADIgnoreRequestsKey);
    return value && value->asBool().value_or(false);
}

}  // namespace

ZAD_EXPORT void zadInstall(event_module*) {
    auto* module = new ModuleContext;
    const bool ignore = ignoresRequests();
    jobwindow::initializeLogging();
    module->provider = xpc_event_provider_create(kStreamName, ignore ? emptyUserEventCallback : userEventCallback, module);
    if (ignore) jobwindow::logNotice("zadInstall: registered emptyUserEventCallback");
    if (!module->provider) {
        jobwindow::logError("zadInstall: %{public}s failed to register for launch events", kStreamName);
        return;
    }
    jobwindow::logNotice("zadInstall: BkgdTaskAgent-Plugin Loaded");
    event_provider* provider = module->provider;
    jobwindow::JobStream stream{
        .fire = [provider](std::uint64_t token, const common::Value& event) {
            (void)xpc_event_provider_token_fire(provider, token, &event);
        },
        .eventName = [provider](std::uint64_t token) -> std::optional<std::string> {
            std::string name;
            if (!xpc_event_provider_token_copy_event_name(provider, token, &name)) return std::nullopt;
            return name;
        },
    };
    platform::Queue queue = *xpc_event_provider_get_queue(provider);
    // The manager lives on the provider's queue; no subscription arrives before the host
    // activates the stream, after every initializer has returned.
    queue.sync([&] {
        module->manager = jobwindow::BackgroundTaskAgentJobManager::create(
            std::move(stream), queue, jobwindow::makeDeviceConditionSources(platform::device::Device::connect()),
            platform::device::Device::shared());
    });
    if (module->manager) jobwindow::logNotice("Initialized Job Manager!");
}
