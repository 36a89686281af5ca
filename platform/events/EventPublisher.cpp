/*
 * Runs the publisher's side of a stream over one connection to the launcher's event service. Calls
 * such as fire() go out through request(), which blocks for the answer, and status() reduces that
 * answer to an error number. Messages from the launcher come in on a private serial queue, where
 * onEvent() sorts them and passes each on to the caller's queue. The two paths meet in replies_,
 * guarded by mutex_, which pairs a fire id with the handler waiting for the job's reply.
 */
#include "platform/events/EventPublisher.h"

#include <cerrno>

#include "common/core/Errno.h"
#include "platform/events/EventsProtocol.h"

namespace platform::events {

namespace p = protocol;

namespace {
// What a publisher hears when the launcher cannot be reached.
int unreachable() { return common::deviceErrno(ECONNRESET); }
}  // namespace

std::shared_ptr<EventPublisher> EventPublisher::create(std::string stream, Queue queue, EventHandler events,
                                                       ErrorHandler errors, InitialLoadNotice notice) {
    // The constructor is private, which rules out make_shared. The object has to be owned by a
    // shared_ptr, because activate() and onEvent() take weak and shared references to it.
    return std::shared_ptr<EventPublisher>(
        new EventPublisher(std::move(stream), std::move(queue), std::move(events), std::move(errors), notice));
}

EventPublisher::EventPublisher(std::string stream, Queue queue, EventHandler events, ErrorHandler errors,
                               InitialLoadNotice notice)
    : stream_(std::move(stream)),
      queue_(std::move(queue)),
      events_(std::move(events)),
      errors_(std::move(errors)),
      notice_(notice),
      connection_(ipc::Connection::toService(std::string(p::kServiceName))) {
    // Incoming messages get a queue of their own, so a blocking request made on the caller's queue
    // does not hold up their intake. Being serial, it keeps them in the order they arrived.
    connection_.setTargetQueue(Queue::serial("com.tamsor.platform.events.publisher." + stream_));
}

EventPublisher::~EventPublisher() { connection_.cancel(); }

void EventPublisher::activate() {
    // The connection is a member and keeps its handler, so a shared pointer captured there would
    // be a cycle and the destructor would never run. The weak one lets a late message find the
    // publisher gone and do nothing.
    std::weak_ptr<EventPublisher> weak = weak_from_this();
    connection_.setEventHandler([weak](common::Result<ipc::Message> event) {
        if (auto self = weak.lock()) self->onEvent(std::move(event));
    });
    // The event handler is set before this call, so it is in place for the first message.
    connection_.activate();
    common::Dictionary arguments{{std::string(p::kRequestKey), std::string(p::kActivate)},
                                 {std::string(p::kStreamKey), stream_},
                                 {std::string(p::kInitialLoadNoticeKey), notice_ == InitialLoadNotice::Deliver}};
    connection_.sendWithReply(common::Value(std::move(arguments)), connection_.queue(),
                              [weak](common::Result<ipc::Message> reply) {
                                  auto self = weak.lock();
                                  if (!self) return;
                                  // An answer without an Error entry counts as success, and no
                                  // answer at all as an unreachable launcher. Success is silent:
                                  // the error handler runs only for a nonzero number.
                                  int error = reply ? static_cast<int>(reply->body().int64At(p::kErrorKey).value_or(0))
                                                    : unreachable();
                                  if (error) self->queue_.async([self, error] { self->errors_(error); });
                              });
}

void EventPublisher::onEvent(common::Result<ipc::Message> event) {
    if (!event) {
        // The launcher went away: the subscriptions this publisher knew are gone with it.
        queue_.async([self = shared_from_this()] { self->errors_(unreachable()); });
        return;
    }
    const common::Value& body = event->body();
    const std::string* kind = body.stringAt(p::kEventKey);
    if (!kind) return;
    std::uint64_t token = body.uint64At(p::kTokenKey).value_or(0);
    // Hands one action to the caller's queue. The task owns a copy of the descriptor, since the
    // message body is gone once onEvent() returns, and a shared reference that keeps the publisher
    // alive until the handler has run.
    auto run = [this, self = shared_from_this()](PublisherAction action, std::uint64_t token, common::Value descriptor) {
        queue_.async([self, action, token, descriptor = std::move(descriptor)] { self->events_(action, token, descriptor); });
    };
    if (*kind == p::kAdded) {
        const common::Value* descriptor = body.find(p::kDescriptorKey);
        run(PublisherAction::Added, token, descriptor ? *descriptor : common::Value());
    } else if (*kind == p::kRemoved) {
        run(PublisherAction::Removed, token, common::Value());
    } else if (*kind == p::kInitialLoadDone) {
        // This message concerns the whole stream, so the token passed is a plain 0.
        run(PublisherAction::InitialLoadCompleted, 0, common::Value());
    } else if (*kind == p::kFireReply) {
        ReplyHandler handler;
        {
            // The lock covers only finding and removing the entry. The handler is moved out and
            // runs later on the caller's queue without the lock, so it may itself call
            // fireWithReply(), which takes the same mutex.
            std::lock_guard lock(mutex_);
            auto it = replies_.find(body.uint64At(p::kFireIdKey).value_or(0));
            // No entry is left when the fire was reported as failed or the id was already
            // answered; taking the entry out is what limits a handler to one run.
            if (it == replies_.end()) return;
            handler = std::move(it->second);
            replies_.erase(it);
        }
        // A Reply entry decides for success; without one the result is a failure carrying the
        // Error number, or 0 if that is absent too.
        common::Result<common::Value> result =
            body.find(p::kReplyKey) ? common::Result<common::Value>(*body.find(p::kReplyKey))
                                    : common::fail(std::string(common::kPosixErrorDomain),
                                                   body.int64At(p::kErrorKey).value_or(0), "the job did not reply");
        queue_.async([handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
        });
    }
}

common::Result<common::Value> EventPublisher::request(std::string_view request, common::Dictionary arguments) {
    arguments[std::string(p::kRequestKey)] = std::string(request);
    arguments[std::string(p::kStreamKey)] = stream_;
    // Blocks the calling thread until the launcher answers or the connection fails.
    auto reply = connection_.sendWithReplySync(common::Value(std::move(arguments)));
    if (!reply) return common::fail(reply.error());
    return std::move(reply->body());
}

// Folds two kinds of failure into one number: a request that got no answer becomes the device's
// ECONNRESET, while an answer yields its own Error entry, or 0 if it has none.
int EventPublisher::status(const common::Result<common::Value>& reply) const {
    if (!reply) return unreachable();
    return static_cast<int>(reply->int64At(p::kErrorKey).value_or(0));
}

int EventPublisher::fire(std::uint64_t token, common::Value event, Boost boost) {
    return status(request(p::kFire, {{std::string(p::kTokenKey), common::Value::uint64(token)},
                                     {std::string(p::kPayloadKey), std::move(event)},
                                     {std::string(p::kBoostKey), boost == Boost::Lend}}));
}

int EventPublisher::fireWithReply(std::uint64_t token, common::Value event, ReplyHandler reply) {
    std::uint64_t id = nextFire_++;
    {
        std::lock_guard lock(mutex_);
        // Registered before the request goes out, because the job's reply arrives on the
        // connection's queue and can overtake the answer this thread is waiting for. Ids start at
        // 1, so the 0 that onEvent() reads from a message without a FireId matches no entry.
        replies_.emplace(id, std::move(reply));
    }
    int error = status(request(p::kFire, {{std::string(p::kTokenKey), common::Value::uint64(token)},
                                          {std::string(p::kPayloadKey), std::move(event)},
                                          {std::string(p::kBoostKey), true},
                                          {std::string(p::kFireIdKey), common::Value::uint64(id)}}));
    if (error) {
        std::lock_guard lock(mutex_);
        // The caller learns of the failure from the return value, so the handler is dropped
        // without being run.
        replies_.erase(id);
    }
    return error;
}

int EventPublisher::setSubscriberKeepAlive(std::uint64_t token, bool keepAlive) {
    return status(request(p::kSetKeepAlive, {{std::string(p::kTokenKey), common::Value::uint64(token)},
                                             {std::string(p::kKeepAliveKey), keepAlive}}));
}

common::Result<std::string> EventPublisher::eventName(std::uint64_t token) {
    common::Value reply = TRY(request(p::kEventName, {{std::string(p::kTokenKey), common::Value::uint64(token)}}));
    // Success is recognised by the Name entry. An answer without one becomes a failure with the
    // launcher's number, such as the 2 given for the token of an unloaded job.
    if (const std::string* name = reply.stringAt(p::kNameKey)) return *name;
    return common::fail(std::string(common::kPosixErrorDomain), reply.int64At(p::kErrorKey).value_or(0),
                        "no such subscription");
}

}  // namespace platform::events
