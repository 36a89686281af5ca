/*
 * Carries selector-based calls over a message connection in both directions. An outgoing call is
 * packed by callMessage, sent, and its reply unpacked by answerOf. An incoming message goes
 * through handleEvent to serve, which checks it against the exported interface, runs the matching
 * handler and sends back a result or an error. Both directions share one ProxyState, held by the
 * ProxyConnection, its remote proxies and the connection's event handler. Set the exported object
 * before activate(), since a call that finds none is refused.
 */
#include "platform/ipc/ProxyConnection.h"

#include <mutex>

namespace platform::ipc {

using common::Error;
using common::PlatformError;
using common::Result;
using common::Value;

namespace {
constexpr std::string_view kSelectorKey = "proxy.selector";
constexpr std::string_view kArgumentsKey = "proxy.arguments";
constexpr std::string_view kResultKey = "proxy.result";
constexpr std::string_view kErrorKey = "proxy.error";
}  // namespace

// The mutex guards exported, remote, interrupted and invalidated, which the setters may change
// while events arrive. The connection is assigned once, in the ProxyConnection constructor, and is
// read without the lock.
struct ProxyState {
    Connection connection;
    std::mutex mutex;
    std::shared_ptr<const ExportedObject> exported;
    std::optional<ProxyInterface> remote;
    common::RepeatingCallback<void()> interrupted;
    common::OnceCallback<void()> invalidated;

    void handleEvent(Result<Message> event);
    void serve(Message message);
};

ExportedObject& ExportedObject::on(std::string selector, ProxyMethodHandler handler) {
    handlers_.emplace_back(std::move(selector), std::move(handler));
    return *this;
}

const ProxyMethodHandler* ExportedObject::handler(std::string_view selector) const {
    // The first match wins, so a second handler added under the same selector is not reached. The
    // returned pointer refers into the vector and may dangle after a later on() makes it grow.
    for (const auto& [s, h] : handlers_)
        if (s == selector) return &h;
    return nullptr;
}

void ProxyState::handleEvent(Result<Message> event) {
    if (event) {
        serve(std::move(*event));
        return;
    }
    std::unique_lock lock(mutex);
    if (event.error().is(PlatformError::Interrupted)) {
        // Copied, not moved, because interruptions can recur. It runs after the unlock so that it
        // may call a setter, which takes this same non-recursive mutex.
        auto handler = interrupted;
        lock.unlock();
        if (handler) handler();
    } else if (event.error().is(PlatformError::Invalid)) {
        // Moved out and cleared under the lock, so a second Invalid event finds nothing to run.
        auto handler = std::move(invalidated);
        invalidated = nullptr;
        lock.unlock();
        if (handler) std::move(handler)();
    }
}

namespace {

// Sets one of the two keys that answerOf looks for at the other end. Sending consumes the reply,
// so call this once per Reply.
void answer(Reply& reply, Result<Value> result) {
    if (result)
        reply.body().set(std::string(kResultKey), std::move(*result));
    else
        reply.body().set(std::string(kErrorKey), result.error().toValue());
    std::move(reply).send();
}

}  // namespace

void ProxyState::serve(Message message) {
    // Without a reply, the refusals below go unreported and the handler gets a completion that
    // does nothing.
    std::optional<Reply> reply = message.createReply();
    std::shared_ptr<const ExportedObject> object;
    {
        std::lock_guard lock(mutex);
        // This local reference keeps the object alive, along with the method and handler pointers
        // taken from it below, if setExportedObject swaps it during the call.
        object = exported;
    }
    const std::string* selector = message.body().stringAt(kSelectorKey);
    Value* argumentsValue = message.body().find(kArgumentsKey);
    common::Array* arguments = argumentsValue ? argumentsValue->array() : nullptr;
    if (!object || !selector || !arguments) {
        if (reply) answer(*reply, common::fail(PlatformError::Unsupported, "no object answers this call"));
        return;
    }
    // Checking before the handler lookup lets a handler rely on the declared count and kinds of
    // its arguments. A declared selector that was not given to on() passes the check and is
    // answered with Unsupported.
    auto method = object->interface().check(*selector, *arguments);
    const ProxyMethodHandler* handler = method ? object->handler(*selector) : nullptr;
    if (!handler) {
        if (reply)
            answer(*reply, method ? common::fail(PlatformError::Unsupported, "no handler for " + *selector)
                                  : common::fail(method.error()));
        return;
    }
    ProxyCall call{message.connection(), message.peer()};
    // The arguments move to the handler: the message is done with them.
    if ((*method)->style == CallStyle::OneWay || !reply) {
        reply.reset();
        (*handler)(call, std::move(*arguments), [](Result<Value>) {});
        return;
    }
    // The completion may run later on any queue; the reply goes with it.
    (*handler)(call, std::move(*arguments), [r = std::make_shared<Reply>(std::move(*reply))](Result<Value> result) {
        answer(*r, std::move(result));
    });
}

namespace {

Value callMessage(std::string selector, common::Array arguments) {
    // Both keys in their order into room for two: no lookup finds a place, nothing grows.
    static_assert(kArgumentsKey < kSelectorKey);
    common::Dictionary message;
    message.reserve(2);
    message.try_emplace(std::string(kArgumentsKey), std::move(arguments));
    message.try_emplace(std::string(kSelectorKey), std::move(selector));
    return Value(std::move(message));
}

// Tries the outcomes in order: a failed transport, the peer's error, the result, then Malformed
// for a reply with neither key. An error value that cannot be decoded still counts as a failure.
Result<Value> answerOf(Result<Message> reply) {
    if (!reply) return common::fail(reply.error());
    if (const Value* error = reply->find(kErrorKey))
        return common::fail(Error::fromValue(*error).value_or(Error(PlatformError::Malformed, "bad error from the peer")));
    if (Value* result = reply->body().find(kResultKey)) return std::move(*result);
    return common::fail(PlatformError::Malformed, "reply without a result");
}

}  // namespace

// The remote interface is consulted here just for the call style; the receiver checks the
// arguments. A selector it lacks, or no interface at all, takes the reply path, so the peer's
// refusal can reach onError.
void RemoteProxy::call(std::string selector, common::Array arguments, ReplyCallback reply, ErrorCallback onError) const {
    const Connection& connection = state_->connection;
    const ProxyMethod* method = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->remote) method = state_->remote->method(selector);
    }
    if (method && method->style == CallStyle::OneWay) {
        connection.send(callMessage(std::move(selector), std::move(arguments)));
        return;
    }
    connection.sendWithReply(callMessage(std::move(selector), std::move(arguments)), connection.queue(),
                             [reply = std::move(reply), onError = std::move(onError)](Result<Message> r) mutable {
                                 auto answer = answerOf(std::move(r));
                                 if (answer)
                                     std::move(reply)(std::move(*answer));
                                 else
                                     std::move(onError)(std::move(answer).error());
                             });
}

