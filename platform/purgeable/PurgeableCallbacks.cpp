/*
 * Lets another process run one of a registered set of callbacks and get its answer. The call
 * function packs a kind number, an urgency and an info dictionary into a message; on the
 * registered side answer picks the callback by that number and replies with its dictionary, if it
 * gave one. SarnexRegisterInfoCallbacks wraps a differently shaped set into the same Callbacks and
 * keeps the registration itself, while registerCallbacks hands it to the caller.
 */
#include "platform/purgeable/PurgeableCallbacks.h"

#include <memory>
#include <mutex>
#include <vector>

#include "common/core/Errno.h"

#include "platform/ipc/Connection.h"
#include "platform/launch/Launch.h"

namespace platform::purgeable {

namespace {

constexpr const char* kKindKey = "callback";
constexpr const char* kUrgencyKey = "urgency";
constexpr const char* kInfoKey = "info";
constexpr const char* kResultKey = "result";

// Relies on the caller having checked the range; a kind without a case gives no callback.
const Callback* pick(const Callbacks& callbacks, std::uint64_t kind) {
    switch (static_cast<CallbackKind>(kind)) {
    case CallbackKind::Amount: return &callbacks.amount;
    case CallbackKind::Purge: return &callbacks.purge;
    case CallbackKind::Third: return &callbacks.third;
    case CallbackKind::Periodic: return &callbacks.periodic;
    case CallbackKind::Notification: return &callbacks.notification;
    }
    return nullptr;
}

void answer(const std::shared_ptr<const Callbacks>& callbacks, const common::Result<ipc::Message>& event) {
    if (!event) return;
    const common::Value& body = event->body();
    const auto kind = body.uint64At(kKindKey);
    // The raw number is compared before pick casts it to the enum. Notification is the last kind,
    // with the value 4, so 5 finds no callback; a kind added after it needs this bound moved
    // along.
    const Callback* callback = kind && *kind <= static_cast<std::uint64_t>(CallbackKind::Notification) ? pick(*callbacks, *kind) : nullptr;
    auto reply = event->createReply();
    if (!reply) return;
    // An unknown kind, an unset callback and a callback that returns nothing look alike to the
    // asker: a reply without a result, which call turns into an empty optional.
    if (callback && *callback) {
        const common::Dictionary* info = body.dictionaryAt(kInfoKey);
        const auto urgency = static_cast<int>(body.int64At(kUrgencyKey).value_or(0));
        if (auto result = (*callback)(urgency, info ? *info : common::Dictionary{}))
            reply->body().set(kResultKey, common::Value(std::move(*result)));
    }
    std::move(*reply).send();
}

}  // namespace

common::Result<Registration> registerCallbacks(std::string_view name, Callbacks callbacks) {
    // The launcher's socket when the job declares the name (a request then starts the job),
    // else one bound here.
    auto handedOver = launch::takeListener(name);
    // An error is returned only when binding the name here failed as well.
    TRY_ASSIGN(auto listener, handedOver ? std::move(handedOver) : ipc::Listener::bindService(name));
    auto shared = std::make_shared<const Callbacks>(std::move(callbacks));
    const Queue queue = Queue::serial("com.tamsor.sarnex.callbacks");
    listener.setConnectionHandler(queue, [shared, queue](ipc::Connection peer) {
        // The shared serial queue keeps callbacks asked over different connections from
        // overlapping.
        peer.setTargetQueue(queue);
        peer.setEventHandler([shared](common::Result<ipc::Message> event) { answer(shared, event); });
        peer.activate();
    });
    listener.activate();
    Registration registration;
    registration.listener_ = std::move(listener);
    return registration;
}

int SarnexRegisterInfoCallbacks(std::string_view name, InfoCallbacks info) {
    Callbacks callbacks{
        .amount = std::move(info.amount),
        .purge = std::move(info.purge),
        .third = [cancel = std::move(info.cancel)](int, const common::Dictionary&) -> std::optional<common::Dictionary> {
            // Calling an empty std::function throws, so an unset cancel is skipped and the asker
            // still gets its empty reply.
            if (cancel) cancel();
            return std::nullopt;
        },
        .periodic = [fourth = std::move(info.fourth)](int urgency, const common::Dictionary& request) -> std::optional<common::Dictionary> {
            if (fourth) fourth(urgency, request);
            return std::nullopt;
        }};
    auto registration = registerCallbacks(name, std::move(callbacks));
    if (!registration) {
        const auto code = registration.error().code();
        // Codes from 1 to 4095 pass as they are: 17 comes back as 17, while 0, a negative code or
        // 4096 becomes kInvalid. A failure can therefore not be mistaken for the 0 of success.
        return code > 0 && code < 4096 ? static_cast<int>(code) : common::device_errno::kInvalid;
    }
    static std::mutex lock;
    // Allocated and not deleted, so no destructor ends the registrations while the process exits.
    // The lock guards the vector against registrations made from several threads.
    static auto* kept = new std::vector<Registration>;
    std::lock_guard guard(lock);
    kept->push_back(std::move(*registration));
    return 0;
}

common::Result<std::optional<common::Dictionary>> call(std::string_view name, CallbackKind kind, int urgency,
                                                       const common::Dictionary& info) {
    auto connection = ipc::Connection::toService(std::string(name));
    connection.setEventHandler([](common::Result<ipc::Message>) {});
    connection.activate();
    common::Value request{common::Dictionary{}};
    request.set(kKindKey, common::Value::uint64(static_cast<std::uint64_t>(kind)));
    request.set(kUrgencyKey, common::Value::int64(urgency));
    request.set(kInfoKey, common::Value(info));
    auto reply = connection.sendWithReplySync(std::move(request));
    connection.cancel();
    if (!reply) return common::fail(reply.error().context("asking " + std::string(name)));
    // Two levels of outcome: an error when the exchange failed, and an empty optional when the
    // callback gave no dictionary.
    const common::Dictionary* result = reply->body().dictionaryAt(kResultKey);
    return result ? std::optional<common::Dictionary>(*result) : std::nullopt;
}

}  // namespace platform::purgeable
