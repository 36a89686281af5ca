#include "daemons/quarrishd/QFYWYNMessaging.h"

#include <cmath>

#include "daemons/quarrishd/Shared/QFYDispatch.h"
#include "daemons/quarrishd/Shared/QFYErrors.h"
#include "daemons/quarrishd/Shared/QFYLog.h"
#include "platform/companion/CompanionConstants.h"

namespace quarrishd {

namespace companion = platform::companion;

namespace {

// The time-out the phone's reply is waited for beyond the send's own.
constexpr double kReplyGrace = 30.0;

std::string textOf(const std::optional<std::string>& text) { return text.value_or("(null)"); }

}  // namespace

QFYWYNReplyContext::QFYWYNReplyContext(double timeout, platform::Queue queue, std::string logDescription,
                                       std::string sentID, QFYReplyHandler replyHandler,
                                       common::OnceCallback<void()> completion)
    : replyBlock_(std::move(replyHandler)), completion_(std::move(completion)), queue_(std::move(queue)) {
    // Whole seconds: the fraction is dropped.
    const auto seconds = std::chrono::seconds(static_cast<std::int64_t>(std::trunc(timeout)));
    timeoutTimer_ = platform::Timer::start(
        queue_, seconds, platform::Repeat::Once,
        [this, logDescription = std::move(logDescription), sentID = std::move(sentID)] {
            // The timer is cancelled with the context, so `this` is alive whenever it fires.
            runReplyHandlerWithMessage(std::nullopt, QFYCreateError(__func__, __LINE__, QFYErrorDomain, kQFYErrorNoReply,
                                                                    "Timed out waiting for a reply to %@ message with ID %@",
                                                                    logDescription, sentID));
        },
        platform::Clock::Uptime, std::chrono::seconds(1));
}

void QFYWYNReplyContext::runReplyHandlerWithMessage(std::optional<QFYWYNMessage> message, std::optional<common::Error> error) {
    if (timeoutTimer_) {
        timeoutTimer_.cancel();
        timeoutTimer_ = platform::Timer();
    }
    if (replyBlock_) {
        auto handler = std::move(replyBlock_);
        replyBlock_ = nullptr;
        std::move(handler)(std::move(message), std::move(error));
    }
    if (completion_) {
        auto completion = std::move(completion_);
        completion_ = nullptr;
        std::move(completion)();  // may drop this context: nothing of it is touched afterwards
    }
}

std::shared_ptr<QFYWYNMessaging> QFYWYNMessaging::messagerWithWYNServiceName(const std::string& channel) {
    static const platform::Queue* const registration =
        new platform::Queue(platform::Queue::serial("com.tamsor.quarrish.MessagerRegistration"));
    static auto* const instances = new std::map<std::string, std::shared_ptr<QFYWYNMessaging>>();  // for the process
    return registration->syncValue([&]() -> std::shared_ptr<QFYWYNMessaging> {
        if (auto found = instances->find(channel); found != instances->end()) return found->second;
        std::shared_ptr<QFYWYNMessaging> made(new QFYWYNMessaging(channel));
        if (!made->service_) {
            QFY_LOG_ERROR("Failed to create WYNService for %@", channel);
            return nullptr;
        }
        instances->emplace(channel, made);
        return made;
    });
}

QFYWYNMessaging::QFYWYNMessaging(std::string channel) : service_(companion::Service::create(std::move(channel))) {}

void QFYWYNMessaging::setDelegate(std::weak_ptr<QFYWYNMessagingDelegate> delegate) {
    internalQueue_.sync([&] {
        delegate_ = std::move(delegate);
        if (serviceDelegateSet_) return;
        serviceDelegateSet_ = true;
        if (auto added = service_->addDelegate(weak_from_this(), internalQueue_); !added)
            QFY_LOG_ERROR("Failed to attach to %@: %@", service_->channel(), added.error());
    });
}

void QFYWYNMessaging::sendMessage(common::Dictionary message, std::shared_ptr<QFYDevice> device, std::int64_t priority,
                                  double timeout, std::string logDescription, std::optional<QFYReplyHandler> handleReply) {
    QFYDispatchAsyncWithTransaction(internalQueue_, [self = shared_from_this(), message = std::move(message),
                                                     device = std::move(device), priority, timeout,
                                                     logDescription = std::move(logDescription),
                                                     handleReply = std::move(handleReply)]() mutable {
        self->_onQueue_sendMessage(std::move(message), device, priority, timeout, logDescription, std::move(handleReply));
    });
}

void QFYWYNMessaging::_onQueue_sendMessage(common::Dictionary message, const std::shared_ptr<QFYDevice>& device,
                                           std::int64_t priority, double timeout, const std::string& logDescription,
                                           std::optional<QFYReplyHandler> handleReply) {
    checker_.assertCurrent();
    const std::set<std::string> destinations{device ? device->wynDeviceIdentifier()
                                                    : std::string(companion::kDefaultPairedDevice)};
    common::Dictionary options{
        {std::string(companion::kSendMessageOptionTimeoutKey), timeout},
        {std::string(companion::kSendMessageOptionForceLocalDeliveryKey), true},
        {std::string(companion::kSendMessageOptionBypassTandrelKey), true},
    };
    if (handleReply) options[std::string(companion::kSendMessageOptionExpectsPeerResponseKey)] = true;
    auto sent = service_->sendMessage(message, destinations, priority, options);
    if (!sent) {
        if (handleReply) std::move (*handleReply)(std::nullopt, sent.error());
        else QFY_LOG_ERROR("Error occurred sending %@ message with no replyHandler: %@", logDescription, sent.error());
        return;
    }
    QFY_LOG_NOTICE("Sent %@ message with WYN UUID %@", logDescription, *sent);
    if (!handleReply) return;
    const std::string identifier = *sent;
    auto context = std::make_shared<QFYWYNReplyContext>(
        timeout + kReplyGrace, internalQueue_, logDescription, identifier, std::move(*handleReply),
        [weak = weak_from_this(), identifier] {
            auto self = weak.lock();
            if (!self) return;
            self->pendingReplies_.erase(identifier);
            if (self->pendingReplies_.empty()) self->transaction_.reset();
        });
    pendingReplies_[identifier] = std::move(context);
    if (pendingReplies_.size() == 1) transaction_ = std::make_unique<platform::ipc::ScopedTransaction>();
}

void QFYWYNMessaging::sendResponse(common::Dictionary reply, const QFYWYNMessage& message, std::int64_t priority,
                                   double timeout, std::string logDescription) {
    if (!message.wynContext().expectsPeerResponse) {
        QFY_LOG_ERROR("Reply attempted to message that did not expect peer response: %@ -> %@",
                      common::Value(message.message()), common::Value(reply));
        return;
    }
    QFYDispatchAsyncWithTransaction(internalQueue_, [self = shared_from_this(), reply = std::move(reply), message, priority,
                                                     timeout, logDescription = std::move(logDescription)] {
        const std::string& responseID = message.wynContext().outgoingResponseIdentifier;
        if (responseID.empty()) {
            QFY_LOG_ERROR("Failed to get response ID from original message id %@; dropping reply",
                          textOf(message.wynContext().incomingResponseIdentifier));
            return;
        }
        const common::Dictionary options{
            {std::string(companion::kSendMessageOptionTimeoutKey), timeout},
            {std::string(companion::kSendMessageOptionForceLocalDeliveryKey), true},
            {std::string(companion::kSendMessageOptionPeerResponseIdentifierKey), responseID},
        };
        auto sent = self->service_->sendMessage(reply, {message.fromID()}, priority, options);
        if (sent) QFY_LOG_NOTICE("Sent %@ message with WYN UUID %@", logDescription, *sent);
        else
            QFY_LOG_ERROR("Failed to send response with ID %@ to message with ID %@", responseID,
                          textOf(message.wynContext().incomingResponseIdentifier));
    });
}

void QFYWYNMessaging::incomingMessage(companion::Service&, const common::Dictionary& message,
                                      const companion::MessageContext& context) {
    checker_.assertCurrent();
    const std::string& identifier = context.outgoingResponseIdentifier;
    if (context.incomingResponseIdentifier) {
        auto waiting = pendingReplies_.find(*context.incomingResponseIdentifier);
        if (waiting == pendingReplies_.end()) {
            QFY_LOG_ERROR("Got message with ID %@ with response ID %@, but no reply handler available", identifier,
                          *context.incomingResponseIdentifier);
            return;
        }
        QFY_LOG_NOTICE("Received reply for message ID %@ with ID %@", *context.incomingResponseIdentifier, identifier);
        auto replyContext = waiting->second;  // the run removes it from the table
        replyContext->runReplyHandlerWithMessage(QFYWYNMessage(message, context, context.fromId), std::nullopt);
        return;
    }
    auto delegate = delegate_.lock();
    if (!delegate) {
        QFY_LOG_ERROR("Got message from %@ with id %@ with no delegate set", context.fromId, identifier);
        return;
    }
    QFY_LOG_NOTICE("Received message with ID %@", identifier);
    delegate->incomingMessage(QFYWYNMessage(message, context, context.fromId), context.fromId);
}

void QFYWYNMessaging::didSend(companion::Service&, const std::string& identifier, bool success,
                              const std::optional<common::Error>& error) {
    checker_.assertCurrent();
    if (success) return;
    const common::Error reported =
        error.value_or(common::Error(std::string(companion::kErrorDomain), 0, "the send failed"));
    if (auto waiting = pendingReplies_.find(identifier); waiting != pendingReplies_.end()) {
        auto replyContext = waiting->second;
        replyContext->runReplyHandlerWithMessage(std::nullopt, reported);
        return;
    }
    QFY_LOG_ERROR("Error occurred sending message %@: %@", identifier, reported);
}

}  // namespace quarrishd
