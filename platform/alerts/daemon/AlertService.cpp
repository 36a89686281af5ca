/*
 * Holds the waiting alerts of its connections and sees each from show to its end. Its work runs on
 * the queue given to the constructor, which is why the alerts and counters need no lock. accept()
 * numbers a connection, and handle() turns one message into one result and, where wanted, a reply.
 * An alert enters pending_ in show() and leaves through finish(), which tells the requester, or
 * without an event when it is cancelled or its connection ends. Timers are not disarmed; an
 * outdated one recognises itself and does nothing.
 */
#include "platform/alerts/daemon/AlertService.h"

#include "common/log/Log.h"
#include "platform/alerts/AlertsProtocol.h"

namespace platform::alerts {

namespace {

const common::Log kLog{"com.tamsor.platform.alerts", "service"};

common::Unexpected notEntitled() {
    return common::fail(common::PlatformError::NotEntitled, "answering alerts needs root or " +
                                                                std::string(protocol::kRespondEntitlement));
}

bool mayRespond(const ipc::Peer& peer) {
    return peer.uid() == 0 || peer.hasEntitlement(protocol::kRespondEntitlement);
}

common::Result<std::uint64_t> idIn(const common::Value& body) {
    auto id = body.uint64At(protocol::kIdKey);
    if (!id) return common::fail(common::PlatformError::Malformed, "the request names no alert");
    return *id;
}

}  // namespace

AlertService::AlertService(Queue queue) : queue_(queue), checker_(std::move(queue)) {}

void AlertService::serve(ipc::Listener listener) {
    checker_.assertCurrent();
    listener_ = std::move(listener);
    // This handler, those of the connections and the timers hold a plain `this`, so the service
    // must outlive them.
    listener_.setConnectionHandler(queue_, [this](ipc::Connection connection) { accept(std::move(connection)); });
    listener_.activate();
}

void AlertService::accept(ipc::Connection connection) {
    checker_.assertCurrent();
    // Numbers count up and are not reused, so a new connection cannot inherit an ended one's
    // alerts. update() and cancel() compare them to tell whose alert it is.
    const ConnectionNumber number = nextConnection_++;
    connection.setTargetQueue(queue_);
    connection.setEventHandler([this, number](common::Result<ipc::Message> event) {
        if (event) handle(number, *event);
        else dropAlertsOf(number);
    });
    connection.activate();
}

void AlertService::handle(ConnectionNumber number, const ipc::Message& message) {
    checker_.assertCurrent();
    const auto* request = message.body().stringAt(protocol::kRequestKey);
    // The result that stands when a request is named but matches none of the branches below.
    common::Result<common::Value> result = common::fail(common::PlatformError::Unsupported, "unknown request");
    if (!request) result = common::fail(common::PlatformError::Malformed, "no request named");
    else if (*request == protocol::kShow) result = show(number, message);
    else if (*request == protocol::kCancel) result = cancel(number, message.body());
    else if (*request == protocol::kUpdate) result = update(number, message.body());
    else if (*request == protocol::kList) result = list(message.peer());
    else if (*request == protocol::kAnswer) result = answer(message.peer(), message.body());
    auto reply = message.createReply();
    // A message sent without asking for a reply, such as the requester's Update, ends here; what
    // it changed stays changed.
    if (!reply) return;
    reply->body() = result ? std::move(*result)
                           : common::Value(common::Dictionary{{std::string(protocol::kErrorKey), result.error().toValue()}});
    std::move(*reply).send();
}

common::Result<common::Value> AlertService::show(ConnectionNumber number, const ipc::Message& message) {
    const auto* encoded = message.find(protocol::kAlertKey);
    if (!encoded) return common::fail(common::PlatformError::Malformed, "no alert given");
    auto alert = TRY(Alert::fromValue(*encoded));
    // Taken only after the alert has decoded, so a refused one uses up no id. Ids rise, so order
    // by id is also order of age.
    const std::uint64_t id = nextId_++;
    kLog.info("alert %llu from pid %d: %@", id, message.peer().pid(), alert.header);
    // The connection is kept with the alert so that finish() can reach the requester later.
    auto [placed, added] = pending_.emplace(id, Pending{std::move(alert), message.connection(), number, message.peer().pid()});
    startTimeout(id, placed->second);
    return common::Value(common::Dictionary{{std::string(protocol::kIdKey), common::Value::uint64(id)}});
}

void AlertService::startTimeout(std::uint64_t id, Pending& pending) {
    // Marks the contents now on show, even when they have no time-out, so that timers for earlier
    // contents go stale. Say an alert is marked 5 with a 20 ms time-out and an update marks it 6
    // after 10 ms: the first timer wakes with 5, finds 6 and returns, and only the second can end
    // the alert.
    const std::uint64_t contents = pending.shownAs = nextContents_++;
    // Zero or less starts no timer, and the alert waits until something else ends it.
    if (pending.alert.timeout.count() <= 0) return;
    queue_.after(pending.alert.timeout, [this, id, contents] {
        auto found = pending_.find(id);
        if (found == pending_.end() || found->second.shownAs != contents) return;
        kLog.info("alert %llu timed out", id);
        finish(id, common::fail(common::PlatformError::Timeout, "nobody answered the alert in time"));
    });
}

common::Result<common::Value> AlertService::update(ConnectionNumber number, const common::Value& body) {
    const std::uint64_t id = TRY(idIn(body));
    const auto* encoded = body.find(protocol::kAlertKey);
    if (!encoded) return common::fail(common::PlatformError::Malformed, "no alert given");
    auto alert = TRY(Alert::fromValue(*encoded));
    auto found = pending_.find(id);
    // As with cancel: another requester's alert, or one already gone, is left as it is.
    if (found != pending_.end() && found->second.connection == number) {
        kLog.info("alert %llu updated by its requester: %@", id, alert.header);
        // Only the contents change: id, connection and pid stay, so the alert keeps its place and
        // its owner.
        found->second.alert = std::move(alert);
        startTimeout(id, found->second);
    }
    // The same empty reply whether or not anything changed, so a peer cannot use it to find out
    // which ids exist.
    return common::Value(common::Dictionary{});
}

common::Result<common::Value> AlertService::cancel(ConnectionNumber number, const common::Value& body) {
    const std::uint64_t id = TRY(idIn(body));
    auto found = pending_.find(id);
    // Another requester's alert is as good as absent: no peer learns of, or ends, others' alerts.
    // An alert already answered or timed out is absent too, and cancelling it is no fault.
    if (found != pending_.end() && found->second.connection == number) {
        kLog.info("alert %llu withdrawn by its requester", id);
        // No event is sent: the requester finishes on the reply to its cancel.
        pending_.erase(found);
    }
    return common::Value(common::Dictionary{});
}

common::Result<common::Value> AlertService::list(const ipc::Peer& peer) const {
    if (!mayRespond(peer)) return notEntitled();
    common::Array alerts;
    for (const auto& [id, pending] : pending_) {
        alerts.push_back(common::Dictionary{{std::string(protocol::kIdKey), common::Value::uint64(id)},
                                            {std::string(protocol::kPidKey), common::Value(static_cast<std::int64_t>(pending.pid))},
                                            {std::string(protocol::kAlertKey), pending.alert.toValue()}});
    }
    return common::Value(common::Dictionary{{std::string(protocol::kAlertsKey), common::Value(std::move(alerts))}});
}

common::Result<common::Value> AlertService::answer(const ipc::Peer& peer, const common::Value& body) {
    // Checked before the id is looked up, so a peer without the right learns nothing about which
    // alerts wait.
    if (!mayRespond(peer)) return notEntitled();
    const std::uint64_t id = TRY(idIn(body));
    auto button = body.int64At(protocol::kButtonKey);
    const auto* text = body.stringAt(protocol::kTextKey);
    auto found = pending_.find(id);
    if (found == pending_.end()) return common::fail(common::PlatformError::NotFound, "no such alert waits");
    const Alert& alert = found->second.alert;
    // The range comes first so that only a declared button is cast. With default and alternate
    // buttons only, 3 fails the range, while 2 passes it and is refused by hasButton().
    if (!button || *button < 0 || *button > static_cast<std::int64_t>(AlertButton::Other) ||
        !alert.hasButton(static_cast<AlertButton>(*button))) {
        return common::fail(common::PlatformError::Malformed, "the alert has no such button");
    }
    // The text must be present even when empty; one that is not empty needs a text field to belong
    // to.
    if (!text || (!alert.textField && !text->empty())) {
        return common::fail(common::PlatformError::Malformed, "the alert has no text field");
    }
    // Names the button but not the text, which may come from a secure field.
    kLog.info("alert %llu answered with the %{public}s button", id, buttonName(static_cast<AlertButton>(*button)));
    finish(id, AlertResponse{static_cast<AlertButton>(*button), *text});
    return common::Value(common::Dictionary{});
}

// Sends the requester its one event and forgets the alert. An id no longer waiting is ignored, so
// whichever of answer and time-out comes second sends nothing.
void AlertService::finish(std::uint64_t id, common::Result<AlertResponse> outcome) {
    checker_.assertCurrent();
    auto found = pending_.find(id);
    if (found == pending_.end()) return;
    common::Value event(common::Dictionary{{std::string(protocol::kEventKey), common::Value(protocol::kResponse)},
                                           {std::string(protocol::kIdKey), common::Value::uint64(id)}});
    if (outcome) {
        event.set(std::string(protocol::kButtonKey), static_cast<std::int64_t>(outcome->button));
        event.set(std::string(protocol::kTextKey), std::move(outcome->text));
    } else {
        event.set(std::string(protocol::kErrorKey), outcome.error().toValue());
    }
    // Sent before the erase, because the connection lives in the entry being removed.
    found->second.requester.send(std::move(event));
    pending_.erase(found);
}

// Removes whatever the ended connection had shown, without events, as nobody is left to receive
// them. Timers still running for these alerts find no entry and return.
void AlertService::dropAlertsOf(ConnectionNumber number) {
    checker_.assertCurrent();
    std::erase_if(pending_, [number](const auto& entry) { return entry.second.connection == number; });
}

}  // namespace platform::alerts
