/*
 * Ties an event's transaction and reply to the lifetime of one shared State: creating it begins
 * the transaction, and destroying it sends the reply if one is wanted, then ends the transaction.
 */
#include "platform/events/LaunchEvent.h"

#include "platform/events/EventsProtocol.h"
#include "platform/events/LaunchEvents.h"
#include "platform/ipc/Transaction.h"

namespace platform::events {

namespace p = protocol;

LaunchEvent::LaunchEvent(common::Value payload, std::uint64_t deliveryId, bool wantsReply, ipc::Connection connection)
    : state_(std::make_shared<State>()) {
    state_->payload = std::move(payload);
    state_->deliveryId = deliveryId;
    state_->wantsReply = wantsReply;
    state_->connection = std::move(connection);
}

std::string LaunchEvent::name() const {
    const std::string* name = state_->payload.stringAt(kEventNameKey);
    return name ? *name : std::string();
}

LaunchEvent::State::State() { ipc::beginTransaction(); }

LaunchEvent::State::~State() {
    // Ended after the reply is on its way, so the idle answer never comes between.
    if (wantsReply) sendReply();
    ipc::endTransaction();
}

// Moves the reply out, so it can run just once, from the destructor. The delivery id tells the
// launcher which event is being answered.
void LaunchEvent::State::sendReply() {
    common::Dictionary handled{{std::string(p::kRequestKey), std::string(p::kHandled)},
                               {std::string(p::kDeliveryIdKey), common::Value::uint64(deliveryId)},
                               {std::string(p::kReplyKey), std::move(reply)}};
    connection.send(common::Value(std::move(handled)));
}

}  // namespace platform::events
