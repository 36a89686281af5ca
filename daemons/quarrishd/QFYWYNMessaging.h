#pragma once
// A request and reply layer over one channel of the paired-device link: sends dictionaries to
// the paired phone, waits for the phone's reply to each (time-out plus 30 s, whole seconds),
// matches incoming replies to their requests, answers the phone's requests, and hands every
// other message to the delegate. One instance per channel (messagerWithWYNServiceName), for the
// life of the process.
//
// Everything runs on the internal queue, which is also where the link calls back: sends,
// replies, time-outs, reply handlers and the delegate. While a request waits for its reply the
// process holds a transaction, so the launch service does not end it meanwhile.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Callback.h"
#include "common/core/Error.h"
#include "common/value/Value.h"
#include "daemons/quarrishd/QFYDevice.h"
#include "platform/companion/LinkTypes.h"
#include "platform/companion/Service.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Timer.h"
#include "platform/ipc/Transaction.h"

namespace quarrishd {

// One received message: the dictionary, what the link said about it, and its sender.
class QFYWYNMessage {
public:
    QFYWYNMessage(common::Dictionary message, platform::companion::MessageContext context, std::string fromID)
        : message_(std::move(message)), wynContext_(std::move(context)), fromID_(std::move(fromID)) {}
    const common::Dictionary& message() const { return message_; }
    const platform::companion::MessageContext& wynContext() const { return wynContext_; }
    const std::string& fromID() const { return fromID_; }

private:
    common::Dictionary message_;
    platform::companion::MessageContext wynContext_;
    std::string fromID_;
};

class QFYWYNMessagingDelegate {
public:
    virtual ~QFYWYNMessagingDelegate() = default;
    virtual void incomingMessage(const QFYWYNMessage& message, const std::string& fromDevice) = 0;
};

// Called once: with the reply, or with the send's error or the time-out (code 26).
using QFYReplyHandler = common::OnceCallback<void(std::optional<QFYWYNMessage> reply, std::optional<common::Error> error)>;

// A request waiting for its reply; runs at most once, on the messaging layer's queue.
class QFYWYNReplyContext {
public:
    QFYWYNReplyContext(double timeout, platform::Queue queue, std::string logDescription, std::string sentID,
                       QFYReplyHandler replyHandler, common::OnceCallback<void()> completion);
    void runReplyHandlerWithMessage(std::optional<QFYWYNMessage> message, std::optional<common::Error> error);

private:
    QFYReplyHandler replyBlock_;
    common::OnceCallback<void()> completion_;
    platform::Queue queue_;
    platform::Timer timeoutTimer_;
};

class QFYWYNMessaging : public platform::companion::ServiceDelegate,
                        public std::enable_shared_from_this<QFYWYNMessaging> {
public:
    // The channel's instance, made on first request; none when its service cannot be made.
    static std::shared_ptr<QFYWYNMessaging> messagerWithWYNServiceName(const std::string& channel);

    // Held weakly; the first call attaches the instance to the channel.
    void setDelegate(std::weak_ptr<QFYWYNMessagingDelegate> delegate);
    // To `device`, or the default paired device without one. With a handler the phone is asked
    // for a reply, which the handler gets (or the error).
    void sendMessage(common::Dictionary message, std::shared_ptr<QFYDevice> device, std::int64_t priority, double timeout,
                     std::string logDescription, std::optional<QFYReplyHandler> handleReply);
    // The reply to `message`, when its sender expects one.
    void sendResponse(common::Dictionary reply, const QFYWYNMessage& message, std::int64_t priority, double timeout,
                      std::string logDescription);

    // platform::companion::ServiceDelegate, on the internal queue.
    void incomingMessage(platform::companion::Service& service, const common::Dictionary& message,
                         const platform::companion::MessageContext& context) override;
    void didSend(platform::companion::Service& service, const std::string& identifier, bool success,
                 const std::optional<common::Error>& error) override;

    // The link's device a message came from; none when the link does not know it.
    std::optional<platform::companion::Device> deviceForFromID(const std::string& fromID) const {
        return service_->deviceForFromID(fromID);
    }
    const platform::Queue& internalQueue() const { return internalQueue_; }

private:
    explicit QFYWYNMessaging(std::string channel);
    void _onQueue_sendMessage(common::Dictionary message, const std::shared_ptr<QFYDevice>& device, std::int64_t priority,
                              double timeout, const std::string& logDescription, std::optional<QFYReplyHandler> handleReply);

    const platform::Queue internalQueue_ = platform::Queue::serial("com.tamsor.quarrish.WYNMessaging");
    const platform::QueueChecker checker_{internalQueue_};
    std::unique_ptr<platform::companion::Service> service_;
    // On the internal queue only.
    std::weak_ptr<QFYWYNMessagingDelegate> delegate_;
    bool serviceDelegateSet_ = false;
    std::map<std::string, std::shared_ptr<QFYWYNReplyContext>> pendingReplies_;
    // "com.quarrishd.WYNMesssaging.outstandingReply": held exactly while a reply is awaited.
    std::unique_ptr<platform::ipc::ScopedTransaction> transaction_;
};

}  // namespace quarrishd
