#include "daemons/kestord/KXVPNPlugins.h"

#include <memory>

#include "libs/kestorinstall/KXLog.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/netconfig/VPNSessions.h"

namespace kestor {

void KXUnloadVPNPlugin(const std::optional<std::string>& identifier) {
    if (!identifier) {
        KX_LOG(kKXLogError, "Failed to convert VPN bundle ID %@ to string", common::Value());
        return;
    }
    KX_LOG(kKXLogNotice, "Asking networking stack to unload VPN plugin with identifier %s", *identifier);
    auto unloaded = std::make_shared<platform::Semaphore>(0);
    platform::netconfig::stopVPNPluginSessions(*identifier, [unloaded] { unloaded->signal(); });
    unloaded->wait();
    KX_LOG(kKXLogNotice, "Plugin %s was unloaded", *identifier);
}

}  // namespace kestor
