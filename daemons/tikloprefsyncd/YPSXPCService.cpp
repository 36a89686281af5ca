// The XPC service "com.tamsor.tikloprefsync": entitled local clients ask for syncs and backups.

#include "daemons/tikloprefsyncd/YPSLog.h"
#include "daemons/tikloprefsyncd/YPSServer.h"
#include "libs/prefsync/PreferencesSync.h"
#include "libs/prefsync/YPSServerInterface.h"

namespace tikloprefsyncd {

namespace {

std::optional<std::string> optionalText(const common::Value& value) {
    return value.string() ? std::optional<std::string>(*value.string()) : std::nullopt;
}

}  // namespace

bool YPSServer::isEntitled(const platform::ipc::Peer& peer, std::string_view selector) {
    const common::Value* entitlement = peer.entitlements().value(prefsync::kYPSClientEntitlement);
    if (entitlement && entitlement->asBool().value_or(false)) return true;
    kYPSLog.log("Refusing %{public}s from pid %d: it lacks the entitlement %{public}s", std::string(selector),
                static_cast<int>(peer.pid()), std::string(prefsync::kYPSClientEntitlement));
    return false;
}

std::shared_ptr<platform::ipc::ExportedObject> YPSServer::exportedObject() {
    std::weak_ptr<YPSServer> weak = weak_from_this();
    auto object = std::make_shared<platform::ipc::ExportedObject>(prefsync::braskServerProtocol());
    object->on(std::string(prefsync::kSynchronizeSelector),
               [weak](const platform::ipc::ProxyCall& call, common::Array arguments, common::Completion<common::Value>) {
                   auto self = weak.lock();
                   if (!self || !isEntitled(call.peer, prefsync::kSynchronizeSelector)) return;
                   auto keys = prefsync::unarchiveKeySet(arguments[1]);
                   self->synchronizeUserDefaultsDomain(std::string(arguments[0].stringOr("")), keys ? *keys : std::set<std::string>{},
                                                       optionalText(arguments[2]), optionalText(arguments[3]),
                                                       arguments[4].asBool().value_or(false));
               });
    object->on(std::string(prefsync::kBackupDomainSelector),
               [weak](const platform::ipc::ProxyCall& call, common::Array arguments, common::Completion<common::Value>) {
                   auto self = weak.lock();
                   if (!self || !isEntitled(call.peer, prefsync::kBackupDomainSelector)) return;
                   auto keys = prefsync::unarchiveKeySet(arguments[1]);
                   self->backupUserDefaultsDomain(std::string(arguments[0].stringOr("")), keys ? *keys : std::set<std::string>{},
                                                  optionalText(arguments[2]));
               });
    object->on(std::string(prefsync::kBackupFileSelector),
               [weak](const platform::ipc::ProxyCall& call, common::Array arguments, common::Completion<common::Value> reply) {
                   auto self = weak.lock();
                   if (!self || !isEntitled(call.peer, prefsync::kBackupFileSelector)) {
                       std::move(reply)(false);
                       return;
                   }
                   const std::string path = std::string(arguments[0].stringOr(""));
                   kYPSLog.log("filePath: (%{public}s); completionHandler: (%p)", path, static_cast<const void*>(&reply));
                   self->workQueue_.async([self, path, reply = std::move(reply)]() mutable {
                       std::move(reply)(self->backupFileAtPath(path) == FileBackupOutcome::Sent);
                   });
               });
    return object;
}

void YPSServer::acceptConnection(platform::ipc::Connection connection) {
    platform::ipc::ProxyConnection proxy(std::move(connection));
    kYPSLog.log("listener: (%p); connection: (%p)", static_cast<const void*>(&xpcListener_), static_cast<const void*>(&proxy));
    static const std::shared_ptr<platform::ipc::ExportedObject> object = exportedObject();  // made once per process
    proxy.setExportedObject(object);
    std::weak_ptr<YPSServer> weak = weak_from_this();
    const void* key = &proxy.connection();
    proxy.setInvalidationHandler([weak, key] {
        kYPSLog.log("Connection invalidated: (%p)", key);
        if (auto self = weak.lock())
            self->workQueue_.async([self, key] {
                std::erase_if(self->connections_, [key](const auto& held) { return &held.connection() == key; });
            });
    });
    proxy.activate();
    workQueue_.async([self = shared_from_this(), proxy]() mutable { self->connections_.push_back(std::move(proxy)); });
}

}  // namespace tikloprefsyncd
