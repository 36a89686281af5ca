#pragma once
// The publisher's end of one launch-event stream: the launcher tells it which jobs subscribe
// (add with a token and the job's descriptor, remove), and it fires events for tokens or sets
// a subscriber's keep-alive. Publishing needs the event-monitor entitlement.
//
// The event and error handlers and fire replies run on the publisher's queue; nothing arrives
// before activate(). fire*, setSubscriberKeepAlive and eventName may be called from any
// thread, the publisher's queue included; they answer 0 or the device's error number.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"

namespace platform::events {

enum class PublisherAction { Added, Removed, InitialLoadCompleted };
// Whether the publisher hears, after the adds of the subscriptions that existed at activation,
// that they were all delivered.
enum class InitialLoadNotice { None, Deliver };
// Whether the fired job is lent the publisher's priority.
enum class Boost { Lend, None };

class EventPublisher : public std::enable_shared_from_this<EventPublisher> {
public:
    // Descriptor: the job's dictionary on Added, null otherwise.
    using EventHandler = common::RepeatingCallback<void(PublisherAction, std::uint64_t token, const common::Value& descriptor)>;
    using ErrorHandler = common::RepeatingCallback<void(int error)>;
    using ReplyHandler = common::OnceCallback<void(common::Result<common::Value>)>;

    static std::shared_ptr<EventPublisher> create(std::string stream, Queue queue, EventHandler events,
                                                  ErrorHandler errors, InitialLoadNotice notice = InitialLoadNotice::None);
    ~EventPublisher();

    const std::string& stream() const { return stream_; }
    const Queue& queue() const { return queue_; }

    // Asks the launcher for the stream's subscriptions; a refusal reaches the error handler.
    void activate();
    int fire(std::uint64_t token, common::Value event, Boost boost = Boost::Lend);
    // `reply` runs once the job's handler is done with the event (with what it replied), or
    // with an error when the job went away first. Not run when the fire itself fails.
    int fireWithReply(std::uint64_t token, common::Value event, ReplyHandler reply);
    int setSubscriberKeepAlive(std::uint64_t token, bool keepAlive);
    // The name under which the subscribing job declared the event.
    common::Result<std::string> eventName(std::uint64_t token);

private:
    EventPublisher(std::string stream, Queue queue, EventHandler events, ErrorHandler errors, InitialLoadNotice notice);
    void onEvent(common::Result<ipc::Message> event);
    common::Result<common::Value> request(std::string_view request, common::Dictionary arguments);
    int status(const common::Result<common::Value>& reply) const;

    std::string stream_;
    Queue queue_;
    EventHandler events_;
    ErrorHandler errors_;
    InitialLoadNotice notice_;
    ipc::Connection connection_;
    std::mutex mutex_;
    std::map<std::uint64_t, ReplyHandler> replies_;
    std::atomic<std::uint64_t> nextFire_ = 1;
};

}  // namespace platform::events
