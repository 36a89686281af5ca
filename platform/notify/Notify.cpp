#include "platform/notify/Notify.h"

#include "platform/notify/NotifyClient.h"
#include "platform/notify/NotifyProtocol.h"

namespace platform::notify {

namespace p = protocol;
using detail::NotifyClient;

namespace {
common::Dictionary named(std::string_view name) { return {{std::string(p::kNameKey), std::string(name)}}; }

common::Result<void> changeDelivery(std::string_view request, pid_t pid) {
    TRY(NotifyClient::shared().request(request, {{std::string(p::kPidKey), static_cast<std::int64_t>(pid)}}));
    return {};
}
}  // namespace

common::Result<void> post(std::string_view name) {
    TRY(NotifyClient::shared().request(p::kPost, named(name)));
    return {};
}

common::Result<void> setState(std::string_view name, std::uint64_t state) {
    common::Dictionary arguments = named(name);
    arguments[std::string(p::kStateKey)] = common::Value::uint64(state);
    TRY(NotifyClient::shared().request(p::kSetState, std::move(arguments)));
    return {};
}

common::Result<std::uint64_t> state(std::string_view name) {
    common::Value reply = TRY(NotifyClient::shared().request(p::kGetState, named(name)));
    return reply.uint64At(p::kStateKey).value_or(0);
}

common::Result<void> suspendDelivery(pid_t pid) { return changeDelivery(p::kSuspend, pid); }
common::Result<void> resumeDelivery(pid_t pid) { return changeDelivery(p::kResume, pid); }

Registration& Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        cancel();
        entry_ = std::move(other.entry_);
    }
    return *this;
}

Registration::~Registration() { cancel(); }

const std::string& Registration::name() const { return entry_->name; }

void Registration::cancel() {
    if (!entry_) return;
    NotifyClient::shared().remove(entry_);
    entry_.reset();
}

common::Result<Registration> registerHandler(std::string_view name, Queue queue, Handler handler, OwnPosts ownPosts) {
    auto entry = std::make_shared<detail::RegistrationEntry>();
    entry->name = std::string(name);
    entry->queue = std::move(queue);
    entry->handler = std::move(handler);
    entry->skipOwnPosts = ownPosts == OwnPosts::Skip;
    TRY(NotifyClient::shared().add(entry));
    return Registration(std::move(entry));
}

common::Result<bool> CheckToken::check() {
    common::Value reply = TRY(NotifyClient::shared().request(p::kGetState, named(name_)));
    std::uint64_t generation = reply.uint64At(p::kGenerationKey).value_or(0);
    bool changed = !seenGeneration_ || *seenGeneration_ != generation;
    seenGeneration_ = generation;
    return changed;
}

}  // namespace platform::notify
