#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"

#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"
#include "daemons/tavrind/tavrind/TGProfileHandler.h"
#include "platform/accounts/AccountValidation.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"

namespace tavrind {

namespace profiles = platform::profiles;

namespace payload {

const common::Value* entry(const profiles::Payload& payload, std::string_view key) {
    auto it = payload.content.find(key);
    return it == payload.content.end() ? nullptr : &it->second;
}

std::optional<std::string> string(const profiles::Payload& payload, std::string_view key) {
    const common::Value* v = entry(payload, key);
    if (!v || !v->string()) return std::nullopt;
    return *v->string();
}

// A profile's author may write a flag as a bool or as a number.
std::optional<bool> boolean(const profiles::Payload& payload, std::string_view key) {
    const common::Value* v = entry(payload, key);
    return v ? v->asFlag() : std::nullopt;
}

std::optional<std::int64_t> integer(const profiles::Payload& payload, std::string_view key) {
    const common::Value* v = entry(payload, key);
    if (!v) return std::nullopt;
    if (auto i = v->asInt64()) return i;
    return std::nullopt;
}

const common::Dictionary* dictionary(const profiles::Payload& payload, std::string_view key) {
    const common::Value* v = entry(payload, key);
    return v ? v->dictionary() : nullptr;
}

const common::Array* array(const profiles::Payload& payload, std::string_view key) {
    const common::Value* v = entry(payload, key);
    return v ? v->array() : nullptr;
}

const common::Bytes* data(const profiles::Payload& payload, std::string_view key) {
    const common::Value* v = entry(payload, key);
    return v ? v->data() : nullptr;
}

common::Dictionary ownEntries(const profiles::Payload& payload) { return profiles::restrictionsOfPayload(payload); }

}  // namespace payload

common::Error primaryError(common::Error error) {
    error.details()["TGErrorIsPrimary"] = common::Value(true);
    return error;
}

common::Error payloadFailedError(const profiles::Payload& payload, const common::Error& underlying) {
    common::Error error = profiles::installationError(4001, "ERROR_PAYLOAD_FAILED_P_ID", {common::Value(payload.friendlyName)});
    error.setUnderlying(underlying);
    return error;
}

common::Error handlerError(std::string_view domain, std::int64_t code, std::string_view key, common::Array arguments, profiles::ErrorType type) {
    return profiles::errorWithDomain(domain, code, key, std::move(arguments), type);
}

bool profileIsSetAside(const TGNewPayloadHandler& handler) {
    auto owner = handler.profileHandler();
    return owner && owner->isSetAside();
}

bool profileIsInstalledForSystem(const TGNewPayloadHandler& handler) {
    auto owner = handler.profileHandler();
    return !owner || owner->profile().isInstalledForSystem();
}

std::string profileIdentifier(const TGNewPayloadHandler& handler) {
    auto owner = handler.profileHandler();
    return owner ? owner->profile().identifier() : std::string();
}

template <class T>
common::Result<T> waitForCompletion(const std::function<void(common::Completion<T>)>& call, std::chrono::seconds wait) {
    // The completion and the deadline both settle on one serial queue; the first one by the
    // device's uptime clock wins. A device whose clock skips ahead gives up, even when an answer
    // caused by the same skip (a request's own time-out) reaches the queue before the deadline's
    // timer does.
    struct Outcome {
        platform::Semaphore settled{0};
        std::optional<common::Result<T>> result;
    };
    auto outcome = std::make_shared<Outcome>();
    const auto queue = platform::Queue::serial("TGPayloadHandler completion queue");
    auto settle = [outcome, queue](common::Result<T> result) {
        queue.async([outcome, result = std::move(result)]() mutable {
            if (outcome->result) return;
            outcome->result.emplace(std::move(result));
            outcome->settled.signal();
        });
    };
    const auto timedOut = [] { return common::Result<T>(common::fail(common::PlatformError::Timeout, "no answer in time")); };
    const auto deadline = platform::Deadline::after(wait);
    queue.afterDeadline(deadline, [settle, timedOut] { settle(timedOut()); });
    platform::Queue::global().async([call, settle, timedOut, deadline] {
        call([settle, timedOut, deadline](common::Result<T> result) {
            settle(platform::clockNow(deadline.clock) < deadline.nanos ? std::move(result) : timedOut());
        });
    });
    outcome->settled.wait();
    return std::move(*outcome->result);
}

template common::Result<void> waitForCompletion<void>(const std::function<void(common::Completion<void>)>&, std::chrono::seconds);
template common::Result<bool> waitForCompletion<bool>(const std::function<void(common::Completion<bool>)>&, std::chrono::seconds);
template common::Result<platform::accounts::PolicyOutcome> waitForCompletion<platform::accounts::PolicyOutcome>(
    const std::function<void(common::Completion<platform::accounts::PolicyOutcome>)>&, std::chrono::seconds);

}  // namespace tavrind
