#include "daemons/KestorHelperService/KestorHelperDaemon.h"

#include <memory>

#include "common/core/Exception.h"
#include "daemons/KestorHelperService/KXHRequests.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXHelpers.h"
#include "libs/kestorinstall/KXLog.h"
#include "libs/kestorinstall/KestorHelperProtocol.h"
#include "platform/ipc/Transaction.h"
#include "platform/launch/Launch.h"
#include "platform/servicelog/ServiceLog.h"

namespace kestor::helper {

namespace {

constexpr const char* kLogName = "kestor_helper.log";

// "<process name> (pid <pid>)", as the daemon names its clients.
std::string clientNameOf(const platform::ipc::Peer& peer) {
    return KXCopyProcessNameForPid(peer.pid()) + " (pid " + std::to_string(peer.pid()) + ")";
}

bool entitled(const platform::ipc::Peer& peer) {
    const common::Value* value = peer.entitlements().value(kEntitlement);
    return value && value->isBool() && value->asBool() == true;
}

}  // namespace

KestorHelperDaemon& KestorHelperDaemon::shared() {
    static KestorHelperDaemon* const daemon = new KestorHelperDaemon();  // the process's principal
    return *daemon;
}

void KestorHelperDaemon::moveRotatedLogs(unsigned count) {
    KXGlobalConfiguration& config = KXGlobalConfiguration::sharedInstance();
    const auto helperLogs = config.helperLogDirectory();
    if (!helperLogs) return;
    for (unsigned n = 0; n <= count; ++n) {
        const std::string name = std::string(kLogName) + "." + std::to_string(n);
        const std::string from = config.logDirectory() + "/" + name, to = *helperLogs + "/" + name;
        if (auto moved = KXFileManager::defaultManager().moveItemIfExistsAtURL(from, to); !moved)
            KX_LOG(kKXLogError, "Failed to move helper log from %@ to %@ : %@", from, to, moved.error());
    }
}

void KestorHelperDaemon::openLog(unsigned count) {
    const auto helperLogs = KXGlobalConfiguration::sharedInstance().helperLogDirectory();
    const std::string path = helperLogs.value_or("") + "/" + kLogName;
    auto handle = platform::servicelog::MOLogOpen(kServiceName, kKXLogNotice);
    if (!handle) KX_LOG(kKXLogError, "Failed to set up rotating logs at path %s", path);
    if (helperLogs) platform::servicelog::MOLogEnableDiskLogging(handle, path, count, 262144);
    KXSetLogHandle(std::move(handle));
}

bool KestorHelperDaemon::start() {
    platform::ipc::ScopedTransaction starting;
    const unsigned count = KXGlobalConfiguration::sharedInstance().isInternalImageType() ? 4 : 1;
    moveRotatedLogs(count);
    openLog(count);
    KX_LOG(kKXLogDebug, "%@ built at %s %s started", kServiceName, __DATE__, __TIME__);
    auto listener = platform::launch::takeListener(kServiceName);
    if (!listener) {
        KX_LOG(kKXLogError, "Failed to take the service listener: %@", listener.error());
        return false;
    }
    listener_ = *listener;
    listener_.setConnectionHandler(platform::Queue::serial("com.tamsor.KestorHelperService.listener"), [](platform::ipc::Connection peer) {
        const auto identity = peer.peer();
        if (!identity || !entitled(*identity)) {
            KX_LOG(kKXLogError, "connection attempt from pid %d missing entitlement: %@", identity ? static_cast<int>(identity->pid()) : -1,
                   kEntitlement);
            peer.cancel();
            return;
        }
        auto service = std::make_shared<KestorHelperService>(clientNameOf(*identity));
        peer.setEventHandler([service](common::Result<platform::ipc::Message> event) {
            if (event) handleRequest(*service, *event);
        });
        peer.activate();
    });
    listener_.activate();
    return true;
}

}  // namespace kestor::helper
