/*
 * Carries a daemon's messages over its companion channel. Every send ends in sendProtobuf, which
 * fills in the time-out, wraps the message with its type and logs the outcome. A request's reply
 * callback is stored under the identifier that the send returned, and scheduleTimer and
 * cancelTimer work on the same identifier. Handlers and delivery reports need start() first,
 * because it creates the service that sending also uses. The reply and timer containers belong to
 * the caller and are changed on the messaging queue.
 */
#include "libs/pairedmessaging/PairedMessenger.h"

#include <chrono>

#include "platform/companion/CompanionConstants.h"

namespace pairedmessaging {

namespace companion = platform::companion;

namespace {

// Option names are passed as string views, while the dictionary is keyed by strings, so each use
// needs this explicit copy.
std::string key(std::string_view name) { return std::string(name); }

// Negative values and NaN become 0, because neither is greater than 0. The cast cuts off whatever
// is finer than one tick of platform::Duration.
platform::Duration seconds(double value) {
    return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(value > 0 ? value : 0));
}

}  // namespace

// The checker reads options_.queue, not the parameter, which has already been moved from; this
// relies on options_ being declared before checker_. The log is kept by reference and must outlive
// the messenger.
PairedMessenger::PairedMessenger(Options options, const common::Log& log)
    : options_(std::move(options)), log_(log), checker_(options_.queue) {}

common::Result<void> PairedMessenger::start(std::weak_ptr<DeliveryDelegate> delegate,
                                            const std::function<void(PairedMessenger&)>& associateHandlers) {
    // A repeated call reports success and ignores its arguments, so the first delegate and
    // handlers stay.
    if (service_) return {};
    delegate_ = std::move(delegate);
    // The order matters: setHandler uses service_, so the service must exist before the callback
    // runs, and attaching comes last so that the handlers are in place before deliveries begin.
    // The messenger must be owned by a shared_ptr, or weak_from_this() gives the service an empty
    // delegate.
    service_ = companion::Service::create(options_.channel);
    associateHandlers(*this);
    return service_->addDelegate(weak_from_this(), options_.queue);
}

// Needs the service, so the earliest valid moment is inside start()'s callback.
void PairedMessenger::setHandler(std::uint16_t type, Handler handler) { service_->setProtobufAction(type, std::move(handler)); }

common::Result<std::string> PairedMessenger::sendProtobuf(const platform::pb::Message& message, common::Dictionary options) {
    const common::Value* timeout = options.count(key(companion::kSendMessageOptionTimeoutKey))
                                       ? &options.at(key(companion::kSendMessageOptionTimeoutKey))
                                       : nullptr;
    // A missing, zero or non-numeric time-out is replaced by the maximum: 0 becomes
    // kMaxMessageTimeout, while 30 stays 30.
    if (!timeout || timeout->asDouble().value_or(0) == 0)
        options[key(companion::kSendMessageOptionTimeoutKey)] = companion::kMaxMessageTimeout;
    // The presence of the response identifier alone marks the envelope as a response, so callers
    // need no separate flag. On the next line typeOf stops the process if the message's class is
    // not in the daemon's table.
    const bool isResponse = options.count(key(companion::kSendMessageOptionPeerResponseIdentifierKey)) > 0;
    const Envelope envelope(message.data(), options_.types.typeOf(message), isResponse);
    auto sent = service_->sendProtobuf(envelope, {std::string(companion::kDefaultPairedDevice)}, options_.priority, options);
    if (!sent)
        log_.log("Failed to send message of length (%lu) with error: (%@); ", static_cast<unsigned long>(envelope.data().size()),
                 sent.error());
    else
        log_.log("sendProtobuf: success; identifier: (%{public}s); length: (%lu)", *sent,
                 static_cast<unsigned long>(envelope.data().size()));
    return sent;
}

