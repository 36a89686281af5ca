#include "daemons/tiklosystemsettingsd/YSSConnectionHandler.h"

#include <algorithm>

#include "daemons/tiklosystemsettingsd/YSSLog.h"

namespace tiklosystemsettingsd {

namespace {

using platform::ipc::ArgumentKind;
using platform::ipc::CallStyle;

bool grantsRadiosWrite(const common::Value* entitlement) {
    if (!entitlement) return false;
    if (auto flag = entitlement->asFlag()) return *flag;  // a number whose bool value is true
    if (const std::string* text = entitlement->string()) return *text == kRadiosPreferencesFile;
    if (const common::Array* list = entitlement->array())
        return std::any_of(list->begin(), list->end(), [](const common::Value& v) { return v.stringOr("") == kRadiosPreferencesFile; });
    return false;
}

}  // namespace

const platform::ipc::ProxyInterface& braskServerProtocol() {
    static const platform::ipc::ProxyInterface interface("YSSBraskServerProtocol",
                                                         {{std::string(kEnableAirplaneModeSelector), {{ArgumentKind::Bool}}, CallStyle::WithReply}});
    return interface;
}

std::shared_ptr<YSSConnectionHandler> YSSConnectionHandler::initWithConnection(platform::ipc::Connection connection,
                                                                               std::weak_ptr<YSSConnectionHandlerDelegate> delegate) {
    std::shared_ptr<YSSConnectionHandler> handler(new YSSConnectionHandler(std::move(connection), std::move(delegate)));
    std::weak_ptr<YSSConnectionHandler> weak = handler;
    auto object = std::make_shared<platform::ipc::ExportedObject>(braskServerProtocol());
    object->on(std::string(kEnableAirplaneModeSelector),
               [weak](const platform::ipc::ProxyCall& call, common::Array arguments, common::Completion<common::Value> reply) {
                   auto self = weak.lock();
                   if (!self) return;
                   self->enableAirplaneMode(call.peer, arguments[0].asBool().value_or(false),
                                            [reply = std::move(reply)](std::optional<common::Error> error) mutable {
                                                std::move(reply)(error ? error->toValue() : common::Value());
                                            });
               });
    handler->connection_.setExportedObject(object);
    handler->connection_.setInvalidationHandler([weak] {
        if (auto self = weak.lock())
            if (auto server = self->delegate_.lock()) server->connectionHandlerLostConnection(self.get());
    });
    handler->connection_.activate();
    return handler;
}

YSSConnectionHandler::YSSConnectionHandler(platform::ipc::Connection connection, std::weak_ptr<YSSConnectionHandlerDelegate> delegate)
    : connection_(std::move(connection)), delegate_(std::move(delegate)) {}

void YSSConnectionHandler::enableAirplaneMode(const platform::ipc::Peer& peer, bool enabled,
                                              common::OnceCallback<void(std::optional<common::Error>)> completion) {
    if (!grantsRadiosWrite(peer.entitlements().value(kSCPreferencesWriteAccessEntitlement))) {
        if (completion) std::move(completion)(common::Error(std::string(kYSSErrorDomain), 1));
        return;
    }
    if (auto server = delegate_.lock()) server->enableAirplaneMode(enabled, std::move(completion));
}

bool YSSConnectionHandler::hasTikloSystemSettingsEntitlementKey(const platform::ipc::Peer& peer, std::string_view key) const {
    const common::Value* entitlement = peer.entitlements().value(kSystemSettingsEntitlement);
    if (const common::Array* list = entitlement ? entitlement->array() : nullptr)
        if (std::any_of(list->begin(), list->end(), [&](const common::Value& v) { return v.stringOr("") == key; })) return true;
    kYSSLog.log("Entitlement check for connection (%p) failed; Expecting: (%{public}s/%{public}s)",
                static_cast<const void*>(this), std::string(kSystemSettingsEntitlement), std::string(key));
    return false;
}

}  // namespace tiklosystemsettingsd
