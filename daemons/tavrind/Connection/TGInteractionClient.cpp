/*
 * Turns messages to the client process into blocking calls for the daemon. An asking call creates
 * an exchange, which starts its time-out, sends one message and sleeps on the exchange's
 * semaphore. The reply, error and time-out callbacks share that exchange and race to claim it, and
 * the winner wakes the caller. User input can take several round trips on one exchange, with the
 * delegate checking each preflight answer before the next reply is awaited. Status and
 * next-profile notices use no exchange and only log their errors.
 */
#include "daemons/tavrind/Connection/TGInteractionClient.h"

#include <atomic>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/TavrindProtocol.h"

namespace tavrind {

namespace profiles = platform::profiles;
using common::Array;
using common::Error;
using common::Value;
using profiles::kGeneralLog;

// The first of the final reply, a connection error and the time-out ends the wait; only the
// final reply writes the holders, before it signals, so the waiting call reads them alone.
struct InteractionExchange {
    platform::Semaphore done;
    // Set by the first `claim()` and not cleared again, so one exchange serves one request and
    // `done` is signalled once.
    std::atomic<bool> finished{false};
    Array responses;
    bool flag = false;
    std::optional<std::string> passcode;
    // Filled only from a warnings reply; connection errors are logged and do not end up here.
    std::optional<Error> error;
    // The preflight check of a user-input request: called, and let go when the request returns,
    // only on `delegateQueue`, so a late reply never reaches a delegate that is gone.
    TGInteractionClientDelegate* delegate = nullptr;
    // Set only for user-input requests. It has to be serial: clearing `delegate` on it then cannot
    // overlap a running check.
    platform::Queue delegateQueue;

