/*
 * Ties one alert to one connection, and turns the ways it can end (a daemon event, a cancel, a
 * failed show) into a single run of the completion. show() puts the completion and the connection
 * in a State shared by the handle, the event handler and a waiting cancel reply. Whichever path
 * calls State::finish() first takes both out under the mutex, and a later call finds nothing left
 * to do. cancel() and update() copy the connection under the same mutex and return quietly once it
 * is gone.
 */
#include "platform/alerts/AlertRequest.h"

#include <mutex>

#include "platform/alerts/AlertsProtocol.h"
#include "platform/alerts/ServiceRequest.h"

namespace platform::alerts {

struct AlertRequest::State {
    explicit State(Queue q) : queue(std::move(q)) {}

    // Runs the completion once, on `queue`, and ends the connection (the daemon's copy of the
    // alert goes with it).
    void finish(common::Result<AlertResponse> result) {
        // Both are moved out under the lock but used after it is released, so neither the cancel
        // nor the queuing runs with the mutex held.
        common::Completion<AlertResponse> completion;
        ipc::Connection ended;
        {
            std::lock_guard lock(mutex);
            completion = std::move(done);
            ended = std::move(connection);
        }
        if (ended) ended.cancel();
        if (!completion) return;
        // Queued rather than called, so the completion runs on the requester's queue even when
        // show() fails on the caller's thread.
        queue.async([completion = std::move(completion), result = std::move(result)]() mutable {
            std::move(completion)(std::move(result));
        });
    }

    void handleEvent(common::Result<ipc::Message> event) {
        if (!event) {
            finish(common::Unexpected(event.error()));
            return;
        }
        const auto* kind = event->body().stringAt(protocol::kEventKey);
        // Other events are skipped and the alert goes on waiting.
        if (!kind || *kind != protocol::kResponse) return;
        if (auto error = detail::errorIn(event->body())) {
            finish(common::Unexpected(*error));
            return;
        }
        auto button = event->body().int64At(protocol::kButtonKey);
        const auto* text = event->body().stringAt(protocol::kTextKey);
        // The range is tested before the cast: 0, 1 and 2 pass, -1 and 3 are malformed. The text
        // must be present, though it may be empty.
        if (!button || *button < 0 || *button > static_cast<std::int64_t>(AlertButton::Other) || !text) {
            finish(common::fail(common::PlatformError::Malformed, "malformed alert response"));
            return;
        }
        finish(AlertResponse{static_cast<AlertButton>(*button), *text});
    }

    const Queue queue;
    std::mutex mutex;
    common::Completion<AlertResponse> done;
    ipc::Connection connection;
    std::uint64_t id = 0;
};

// Read without the mutex: show() writes the id before it hands out the handle.
std::uint64_t AlertRequest::id() const { return state_->id; }

void AlertRequest::cancel() const {
    ipc::Connection connection;
    {
        std::lock_guard lock(state_->mutex);
        connection = state_->connection;
    }
    if (!connection) return;
    common::Value request(common::Dictionary{{std::string(protocol::kRequestKey), common::Value(protocol::kCancel)},
                                             {std::string(protocol::kIdKey), common::Value::uint64(state_->id)}});
    // Replies and events share the connection's queue in order, so an answer that beat the
    // cancel has already finished the request and this finish does nothing.
    connection.sendWithReply(std::move(request), state_->queue, [state = state_](common::Result<ipc::Message>) {
        // The reply is not looked at: whether it succeeded or failed, the request ends as
        // Cancelled.
        state->finish(common::fail(common::PlatformError::Cancelled, "the requester withdrew the alert"));
    });
}

void AlertRequest::update(const Alert& alert) const {
    ipc::Connection connection;
    {
        std::lock_guard lock(state_->mutex);
        connection = state_->connection;
    }
    if (!connection) return;
    // No reply is asked for, so a refusal by the daemon does not come back to the caller.
    connection.send(common::Value(common::Dictionary{{std::string(protocol::kRequestKey), common::Value(protocol::kUpdate)},
                                                     {std::string(protocol::kIdKey), common::Value::uint64(state_->id)},
                                                     {std::string(protocol::kAlertKey), alert.toValue()}}));
}

common::Result<AlertRequest> show(const Alert& alert, Queue queue, common::Completion<AlertResponse> done) {
    auto state = std::make_shared<AlertRequest::State>(queue);
    state->done = std::move(done);
    auto connection = ipc::Connection::toService(std::string(protocol::kServiceName));
    connection.setTargetQueue(queue);
    // The handler keeps the state alive until the connection ends, which finish() makes sure of.
    connection.setEventHandler([state](common::Result<ipc::Message> event) { state->handleEvent(std::move(event)); });
    // Stored before activation, since events may call finish() from then on, and finish() must
    // find the connection to cancel it and let go of the handler that holds this state.
    state->connection = connection;
    connection.activate();
    common::Value request(common::Dictionary{{std::string(protocol::kRequestKey), common::Value(protocol::kShow)},
                                             {std::string(protocol::kAlertKey), alert.toValue()}});
    // Waits for the daemon, so show() must not be called on `queue` itself.
    auto reply = detail::sendRequest(connection, std::move(request));
    std::optional<std::uint64_t> id = reply ? reply->uint64At(protocol::kIdKey) : std::nullopt;
    if (!reply || !id) {
        common::Error error = reply ? common::Error(common::PlatformError::Malformed, "the alert daemon sent no id")
                                    : reply.error();
        state->finish(common::Unexpected(error));
        return common::Unexpected(error);
    }
    state->id = *id;
    return AlertRequest(std::move(state));
}

}  // namespace platform::alerts