common::Result<std::string> PairedMessenger::sendMessage(const platform::pb::Message& message, double timeout,
                                                         bool wantsAcknowledgement, const std::string& queueOneIdentifier,
                                                         bool bluetoothOnly) {
    // A time-out of 0 can be passed straight on, since sendProtobuf swaps it for the maximum.
    return sendProtobuf(message, {{key(companion::kSendMessageOptionTimeoutKey), timeout},
                                  {key(companion::kSendMessageOptionWantsClientAcknowledgementKey), wantsAcknowledgement},
                                  {key(companion::kSendMessageOptionQueueOneIdentifierKey), queueOneIdentifier},
                                  {key(companion::kSendMessageOptionRequireBluetoothKey), bluetoothOnly}});
}

common::Result<std::string> PairedMessenger::sendRequest(const platform::pb::Message& message, bool expectsResponse,
                                                         ReplyCallback reply, ReplyContainer* replies, double timeout,
                                                         bool wantsAcknowledgement, bool bypass) {
    (void)expectsResponse;  // a request always expects its response on this link
    auto sent = sendProtobuf(message, {{key(companion::kSendMessageOptionExpectsPeerResponseKey), true},
                                       {key(companion::kSendMessageOptionTimeoutKey), timeout},
                                       {key(companion::kSendMessageOptionWantsClientAcknowledgementKey), wantsAcknowledgement},
                                       {key(companion::kSendMessageOptionBypassTandrelKey), bypass}});
    // The identifier exists only after the send, so the reply can be stored only now. From another
    // queue the storing is posted and may still be pending on return; until it has run,
    // scheduleTimer finds no entry and arms nothing. `replies` must outlive that posted task.
    if (sent && !sent->empty() && reply && replies) {
        // The containers live on the messaging queue.
        if (options_.queue.isCurrent())
            (*replies)[*sent] = reply;
        else
            options_.queue.async([self = shared_from_this(), id = *sent, reply, replies] { (*replies)[id] = reply; });
    }
    return sent;
}

common::Result<std::string> PairedMessenger::sendResponse(const platform::pb::Message& response,
                                                          const std::string& requestIdentifier, bool bypass) {
    // Giving the peer response identifier is what makes sendProtobuf build a response; no time-out
    // is set, so the maximum applies.
    return sendProtobuf(response, {{key(companion::kSendMessageOptionPeerResponseIdentifierKey), requestIdentifier},
                                   {key(companion::kSendMessageOptionBypassTandrelKey), bypass}});
}

bool PairedMessenger::scheduleTimer(const std::string& identifier, ReplyContainer* replies, double timeout,
                                    common::RepeatingCallback<void(ReplyCallback)> timeoutHandler, TimerContainer& timers,
                                    const std::string& utilityName) {
    checker_.assertCurrent();
    ReplyCallback reply;
    // Without a container the timer is armed regardless and the handler later gets an empty
    // callback. With one, a missing entry means nobody is waiting for this identifier, so no timer
    // is needed.
    if (replies) {
        auto found = replies->find(identifier);
        if (found == replies->end()) return false;
        reply = found->second;
        log_.log("Found replyBlock for identifier (%{public}s) in container (%{public}s): (%p)", identifier, utilityName,
                 static_cast<const void*>(&found->second));
    }
    // The closure holds its own copy of the reply, so the handler still gets it after the
    // container entry is erased. It does not own the messenger, `replies` or `timers`, so all
    // three must outlive the armed timer.
    auto fire = [this, identifier, replies, reply, timeoutHandler = std::move(timeoutHandler), &timers, utilityName] {
        log_.log("Timed out waiting for reply to message (%{public}s) in container (%{public}s)", identifier, utilityName);
        if (replies) replies->erase(identifier);
        auto entry = timers.find(identifier);
        if (entry == timers.end()) return;  // cancelled while this run was queued
        // The entry leaves the container before the handler runs, so the handler can arm a new
        // timer under the same identifier without this run removing it.
        auto armed = std::move(entry->second);
        timers.erase(entry);
        timeoutHandler(reply);
        // `armed` goes last: it ends the timer's transaction after the handler began its own.
        armed.reset();
    };
    // An entry already under this identifier is replaced, and destroying it cancels the older
    // timer.
    timers[identifier] =
        std::make_unique<ArmedTimer>(platform::Timer::start(options_.queue, seconds(timeout), platform::Repeat::Once, std::move(fire)));
    return true;
}

