/*
 * Keeps one connection to the launcher's event service and turns its messages into handler calls.
 * setHandler() records the handler, then sends the launcher a request for the stream; onEvent()
 * wraps each launch message in a LaunchEvent and passes it to the queue given with that stream's
 * handler. Callers' threads and the connection's queue share the handler map, so mutex_ guards it,
 * and onEvent() replays it after an interruption.
 */
#include "platform/events/JobEventClient.h"

#include "platform/events/EventsProtocol.h"

namespace platform::events::detail {

namespace p = protocol;

JobEventClient& JobEventClient::shared() {
    static JobEventClient* const instance = new JobEventClient();
    return *instance;
}

JobEventClient::JobEventClient() : connection_(ipc::Connection::toService(std::string(p::kServiceName))) {
    connection_.setTargetQueue(Queue::serial("com.tamsor.platform.events.job"));
    // The client lives for the process, so the handler may hold it by reference.
    connection_.setEventHandler([this](common::Result<ipc::Message> event) { onEvent(std::move(event)); });
    connection_.activate();
}

common::Result<common::Value> JobEventClient::request(std::string_view request, common::Dictionary arguments) {
    arguments[std::string(p::kRequestKey)] = std::string(request);
    auto reply = connection_.sendWithReplySync(common::Value(std::move(arguments)));
    if (!reply) return common::fail(reply.error().context("asking the launcher's event streams"));
    if (auto error = reply->body().int64At(p::kErrorKey))
        return common::fail(std::string(common::kPosixErrorDomain), *error, "the launcher refused");
    return std::move(reply->body());
}

common::Result<void> JobEventClient::setHandler(std::string stream, Queue queue, EventStreamHandler handler) {
    {
        // Stored before the request, because held events can arrive ahead of the answer and would
        // find no handler. The lock ends with this block: kept across the waits below, it would
        // block onEvent() on the connection's queue, and sync() would never return.
        std::lock_guard lock(mutex_);
        handlers_[stream] = Handler{std::move(queue), std::move(handler)};
    }
    TRY(request(p::kSetHandler, {{std::string(p::kStreamKey), std::move(stream)}}));
    // The launcher sends the events it held before its answer; once the connection's queue has
    // passed them on they wait on the handler's queue, ahead of whatever the caller does next.
    connection_.queue().sync([] {});
    return {};
}

void JobEventClient::onEvent(common::Result<ipc::Message> event) {
    if (!event) {
        // Only an interruption calls for setting the handlers again. The resends below await no
        // answer.
        if (!event.error().is(common::PlatformError::Interrupted)) return;
        std::lock_guard lock(mutex_);
        for (const auto& [stream, handler] : handlers_)
            connection_.send(common::Value(common::Dictionary{{std::string(p::kRequestKey), std::string(p::kSetHandler)},
                                                              {std::string(p::kStreamKey), stream}}));
        return;
    }
    const common::Value& body = event->body();
    const std::string* kind = body.stringAt(p::kEventKey);
    const std::string* stream = body.stringAt(p::kStreamKey);
    const common::Value* payload = body.find(p::kPayloadKey);
    if (!kind || *kind != p::kLaunchEvent || !stream || !payload) return;
    LaunchEvent launchEvent(*payload, body.uint64At(p::kDeliveryIdKey).value_or(0),
                            body.boolAt(p::kWantsReplyKey).value_or(false), connection_);
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(*stream);
    if (it == handlers_.end()) return;  // dropping the event replies empty
    // The handler runs outside the lock and from its own copy, so a later setHandler() for the
    // stream does not change events already queued.
    it->second.queue.async([handler = it->second.handler, launchEvent] { handler(launchEvent); });
}

}  // namespace platform::events::detail
