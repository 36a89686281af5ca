#include "platform/notify/NotifyClient.h"

#include <chrono>

#include "platform/notify/NotifyProtocol.h"

namespace platform::notify::detail {

namespace p = protocol;

// How long a client whose connection could not reach the broker waits before it tries again on
// behalf of its registrations.
constexpr std::chrono::seconds kReconnectDelay{1};

NotifyClient& NotifyClient::shared() {
    static NotifyClient* const instance = new NotifyClient();
    return *instance;
}

NotifyClient::NotifyClient() : queue_(Queue::serial("com.tamsor.platform.notify.client", QualityOfService::UserInitiated)) {
    std::lock_guard lock(mutex_);
    connection_ = connect(generation_);
}

ipc::Connection NotifyClient::connect(std::uint64_t generation) {
    auto connection = ipc::Connection::toService(std::string(p::kServiceName));
    connection.setTargetQueue(queue_);
    // The client lives for the process, so the handler may hold it by reference.
    connection.setEventHandler([this, generation](common::Result<ipc::Message> event) { onEvent(generation, std::move(event)); });
    connection.activate();
    return connection;
}

NotifyClient::Current NotifyClient::current() {
    std::lock_guard lock(mutex_);
    if (invalid_) renewLocked();
    return {connection_, generation_};
}

void NotifyClient::renewLocked() {
    invalid_ = false;
    connection_ = connect(++generation_);
    registerAgainLocked();
}

void NotifyClient::markInvalid(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (generation == generation_) invalid_ = true;
}

common::Result<ipc::Message> NotifyClient::ask(const common::Value& message) {
    auto [connection, generation] = current();
    auto reply = connection.sendWithReplySync(message);
    if (reply || !reply.error().is(common::PlatformError::Invalid)) return reply;
    // The connection was over before this request (or is now): once more on a fresh one.
    markInvalid(generation);
    return current().connection.sendWithReplySync(message);
}

common::Result<common::Value> NotifyClient::request(std::string_view request, common::Dictionary arguments) {
    arguments[std::string(p::kRequestKey)] = std::string(request);
    auto reply = ask(common::Value(std::move(arguments)));
    if (!reply) return common::fail(reply.error().context("asking the notification broker"));
    if (auto error = reply->body().int64At(p::kErrorKey))
        return common::fail(std::string(common::kPosixErrorDomain), *error, "the notification broker refused");
    return std::move(reply->body());
}

common::Dictionary NotifyClient::registerArguments(const RegistrationEntry& entry) {
    return {{std::string(p::kNameKey), entry.name},
            {std::string(p::kTokenKey), common::Value::uint64(entry.token)},
            {std::string(p::kSkipOwnPostsKey), entry.skipOwnPosts}};
}

common::Result<void> NotifyClient::add(const std::shared_ptr<RegistrationEntry>& entry) {
    entry->token = nextToken_++;
    {
        std::lock_guard lock(mutex_);
        entries_[entry->token] = entry;
    }
    auto done = request(p::kRegister, registerArguments(*entry));
    if (!done) {
        std::lock_guard lock(mutex_);
        entries_.erase(entry->token);
        return common::fail(done.error());
    }
    return {};
}

void NotifyClient::remove(const std::shared_ptr<RegistrationEntry>& entry) {
    {
        std::lock_guard lock(mutex_);
        if (entries_.erase(entry->token) == 0) return;
    }
    {
        std::lock_guard running(entry->running);
        entry->active = false;
    }
    common::Dictionary cancel{{std::string(p::kRequestKey), std::string(p::kCancel)},
                              {std::string(p::kTokenKey), common::Value::uint64(entry->token)}};
    current().connection.send(common::Value(std::move(cancel)));
}

void NotifyClient::onEvent(std::uint64_t generation, common::Result<ipc::Message> event) {
    if (!event) {
        if (event.error().is(common::PlatformError::Invalid)) {
            std::lock_guard lock(mutex_);
            if (generation != generation_) return;
            invalid_ = true;
            // Registrations hear nothing until they are sent on a connection that works, and a
            // process that only listens makes no request that would renew it.
            if (!entries_.empty())
                queue_.after(kReconnectDelay, [this, generation] {
                    std::lock_guard again(mutex_);
                    if (generation == generation_ && invalid_) renewLocked();
                });
        } else if (event.error().is(common::PlatformError::Interrupted)) {
            std::lock_guard lock(mutex_);
            if (generation == generation_) registerAgainLocked();
        }
        return;
    }
    const common::Value& body = event->body();
    const std::string* kind = body.stringAt(p::kEventKey);
    auto token = body.uint64At(p::kTokenKey);
    if (kind && *kind == p::kNotify && token) deliver(*token);
}

void NotifyClient::deliver(std::uint64_t token) {
    std::shared_ptr<RegistrationEntry> entry;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(token);
        if (it == entries_.end()) return;
        entry = it->second;
    }
    if (entry->pending.exchange(true)) return;
    entry->queue.async([entry] {
        entry->pending = false;
        std::lock_guard running(entry->running);
        if (entry->active) entry->handler();
    });
}

void NotifyClient::registerAgainLocked() {
    for (const auto& [token, entry] : entries_) {
        common::Dictionary arguments = registerArguments(*entry);
        arguments[std::string(p::kRequestKey)] = std::string(p::kRegister);
        connection_.send(common::Value(std::move(arguments)));
    }
}

}  // namespace platform::notify::detail
