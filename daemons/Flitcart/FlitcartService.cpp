#include "daemons/Flitcart/FlitcartService.h"

#include <cstdlib>

#include "common/log/Log.h"
#include "libs/hostlink/HostLinkService.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ipc/Message.h"
#include "platform/launch/Launch.h"
#include "platform/notify/Notify.h"

namespace flitcart {
namespace {

const common::Log kLog{"com.tamsor.flitcart", "service"};

std::optional<std::vector<std::string>> stringsAt(const common::Value& body, std::string_view key) {
    const common::Array* items = body.arrayAt(key);
    if (!items) return std::nullopt;
    std::vector<std::string> out;
    for (const common::Value& item : *items)
        if (const std::string* text = item.string()) out.push_back(*text);
    return out;
}

}  // namespace

FlitcartService& FlitcartService::shared() {
    static FlitcartService* service = new FlitcartService();
    return *service;
}

int FlitcartService::start() {
    kLog.log("Flitcart is launching");
    auto listener = platform::launch::takeListener(kServiceName);
    if (!listener) {
        kLog.error("Couldn't create the listenerConnection for %s", std::string(kServiceName));
        return 1;
    }
    listener_ = std::move(*listener);
    listener_.setConnectionHandler(platform::Queue::main(), [this](platform::ipc::Connection connection) {
        connection.setTargetQueue(platform::Queue::main());
        connection.setEventHandler([this](common::Result<platform::ipc::Message> event) {
            if (event) return handle(*event);
            // A client that goes away is no error of ours; anything else ends the service.
            if (event.error().is(common::PlatformError::Invalid)) return;
            kLog.error("Recieved XPC error event: %s", event.error().description());
            std::exit(1);
        });
        connection.activate();
    });
    listener_.setErrorHandler([](const common::Error& error) {
        kLog.error("Got XPC error on listener connection: %s", error.description());
        std::exit(1);
    });
    listener_.activate();
    return 0;
}

void FlitcartService::handle(const platform::ipc::Message& message) {
    if (!message.body().isDictionary()) return;
    common::Value info;
    // A start message from brockeld brings a host, any other message a device process; a start
    // message that is not whole gets nothing.
    const int checkin = hostlink::brockel_copy_checkin_info(message, &info);
    if (checkin == hostlink::kBrockelSuccess) return handleHostSide(info);
    if (checkin == hostlink::kBrockelNotStartMessage) handleDeviceSide(message);
}

void FlitcartService::handleDeviceSide(const platform::ipc::Message& message) {
    if (!message.peer().hasEntitlement(kMoveEntitlement)) {
        kLog.error("Refused a device-side invocation from pid %d without %s", message.peer().pid(), std::string(kMoveEntitlement));
        if (auto reply = message.createReply()) {
            reply->body() = common::Value(common::Dictionary{{"Success", false}});
            std::move(*reply).send();
        }
        return;
    }
    kLog.log("Flitcart is handling device-side invocation");
    const common::Value& body = message.body();
    mover_.run(stringsAt(body, "Extensions"), stringsAt(body, "options").value_or(std::vector<std::string>{}));
    if (auto reply = message.createReply()) {
        reply->body() = common::Value(common::Dictionary{{"Success", true}});
        std::move(*reply).send();
    }
}

void FlitcartService::handleHostSide(const common::Value& checkinInfo) {
    kLog.log("Flitcart is handling host-side invocation");
    hostlink::brockel_connection* connection = nullptr;
    platform::ScopedBlockingWait blocking;
    if (hostlink::secure_brockel_checkin(&connection, &checkinInfo, nullptr) != 0 || !connection) {
        kLog.fault("Could not checkin with brockel.");
        std::exit(1);
    }
    (void)platform::notify::setState(kServiceName, 1);
    (void)platform::notify::post(kServiceName);
    mover_.run(std::nullopt, {"brockel", "powerlog"});
    (void)platform::notify::setState(kServiceName, 0);
    (void)platform::notify::post(kServiceName);
    static constexpr char kPing[] = "ping";
    (void)hostlink::brockel_send(connection, kPing, sizeof kPing);
    hostlink::brockel_disconnect(connection);
}

}  // namespace flitcart
