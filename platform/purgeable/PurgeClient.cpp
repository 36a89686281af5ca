/*
 * Passes one question and one answer between a process that registered under a name and whoever
 * asks it. The registering process serves the listener of its launch job, and a peer's message
 * reaches answerClientAsk, which replies with the stored info or with what the callback returns.
 * The asking functions build a body and hand it to askClient, which opens a connection for that
 * single exchange. Both sides have to agree on the key strings below.
 */
#include "platform/purgeable/PurgeClient.h"

#include <memory>

#include "platform/ipc/Connection.h"
#include "platform/launch/Launch.h"

namespace platform::purgeable {

namespace {

constexpr const char* kClientAskKey = "ask";
constexpr const char* kClientAskRequest = "request";
constexpr const char* kClientAskInfo = "info";
// The same word as kClientAskRequest, but here a key of the body: a purge request travels as
// {"ask": "request", "request": {...}}.
constexpr const char* kClientRequestKey = "request";
constexpr const char* kClientAnswerKey = "answer";

struct Client {
    common::Dictionary info;
    RequestCallback callback;
};

// An ask that is neither known word still gets a reply, just without the answer key, and askClient
// reports that as Malformed instead of waiting on.
void answerClientAsk(const std::shared_ptr<const Client>& client, const common::Result<ipc::Message>& event) {
    if (!event) return;
    const common::Value& body = event->body();
    auto reply = event->createReply();
    // With no reply to fill, the callback is not run at all.
    if (!reply) return;
    const std::string* ask = body.stringAt(kClientAskKey);
    if (ask && *ask == kClientAskInfo) {
        reply->body().set(kClientAnswerKey, common::Value(client->info));
    } else if (ask && *ask == kClientAskRequest) {
        const common::Dictionary* request = body.dictionaryAt(kClientRequestKey);
        // A request that came without its dictionary reaches the callback as an empty one.
        reply->body().set(kClientAnswerKey, common::Value(client->callback(request ? *request : common::Dictionary{})));
    }
    std::move(*reply).send();
}

common::Result<common::Dictionary> askClient(std::string_view name, common::Value body) {
    auto connection = ipc::Connection::toService(std::string(name));
    // Connection events are ignored because the outcome is taken from the synchronous reply below.
    connection.setEventHandler([](common::Result<ipc::Message>) {});
    connection.activate();
    auto reply = connection.sendWithReplySync(std::move(body));
    // Cancelled before the reply is looked at, so the failing paths drop the connection too.
    connection.cancel();
    if (!reply) return common::fail(reply.error().context("asking " + std::string(name)));
    const common::Dictionary* answer = reply->body().dictionaryAt(kClientAnswerKey);
    if (!answer) return common::fail(common::Error(common::PlatformError::Malformed, "no answer from " + std::string(name)));
    return *answer;
}

}  // namespace

common::Result<ClientRegistration> registerClient(std::string_view name, common::Dictionary info, RequestCallback callback) {
    // A failure to get the listener is returned to the caller; nothing is bound in its place.
    TRY_ASSIGN(auto listener, launch::takeListener(name));
    auto client = std::make_shared<const Client>(Client{std::move(info), std::move(callback)});
    const Queue queue = Queue::serial("com.tamsor.sarnex.client");
    listener.setConnectionHandler(queue, [client, queue](ipc::Connection peer) {
        // Peers share the listener's serial queue, so requests from two connections cannot run the
        // callback at the same time.
        peer.setTargetQueue(queue);
        peer.setEventHandler([client](common::Result<ipc::Message> event) { answerClientAsk(client, event); });
        peer.activate();
    });
    listener.activate();
    ClientRegistration registration;
    registration.listener_ = std::move(listener);
    return registration;
}

common::Result<common::Dictionary> sendClientRequest(std::string_view name, const common::Dictionary& request) {
    common::Value body{common::Dictionary{}};
    body.set(kClientAskKey, common::Value(kClientAskRequest));
    body.set(kClientRequestKey, common::Value(request));
    return askClient(name, std::move(body));
}

common::Dictionary purgeRequest(int urgency) {
    common::Dictionary operation{{kPurgeUrgencyKey, common::Value::int64(urgency)}};
    common::Dictionary operations{{kPurgeOperation, common::Value(std::move(operation))}};
    return {{kOperationsKey, common::Value(std::move(operations))}};
}

common::Result<common::Dictionary> clientInfo(std::string_view name) {
    common::Value body{common::Dictionary{}};
    body.set(kClientAskKey, common::Value(kClientAskInfo));
    return askClient(name, std::move(body));
}

}  // namespace platform::purgeable