void PairedMessenger::cancelTimer(const std::string& identifier, TimerContainer& timers, const std::string& utilityName) {
    checker_.assertCurrent();
    auto found = timers.find(identifier);
    // An unknown identifier is no error: the timer may have fired already, or none was armed.
    if (found == timers.end()) return;
    log_.log("Found timerSource for identifier (%{public}s) in container (%{public}s): (%p)", identifier, utilityName,
             static_cast<const void*>(found->second.get()));
    // Erasing destroys the ArmedTimer, which cancels the timer and ends its transaction. The
    // stored reply is not touched; removing it is up to the caller.
    timers.erase(found);
}

bool PairedMessenger::isDefaultPairedDeviceNearby() const {
    // Stays false when there is no service, no device list or no default device. Only the first
    // default device counts, even if others are nearby.
    bool nearby = false;
    if (service_)
        if (auto devices = service_->devices())
            for (const auto& device : *devices)
                if (device.isDefaultPairedDevice) {
                    nearby = device.isNearby;
                    break;
                }
    log_.log("isNearby: %d", nearby ? 1 : 0);
    return nearby;
}

void PairedMessenger::respondOn(const platform::Queue& queue, const Envelope& request, bool bypass,
                                common::OnceCallback<std::shared_ptr<platform::pb::Message>()> build) {
    // The identifier is copied now because the envelope is only borrowed and may be gone when the
    // queued work runs.
    const std::string requestIdentifier = request.context() ? request.context()->outgoingResponseIdentifier : std::string();
    // Begun before queueing so that the transaction also covers the wait on `queue`; the task ends
    // it whether or not a response was built, which keeps begin and end paired.
    platform::ipc::beginTransaction();
    // Capturing `self` keeps the messenger alive until the answer is sent. The lambda is mutable
    // because running the one-time `build` consumes it.
    queue.async([self = shared_from_this(), requestIdentifier, bypass, build = std::move(build)]() mutable {
        auto response = std::move(build)();
        if (response) (void)self->sendResponse(*response, requestIdentifier, bypass);
        platform::ipc::endTransaction();
    });
}

void PairedMessenger::logEnvelope(const Envelope& envelope) const {
    // An envelope without a context is logged with "(null)" in place of an identifier.
    const std::string identifier = envelope.context() ? envelope.context()->outgoingResponseIdentifier : std::string("(null)");
    log_.log("wynProtobuf: (%p); outgoingResponseIdentifier: (%{public}s)", static_cast<const void*>(&envelope), identifier);
}

void PairedMessenger::logParseFailure() const { log_.log("Could not parse incoming protobuf"); }

void PairedMessenger::didSend(companion::Service&, const std::string& identifier, bool success,
                              const std::optional<common::Error>& error) {
    log_.log("service: (%{public}s), account: (%s), identifier: (%{public}s), success: (%d), error: (%@)", options_.channel,
             "(null)", identifier, success ? 1 : 0, error);
    // The delegate is held weakly, so once it is gone a report is only logged. Its answer, whether
    // the identifier was its own, is not used here.
    if (auto delegate = delegate_.lock()) delegate->messageIdentifierDidSend(identifier, success, error);
}

void PairedMessenger::hasBeenDelivered(companion::Service&, const std::string& identifier,
                                       const companion::MessageContext& context) {
    log_.log("service: (%{public}s), account: (%s), identifier: (%{public}s), context: (%{public}s)", options_.channel,
             "(null)", identifier, context.toValue().description());
    // As in didSend, the report is logged first and then passed on only if the delegate still
    // exists.
    if (auto delegate = delegate_.lock()) delegate->messageIdentifierHasBeenDelivered(identifier, context);
}

}  // namespace pairedmessaging
