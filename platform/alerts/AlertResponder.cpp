/*
 * Lists and answers waiting alerts, with one blocking round trip to the daemon per call.
 * requestOnce() opens a connection, sends one dictionary and closes it again; no state is kept
 * between calls, so an alert that was listed may be gone by the time its id is answered.
 */
#include "platform/alerts/AlertResponder.h"

#include "platform/alerts/AlertsProtocol.h"
#include "platform/alerts/ServiceRequest.h"

namespace platform::alerts {

namespace {

common::Result<common::Value> requestOnce(common::Value body) {
    auto connection = ipc::Connection::toService(std::string(protocol::kServiceName));
    connection.activate();
    auto reply = detail::sendRequest(connection, std::move(body));
    // Reached on failure as well as success, so the connection does not outlast the call.
    connection.cancel();
    return reply;
}

}  // namespace

common::Result<std::vector<PendingAlert>> listPendingAlerts() {
    auto reply = TRY(requestOnce(common::Dictionary{{std::string(protocol::kRequestKey), common::Value(protocol::kList)}}));
    const auto* alerts = reply.arrayAt(protocol::kAlertsKey);
    if (!alerts) return common::fail(common::PlatformError::Malformed, "the alert daemon sent no list");
    std::vector<PendingAlert> pending;
    // One bad entry fails the whole call, so the caller gets a complete list or an error, not a
    // shortened list.
    for (const auto& entry : *alerts) {
        auto id = entry.uint64At(protocol::kIdKey);
        auto pid = entry.int64At(protocol::kPidKey);
        const auto* alert = entry.find(protocol::kAlertKey);
        if (!id || !pid || !alert) return common::fail(common::PlatformError::Malformed, "malformed pending alert");
        auto decoded = TRY(Alert::fromValue(*alert));
        pending.push_back(PendingAlert{*id, static_cast<pid_t>(*pid), std::move(decoded)});
    }
    return pending;
}

// Nothing is checked here: the daemon tests the button and text against the alert it holds, and
// TRY passes its refusal on.
common::Result<void> answerAlert(std::uint64_t id, AlertButton button, std::string text) {
    TRY(requestOnce(common::Dictionary{{std::string(protocol::kRequestKey), common::Value(protocol::kAnswer)},
                                       {std::string(protocol::kIdKey), common::Value::uint64(id)},
                                       {std::string(protocol::kButtonKey), common::Value(static_cast<std::int64_t>(button))},
                                       {std::string(protocol::kTextKey), common::Value(std::move(text))}}));
    return {};
}

}  // namespace platform::alerts
