/*
 * Wraps one connection to the companion service: requests go out as dictionaries with their name
 * added, and incoming messages reach the handler only when they carry an event name.
 */
#include "platform/bluetooth/RadioConnection.h"

#include "platform/companion/CompanionProtocol.h"

namespace platform::bluetooth {

namespace link = companion::protocol;

RadioConnection::RadioConnection(std::string_view label, EventHandler handler)
    : connection_(ipc::Connection::toService(std::string(link::kServiceName))) {
    // Events get a serial queue of their own, so they keep their order and still run while a
    // caller is blocked in request(). Queue and handler are set before activate(), so no message
    // can precede them.
    connection_.setTargetQueue(Queue::serial(std::string("com.tamsor.bluetooth.") + std::string(label)));
    connection_.setEventHandler([handler = std::move(handler)](common::Result<ipc::Message> message) {
        if (!message) return;
        if (const std::string* event = message->body().stringAt(link::kEventKey)) handler(*event, message->body());
    });
    connection_.activate();
}

RadioConnection::~RadioConnection() { connection_.cancel(); }

common::Result<common::Value> RadioConnection::request(std::string_view name, common::Dictionary fields) const {
    fields[std::string(link::kRequestKey)] = std::string(name);
    TRY_ASSIGN(auto reply, connection_.sendWithReplySync(common::Value(std::move(fields))));
    // An error entry makes the whole reply a failure, even when it cannot be decoded.
    if (const auto* error = reply.body().find(link::kErrorKey)) {
        if (auto decoded = common::Error::fromValue(*error)) return common::Unexpected(std::move(*decoded));
        return common::fail(common::PlatformError::Malformed, "the radio answered a malformed error");
    }
    return reply.body();
}

}  // namespace platform::bluetooth
