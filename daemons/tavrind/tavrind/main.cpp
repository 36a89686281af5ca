// tavrind: the configuration-profile daemon. Started on demand by the launch service when a
// client looks up one of its two service names or one of its event streams fires; it runs until
// the launch service ends it, or asks for a clean exit after a system language change or a
// shutdown request.

#include "daemons/tavrind/tavrind/TGProfileServiceServer.h"
#include "daemons/tavrind/tavrind/TGProfileServicer.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"
#include "platform/ipc/Transaction.h"
#include "platform/launch/Launch.h"
#include "platform/notify/Notify.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/ProfileStateHandler.h"
#include "platform/profiles/TavrindProtocol.h"

namespace {

namespace profiles = platform::profiles;
using profiles::kServiceLog;

}  // namespace

int main() {
    platform::firehose::logToSystemLog();
    kServiceLog.notice("Service starting...");
    // Waits on servers and accounts end with the device's clocks, which tests move ahead.
    if (auto followed = platform::device::Device::shared().followDeviceClocks(); !followed)
        kServiceLog.error("Cannot follow the device's clocks: %@", followed.error());
    auto languageChanged = platform::notify::registerHandler(profiles::kLanguageChangedNotification,
                                                             platform::Queue::serial("TGProfileServiceServer language queue"), [] {
                                                                 kServiceLog.notice("System language changed");
                                                                 platform::ipc::exitWhenClean();
                                                             });
    if (!languageChanged) kServiceLog.error("Could not observe language changes: %@", languageChanged.error());
    profiles::addProfileSettingsStateHandler();
    profiles::addProfileRestrictionsStateHandler();

    tavrind::TGProfileServiceServer::sharedServer().start();

    const platform::Queue listenerQueue = platform::Queue::serial("TGProfileServiceServer listener queue");
    tavrind::TGProfileServiceDelegate delegate(listenerQueue);
    std::vector<platform::ipc::Listener> listeners;
    for (std::string_view name : {profiles::kProfileServiceName, profiles::kProfileServicePublicName}) {
        auto listener = platform::launch::takeListener(name);
        if (!listener) {
            kServiceLog.error("Could not take the listener of %{public}s: %@", name, listener.error());
            continue;
        }
        listener->setConnectionHandler(listenerQueue, [&delegate](platform::ipc::Connection c) { delegate.accept(std::move(c)); });
        listeners.push_back(*listener);
    }
    for (const auto& listener : listeners) listener.activate();
    platform::RunLoop::main().run();
    return 0;
}