// Waits in the calling thread and does not look at the declared style. A one-way method called
// this way is still sent as a call expecting a reply, which serve at the other end drops unsent.
Result<Value> RemoteProxy::callSync(std::string selector, common::Array arguments) const {
    return answerOf(state_->connection.sendWithReplySync(callMessage(std::move(selector), std::move(arguments))));
}

ProxyConnection::ProxyConnection(Connection connection) : state_(std::make_shared<ProxyState>()) {
    state_->connection = std::move(connection);
    // The connection owns its handler until it is invalid; the state it captures holds only
    // a handle to the connection, which the final event releases.
    state_->connection.setEventHandler([state = state_](Result<Message> event) { state->handleEvent(std::move(event)); });
}

void ProxyConnection::setExportedObject(std::shared_ptr<const ExportedObject> object) const {
    std::lock_guard lock(state_->mutex);
    state_->exported = std::move(object);
}

void ProxyConnection::setRemoteInterface(ProxyInterface interface) const {
    std::lock_guard lock(state_->mutex);
    state_->remote = std::move(interface);
}

void ProxyConnection::setInterruptionHandler(common::RepeatingCallback<void()> handler) const {
    std::lock_guard lock(state_->mutex);
    state_->interrupted = std::move(handler);
}

void ProxyConnection::setInvalidationHandler(common::OnceCallback<void()> handler) const {
    std::lock_guard lock(state_->mutex);
    state_->invalidated = std::move(handler);
}

void ProxyConnection::activate() const { state_->connection.activate(); }
void ProxyConnection::invalidate() const { state_->connection.cancel(); }
// The proxy shares the state, so it stays usable after this ProxyConnection is destroyed and sees
// a remote interface set later.
RemoteProxy ProxyConnection::remoteProxy() const { return RemoteProxy(state_); }
const Connection& ProxyConnection::connection() const { return state_->connection; }

}  // namespace platform::ipc