    // True for the one caller that may write the holders and signal.
    bool claim() { return !finished.exchange(true); }
    // Ends the wait without touching the holders, so the caller reads their defaults: no
    // responses, a false flag, no passcode and no error.
    void end() {
        if (claim()) done.signal();
    }
    void wait() { done.wait(); }
};

namespace {

// An exchange whose time-out runs from now, before anything is sent.
std::shared_ptr<InteractionExchange> startExchange(platform::Duration timeout) {
    // The timer shares ownership, so the exchange outlives a call that was answered early. After
    // an answer in 2 seconds to a 900-second request, the timer still fires later, finds the
    // exchange claimed and does nothing.
    auto exchange = std::make_shared<InteractionExchange>();
    platform::Queue::global().after(timeout, [exchange] { exchange->end(); });
    return exchange;
}

}  // namespace

namespace {

// The reply's values in the client interface's order.
const Value& valueAt(const Value& reply, std::size_t index) {
    // Static because a reference is returned. A reply that is no array or is too short reads as
    // null, which callers turn into their defaults. Otherwise the reference points into `reply`
    // and is good only as long as that lives.
    static const Value kNull;
    const Array* values = reply.array();
    return values && index < values->size() ? (*values)[index] : kNull;
}

// Logs a connection error of `what` and ends the wait.
platform::ipc::RemoteProxy::ErrorCallback endOnError(const char* what, std::shared_ptr<InteractionExchange> exchange) {
    // `what` is kept as a bare pointer until the callback runs, so pass a string literal.
    return [what, exchange](Error error) {
        kGeneralLog.error("%{public}@ error. Error: %@", std::string(what), error.description());
        exchange->end();
    };
}

platform::ipc::RemoteProxy::ErrorCallback logOnError(const char* what) {
    return [what](Error error) { kGeneralLog.error("%{public}@ error. Error: %@", std::string(what), error.description()); };
}

}  // namespace

std::shared_ptr<TGInteractionClient> TGInteractionClient::initWithXPCClientConnection(platform::ipc::ProxyConnection connection) {
    // The constructor is private, which rules out `make_shared`. The object must be owned by a
    // `shared_ptr`, or `weak_from_this()` in the user-input calls yields nothing and replies are
    // dropped.
    return std::shared_ptr<TGInteractionClient>(new TGInteractionClient(std::move(connection)));
}

bool TGInteractionClient::requestUserInput(const Array& requests, TGInteractionClientDelegate* delegate, Array& outResult) {
    kGeneralLog.debug("requestUserInput:delegate:outResult:");
    auto exchange = startExchange(kUserInputTimeout);
    exchange->delegate = delegate;
    exchange->delegateQueue = platform::Queue::serial("com.tamsor.tavrin.interaction.delegate");
    // The pending reply does not keep the client alive. If the client is gone when it arrives, the
    // reply is dropped and the time-out ends the exchange.
    std::weak_ptr<TGInteractionClient> weak = weak_from_this();
    xpcConnection_.remoteProxy().call(
        std::string(profiles::kDidRequestUserInput), {Value(requests)},
        [weak, exchange](Value reply) {
            if (auto self = weak.lock()) self->receivedUserInput(std::move(reply), exchange);
        },
        endOnError("Request user input", exchange));
    exchange->wait();
    // Waits out a check still running; none starts after this.
    exchange->delegateQueue.sync([&] { exchange->delegate = nullptr; });
    outResult = exchange->responses;
    return true;
}

void TGInteractionClient::receivedUserInput(Value reply, const std::shared_ptr<InteractionExchange>& exchange) {
    // The reply holds the responses, the preflight flag and the payload index, in that order. A
    // missing flag reads as false and so makes the answer final. `responses` points into `reply`,
    // which therefore must not be moved from here.
    const Array* responses = valueAt(reply, 0).array();
    const bool preflight = valueAt(reply, 1).asBool().value_or(false);
    if (!preflight) {
        // Claiming comes before writing: an answer that arrives after the time-out must not change
        // `responses` while the waiting call copies them.
        if (!exchange->claim()) return;
        if (responses) exchange->responses.insert(exchange->responses.end(), responses->begin(), responses->end());
        exchange->done.signal();
        return;
    }
    // The user is still typing: the delegate checks this pass and the answer goes back; the
    // exchange ends only with a final answer, an error or the time-out.
    if (exchange->finished) return;
    std::optional<Error> checkError;
    // The state is tested again on the queue, because the request may have returned since the test
    // above. If the delegate is gone or was null, `checkError` stays empty and that is what goes
    // back.
    exchange->delegateQueue.sync([&] {
        if (!exchange->delegate || exchange->finished) return;
        const auto index = static_cast<std::uint32_t>(valueAt(reply, 2).asInt64().value_or(0));
        exchange->delegate->interactionClient(*this, responses ? *responses : Array{}, index, checkError);
    });
    // The answer to this message comes back into this same method, which forms the loop. Two
    // preflight passes and a final answer make three replies on one exchange, all within the
    // single 900-second time-out, as no pass restarts it.
    std::weak_ptr<TGInteractionClient> weak = weak_from_this();
    xpcConnection_.remoteProxy().call(
        std::string(profiles::kDidFinishPreflight), {profiles::encodeOptionalError(checkError)},
        [weak, exchange](Value next) {
            if (auto self = weak.lock()) self->receivedUserInput(std::move(next), exchange);
        },
        endOnError("Finish preflight", exchange));
}

bool TGInteractionClient::showUserWarnings(const Array& warnings, bool& outResult) {
    kGeneralLog.debug("showUserWarnings:outResult:");
    auto exchange = startExchange(kWarningsTimeout);
    xpcConnection_.remoteProxy().call(
        std::string(profiles::kDidRequestShowUserWarnings), {Value(warnings)},
        [exchange](Value reply) {
            if (!exchange->claim()) return;
            exchange->flag = valueAt(reply, 0).asBool().value_or(false);
            exchange->error = profiles::decodeOptionalError(valueAt(reply, 1));
            exchange->done.signal();
        },
        endOnError("Show user warnings", exchange));
    exchange->wait();
    // Only an error inside the reply gives false. After a time-out or a connection error the call
    // returns true with `outResult` false, meaning do not continue.
    if (exchange->error) return false;
    outResult = exchange->flag;
    return true;
}

bool TGInteractionClient::requestCurrentPasscode(std::string* outPasscode) {
    kGeneralLog.debug("requestCurrentPasscodeOutPasscode:");
    auto exchange = startExchange(kPasscodeTimeout);
    xpcConnection_.remoteProxy().call(
        std::string(profiles::kDidRequestCurrentPasscode), {},
        [exchange](Value reply) {
            if (!exchange->claim()) return;
            exchange->flag = valueAt(reply, 0).asBool().value_or(false);
            if (const std::string* passcode = valueAt(reply, 1).string()) exchange->passcode = *passcode;
            exchange->done.signal();
        },
        endOnError("Request current passcode", exchange));
    exchange->wait();
    // `outPasscode` may be null when only the flag matters. A successful reply without a passcode
    // string yields an empty string.
    if (exchange->flag && outPasscode) *outPasscode = exchange->passcode.value_or("");
    return exchange->flag;
}

bool TGInteractionClient::didFinishInstallationWithIdentifier(const std::optional<std::string>& identifier, const std::optional<Error>& error) {
    kGeneralLog.debug("didFinishInstallationWithIdentifier:error:");
    auto exchange = startExchange(kFinishedTimeout);
    // The content of the reply is ignored; its arrival merely ends the short wait early.
    xpcConnection_.remoteProxy().call(
        std::string(profiles::kDidFinishInstallation), {identifier ? Value(*identifier) : Value(), profiles::encodeOptionalError(error)},
        [exchange](Value) { exchange->end(); }, endOnError("Did finish installation", exchange));
    exchange->wait();
    return true;
}

bool TGInteractionClient::didUpdateStatus(std::optional<std::string> status) {
    kGeneralLog.debug("didUpdateStatus:");
    // Stores the explicit status even when it is empty, and not the default shown in its place.
    // `setDefaultStatus` relies on this to tell whether a new default should be displayed.
    lastStatus_ = status;
    const std::optional<std::string> shown = status ? status : defaultStatus_;
    xpcConnection_.remoteProxy().call(
        std::string(profiles::kDidUpdateStatus), {shown ? Value(*shown) : Value()},
        [](Value reply) {
            if (auto error = profiles::decodeOptionalError(valueAt(reply, 0)))
                kGeneralLog.error("Did update status error. Error: %@", error->description());
        },
        logOnError("Did update status"));
    return true;
}

bool TGInteractionClient::didBeginInstallingNextProfileData(const common::Bytes& data) {
    kGeneralLog.debug("didBeginInstallingNextProfileData:");
    xpcConnection_.remoteProxy().call(
        std::string(profiles::kDidBeginInstallingNextProfileData), {Value(data)},
        [](Value reply) {
            if (auto error = profiles::decodeOptionalError(valueAt(reply, 0)))
                kGeneralLog.error("Did begin installating next profile error. Error: %@", error->description());
        },
        logOnError("Did begin installating next profile"));
    return true;
}

void TGInteractionClient::setDefaultStatus(std::optional<std::string> status) {
    kGeneralLog.debug("setDefaultStatus:");
    defaultStatus_ = std::move(status);
    // Passing no status makes `didUpdateStatus` pick the default, so `defaultStatus_` has to be
    // assigned first. `lastStatus_` stays empty, and a later default is sent out as well.
    if (!lastStatus_) didUpdateStatus(std::nullopt);
}

}  // namespace tavrind
