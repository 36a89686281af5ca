// The pass plug-in's module entry: one provider and the one monitor that serves it.
#include "ExpressTransitMonitor.h"
#include "platform/device/Device.h"

namespace {

tiklotollet::ExpressTransitMonitor* gMonitor = nullptr;  // made once by the entry, lives for the process

void providerCallback(std::int32_t action, std::uint64_t token, const common::Value* descriptor, void*) {
    gMonitor->eventsChanged(action, token, descriptor);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void initTikloTolletEventPlugin(event_module*) {
    event_provider* provider =
        xpc_event_provider_create(tiklotollet::ExpressTransitMonitor::kStream, providerCallback, nullptr);
    gMonitor = new tiklotollet::ExpressTransitMonitor(provider, platform::device::Device::shared());
}
