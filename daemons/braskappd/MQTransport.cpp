#include "daemons/braskappd/MQTransport.h"

#include <chrono>
#include <deque>

#include "common/core/Time.h"
#include "common/plist/PropertyList.h"
#include "daemons/braskappd/MQCompanionChannel.h"
#include "daemons/braskappd/MQError.h"
#include "daemons/braskappd/MQLog.h"
#include "daemons/braskappd/MQPowerLog.h"
#include "daemons/braskappd/MQUtils.h"
#include "platform/companion/CompanionConstants.h"

namespace braskappd {

namespace companion = platform::companion;

namespace {

constexpr std::int64_t kPriority = 200;

// A failed send the link gave no error for still fails: a code other than 0, which callers
// count as a success.
common::Error failureOf(const std::optional<common::Error>& error) {
    return error.value_or(common::Error(std::string(companion::kErrorDomain), -1, "send failed without an error"));
}

std::chrono::nanoseconds seconds(double value) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(value * 1e9));
}

bool isLinkError(const common::Error& error, companion::LinkError code) {
    return error.is(companion::kErrorDomain, static_cast<std::int64_t>(code));
}

}  // namespace

struct MQTransport::SendRequest {
    bool isProtobuf = true;
    std::optional<companion::Protobuf> protobuf;
    std::optional<std::string> sender;
    common::Value propertyList;
    double timeOut = 0;
    std::int32_t securityType = kMQSecureWhenUnlocked;
    std::optional<common::Date> retryExpiration;
    std::uint32_t tryGeneration = 0;
    Completion completion;
};

struct MQTransport::Entry {
    std::string id;
    Completion completion;
    // Kept for a resend (the full entry).
    std::optional<SendRequest> saved;
    common::Date lastSendAttemptDate;
    bool secure = false;
};

MQTransport& MQTransport::sharedInstance() {
    static MQTransport* transport = [] {
        auto* made = new MQTransport(MQCompanionChannel::open(kMQSecureChannel), MQCompanionChannel::open(kMQInsecureChannel));
        MQCompanionChannel::attach(made);
        return made;
    }();
    return *transport;
}

// The contexts of recently delivered incoming messages, each kept half a second past its delivery.
struct MQTransport::RetainedContexts {
    const platform::Queue queue = platform::Queue::serial("com.tamsor.ruskelappd.retainedWYNMessageContexts");
    std::deque<companion::MessageContext> contexts;  // on queue
};

MQTransport::MQTransport(std::unique_ptr<MQChannel> secure, std::unique_ptr<MQChannel> insecure)
    : secure_(std::move(secure)), insecure_(std::move(insecure)), retainedContexts_(std::make_shared<RetainedContexts>()) {}

MQTransport::~MQTransport() = default;

void MQTransport::setTransportDelegate(std::shared_ptr<MQTransportDelegate> delegate) {
    mainDelegate_ = delegate;
    sendQueue_.sync([&] { delegate_ = std::move(delegate); });
}

bool MQTransport::sendProtobuf(const companion::Protobuf& protobuf, const std::optional<std::string>& sender,
                               double timeOut, std::int32_t securityType, Completion completion) {
    SendRequest request;
    request.protobuf = protobuf;
    request.sender = sender;
    request.timeOut = timeOut;
    request.securityType = securityType;
    request.completion = std::move(completion);
    return send(std::move(request));
}

void MQTransport::sendPlist(const common::Value& propertyList, double timeOut, std::int32_t securityType,
                            Completion completion) {
    SendRequest request;
    request.isProtobuf = false;
    request.propertyList = propertyList;
    request.timeOut = timeOut;
    request.securityType = securityType;
    request.completion = std::move(completion);
    send(std::move(request));
}

bool MQTransport::send(SendRequest request) {
    if (sendQueue_.isCurrent()) {
        // A completion runs on the send queue; a synchronous send from there would wait for itself.
        MQ_LOG_ERROR(kMQDefaultLog, "a send was made from the send queue itself");
        std::abort();
    }
    return sendQueue_.syncValue([&] { return sendOnQueue(std::move(request)); });
}

bool MQTransport::sendOnQueue(SendRequest request) {
    auto complete = [&](std::optional<common::Error> error) {
        if (request.completion) request.completion(std::move(error));
    };
    if (mqUtils_isDemoProgram201()) {
        complete(std::nullopt);
        return true;
    }
    if (request.tryGeneration == 0 && outgoingMessageBlockedUntil_) {
        holdBack(std::move(request));
        return true;
    }
    if (!canSend_) {
        MQ_LOG_ERROR(kMQDefaultLog, "canSend == NO");
        complete(MQError::errorWithCode(MQErrorCode::NoSpace));
        return false;
    }

    std::string application;
    bool bypass = false;
    common::Bytes plistData;
    if (request.isProtobuf) {
        application = request.sender.value_or(std::string(kMQDaemonIdentifier));
        if (request.sender == ".BR") {
            MQ_LOG(kMQDefaultLog, "isBrulioCommand, setting WYNSendMessageOptionBypassTandrelKey=YES");
            application = std::string(kMQDaemonIdentifier);
            bypass = true;
        }
        MQPowerLog::sharedInstance().logEvent({{"action", "sendPlist2"}, {"application", application},
                                               {"length", common::Value::uint64(request.protobuf->data().size())}});
    } else {
        if (request.propertyList.isNull()) {
            MQ_LOG_ERROR(kMQDefaultLog, "propertyList == nil");
            complete(MQError::errorWithCode(MQErrorCode::PlistToData));
            return false;
        }
        auto encoded = common::plist::writeBinary(request.propertyList);
        if (!encoded) {
            MQ_LOG_ERROR(kMQDefaultLog, "dataWithPropertyListe error: (%{public}@)", encoded.error());
            complete(encoded.error());
            return false;
        }
        plistData = std::move(*encoded);
        const std::string* receiver = request.propertyList.stringAt("i");
        application = receiver ? *receiver : std::string(kMQDaemonIdentifier);
        MQPowerLog::sharedInstance().logEvent({{"action", "sendPlist1"}, {"application", application},
                                               {"length", common::Value::uint64(plistData.size())}});
    }

    common::Dictionary options{
        {std::string(companion::kSendMessageOptionEncryptPayloadKey), true},
        {std::string(companion::kSendMessageOptionForceLocalDeliveryKey), false},
        {std::string(companion::kSendMessageOptionMarionelKey), true},
        {std::string(companion::kSendMessageOptionTandrelIdentifiersOverrideKey), common::Array{application}},
    };
    if (bypass) options[std::string(companion::kSendMessageOptionBypassTandrelKey)] = true;
    if (request.timeOut == companion::kMaxMessageTimeout - 1.0)
        options[std::string(companion::kSendMessageOptionTimeoutKey)] = request.timeOut;

    const std::size_t size = request.isProtobuf ? request.protobuf->data().size() : plistData.size();
    if (request.isProtobuf)
        MQ_LOG_DEBUG(kMQDefaultLog, "# # # # %{public}@ size=%d", mqUtils_timestampSuffix(), static_cast<int>(size));
    if (delegate_) delegate_->logDataSent(static_cast<std::uint32_t>(size), application);

    MQChannel* channel = serviceForTransport(request.securityType);
    if (!channel) {
        complete(MQError::errorWithCode(MQErrorCode::NoFirstUnlock));
        return false;
    }
    auto sent = request.isProtobuf ? channel->sendProtobuf(*request.protobuf, kPriority, options)
                                   : channel->sendData(plistData, kPriority, options);
    if (!sent) {
        if (request.isProtobuf)
            MQ_LOG_ERROR(kMQDefaultLog, "Error - could not send data on service (%{public}@) for %{public}@ (%{public}@)",
                         channel->serviceName(), application, sent.error());
        else
            MQ_LOG_ERROR(kMQDefaultLog, "sendPlist, Error - could not send data on service (%{public}@) for %{public}@ (%{public}@)",
                         channel->serviceName(), application, sent.error());
        complete(sent.error());
        return false;
    }
    const std::string& identifier = *sent;
    const bool secure = channel == secure_.get();
    MQ_LOG(kMQDefaultLog, "sent message with identifier %{public}@ for %{public}@ on %{public}@ service", identifier,
           application, std::string(secure ? "secure" : "insecure"));

    Entry entry;
    entry.id = identifier;
    entry.completion = std::move(request.completion);
    entry.lastSendAttemptDate = mqUtils_now();
    entry.secure = secure;
    // A resend always carries the block on (saved again or not), so that its outcome ends it.
    const bool save = saveForPossibleResend(*channel);
    if (save || request.tryGeneration > 0) {
        MQ_LOG(kMQDefaultLog, "Blocking further sends until %{public}@ succeeds or fails", identifier);
        outgoingMessageBlockedUntil_ = identifier;
    }
    if (save) {
        SendRequest saved = request;
        saved.completion = nullptr;
        if (!saved.retryExpiration)
            saved.retryExpiration = common::Date{entry.lastSendAttemptDate.seconds + kMQResendWindowSeconds};
        entry.saved = std::move(saved);
    }
    store(identifier, std::move(entry), request.timeOut);
    return true;
}

void MQTransport::sendData(const std::optional<common::Bytes>& data, const std::string& application,
                           std::int64_t priority, Completion completion) {
    sendQueue_.sync([&] {
        auto complete = [&](std::optional<common::Error> error) {
            if (completion) completion(std::move(error));
        };
        if (mqUtils_isDemoProgram201()) return complete(std::nullopt);
        if (!canSend_) {
            MQ_LOG_ERROR(kMQDefaultLog, "canSend == NO");
            return complete(MQError::errorWithCode(MQErrorCode::NoSpace));
        }
        if (!data) {
            MQ_LOG_ERROR(kMQDefaultLog, "WYN outgoingData == nil");
            return;
        }
        MQPowerLog::sharedInstance().logEvent(
            {{"action", "sendData"}, {"application", application}, {"length", common::Value::uint64(data->size())}});
        const common::Dictionary options{
            {std::string(companion::kSendMessageOptionEncryptPayloadKey), false},
            {std::string(companion::kSendMessageOptionForceLocalDeliveryKey), false},
            {std::string(companion::kSendMessageOptionBypassTandrelKey), true},
            {std::string(companion::kSendMessageOptionTimeoutKey), companion::kMaxMessageTimeout},
            {std::string(companion::kSendMessageOptionTandrelIdentifiersOverrideKey),
             common::Array{std::string("com.tamsor.ruskelappd") + ".installer"}},
        };
        MQChannel* channel = serviceForTransport(kMQSecureWhenUnlocked);
        if (!channel) return complete(MQError::errorWithCode(MQErrorCode::NoFirstUnlock));
        auto sent = channel->sendData(*data, priority, options);
        if (!sent) {
            MQ_LOG_ERROR(kMQDefaultLog, "Error - could not send data on service (%{public}@) for %{public}@ (%{public}@)",
                         channel->serviceName(), application, sent.error());
            return complete(sent.error());
        }
        MQ_LOG(kMQDefaultLog, "sent message with identifier %{public}@ for %{public}@ on %{public}@ service", *sent,
               application, std::string(channel == secure_.get() ? "secure" : "insecure"));
        Entry entry;
        entry.id = *sent;
        entry.completion = std::move(completion);
        entry.secure = channel == secure_.get();
        store(*sent, std::move(entry), companion::kMaxMessageTimeout);
    });
}

MQChannel* MQTransport::serviceForTransport(std::int32_t securityType) {
    const bool unlocked = delegate_ && delegate_->unlockedSinceBoot();
    MQChannel* insecure = insecure_.get();
    auto chooseInsecure = [&]() -> MQChannel* {
        if (!insecure)
            MQ_LOG_ERROR(kMQDefaultLog, "Trying to send with insecure, but we have no insecure remote service.");
        return insecure;
    };
    switch (securityType) {
    case kMQSecureOnly:
        if (!unlocked) {
            MQ_LOG_ERROR(kMQDefaultLog, "secure transport required, but haven't unlocked since boot. Tossing send request.");
            return nullptr;
        }
        return secure_.get();
    case kMQSecureWhenUnlocked: return unlocked ? secure_.get() : chooseInsecure();
    case kMQInsecureOnly: return chooseInsecure();
    default: return nullptr;
    }
}

void MQTransport::store(const std::string& identifier, Entry entry, double timeOut) {
    messagesAccessQueue_.sync([&] { messages_[identifier] = std::move(entry); });
    // An outcome that never comes still answers the caller: a time-out error once the message's
    // time-out (the service's longest when it has none) and a margin have passed.
    const double wait = (timeOut > 0 ? timeOut : companion::kMaxMessageTimeout) + kMQCompletionExpiryMarginSeconds;
    sendQueue_.after(seconds(wait), [this, identifier] {
        std::optional<Entry> expired;
        messagesAccessQueue_.sync([&] {
            auto found = messages_.find(identifier);
            if (found == messages_.end()) return;
            expired = std::move(found->second);
            messages_.erase(found);
        });
        if (!expired) return;
        MQ_LOG_ERROR(kMQDefaultLog, "no outcome for message %{public}@; answering with a time-out", identifier);
        removeOutgoingMessageBlockIfIdentiferMatches(identifier, std::nullopt);
        if (expired->completion)
            expired->completion(common::Error(std::string(companion::kErrorDomain),
                                              static_cast<std::int64_t>(companion::LinkError::Timeout),
                                              "The message's time-out passed without an outcome"));
    });
}

void MQTransport::didSend(MQChannel& channel, const std::string& identifier, bool success,
                          const std::optional<common::Error>& error) {
    const bool secure = &channel == secure_.get();
    sendQueue_.async([this, identifier, secure, success, error, name = channel.serviceName()] {
        (void)name;
        outcome(identifier, secure, success, error);
    });
}

void MQTransport::outcome(const std::string& identifier, bool secure, bool success,
                          const std::optional<common::Error>& error) {
    const std::string serviceName = secure ? kMQSecureChannel : kMQInsecureChannel;
    const char* channelWord = secure ? "secure" : "insecure";
    if (success) {
        removeOutgoingMessageBlockIfIdentiferMatches(identifier, std::nullopt);
        MQ_LOG(kMQDefaultLog, "Got success sending message with identifier %{public}@ on %{public}@ service", identifier,
               std::string(channelWord));
    } else {
        const common::Error failure = failureOf(error);
        const bool blocked = outgoingMessageBlockedUntil_ == identifier;
        if ((blocked || isLinkError(failure, companion::LinkError::DataProtection)) &&
            handleDataProtectionSendFailureOrRetryFailure(identifier, failure))
            return;
        MQ_LOG_ERROR(kMQDefaultLog,
                     "Got failure sending message with identifier (%{public}@) on service (%{public}@). sends currently %{public}@ blocked until send of this message.%{public}@ error: %{public}@",
                     identifier, serviceName, std::string(blocked ? "ARE" : "ARE NOT"),
                     std::string(blocked ? " Unblocking now." : ""), failure);
        removeOutgoingMessageBlockIfIdentiferMatches(identifier, failure);
        MQ_LOG_ERROR(kMQDefaultLog, "identifier (%{public}@), serviceName (%{public}@), success: %d error, domain: %{public}@, code: %ld",
                     identifier, serviceName, 0, failure.domain(), static_cast<long>(failure.code()));
        if (failure.code() == static_cast<std::int64_t>(companion::LinkError::NoSpace)) canSend_ = false;
    }
    std::optional<Entry> entry;
    messagesAccessQueue_.sync([&] {
        auto found = messages_.find(identifier);
        if (found == messages_.end()) return;
        entry = std::move(found->second);
        messages_.erase(found);
    });
    if (!entry) {
        MQ_LOG_ERROR(kMQDefaultLog, "Error - cannot find message for (%{public}@) serviceName: (%{public}@)", identifier, serviceName);
        return;
    }
    if (!entry->completion) {
        MQ_LOG_ERROR(kMQDefaultLog, "Error - cannot find completion block for (%{public}@) serviceName: (%{public}@)", identifier,
                     serviceName);
        return;
    }
    entry->completion(success ? std::nullopt : std::optional<common::Error>(failureOf(error)));
}

bool MQTransport::saveForPossibleResend(MQChannel& channel) {
    if (&channel != secure_.get() || !delegate_) return false;
    auto unlocked = delegate_->dateOfFirstUnlock();
    if (!unlocked) return false;
    const double ago = mqUtils_now().seconds - unlocked->seconds;
    if (-ago <= -kMQResendWindowSeconds) return false;
    MQ_LOG(kMQDefaultLog,
           "First unlock was %1.0f seconds ago (less than %1.0f seconds), so saving for possible resend upon failure", ago,
           kMQResendWindowSeconds);
    return true;
}

bool MQTransport::handleDataProtectionSendFailureOrRetryFailure(const std::string& identifier, const common::Error& error) {
    std::optional<Entry> entry;
    messagesAccessQueue_.sync([&] {
        auto found = messages_.find(identifier);
        if (found != messages_.end() && found->second.saved) entry = found->second;
    });
    if (!entry) return false;
    const bool dataProtection = isLinkError(error, companion::LinkError::DataProtection);
    SendRequest request = *entry->saved;
    if (request.retryExpiration->seconds < mqUtils_now().seconds) {
        if (dataProtection)
            MQ_LOG_ERROR(kMQDefaultLog,
                         "Got data protection class send failure, but we've done first unlock. Giving up after %1.0f seconds",
                         kMQResendWindowSeconds);
        else
            MQ_LOG_ERROR(kMQDefaultLog,
                         "Got error re-trying to send the message we're blocked on, but we've done first unlock. Giving up after %1.0f seconds. %{public}@",
                         kMQResendWindowSeconds, error);
        return false;
    }
    messagesAccessQueue_.sync([&] { messages_.erase(identifier); });
    const std::uint32_t generation = request.tryGeneration;
    const double delay = generation == 0 ? 0.0 : generation == 1 ? 0.25 : 2.0;
    if (dataProtection)
        MQ_LOG(kMQDefaultLog,
               "Got data protection class send failure, but we've done first unlock. Will try again in %1.0f seconds", delay);
    else
        MQ_LOG_ERROR(kMQDefaultLog,
                     "Got error re-trying to send the message we're blocked on, but we've done first unlock. Will try again in %1.0f seconds. %{public}@",
                     delay, error);
    request.tryGeneration = generation + 1;
    request.completion = std::move(entry->completion);
    auto resend = [this, request = std::move(request)]() mutable { sendOnQueue(std::move(request)); };
    if (delay == 0)
        sendQueue_.async(std::move(resend));
    else
        sendQueue_.after(seconds(delay), std::move(resend));
    return true;
}

void MQTransport::holdBack(SendRequest request) {
    MQ_LOG(kMQDefaultLog, "Currently blocking outgoing messages on %{public}@", *outgoingMessageBlockedUntil_);
    if (!blockedOutgoingMessagesQueue_) {
        blockedOutgoingMessagesQueue_ = platform::Queue::serial("com.tamsor.wristel.blockedOutgoingMessage");
        blockedOutgoingMessagesQueue_->suspend();
    }
    blockedOutgoingMessagesQueue_->async([this, request = std::move(request)]() mutable {
        sendQueue_.sync([&] { sendOnQueue(std::move(request)); });
    });
}

void MQTransport::removeOutgoingMessageBlockIfIdentiferMatches(const std::string& identifier,
                                                               const std::optional<common::Error>& error) {
    if (outgoingMessageBlockedUntil_ != identifier) return;
    std::string how = "succeeded";
    if (error) how = "failed with error " + error->localizedDescription();
    MQ_LOG(kMQDefaultLog, "we were blocked on %{public}@ and it %{public}@. unblocking", identifier, how);
    if (blockedOutgoingMessagesQueue_) {
        MQ_LOG(kMQDefaultLog, "flushing _blockedOutgoingMessagesQueue");
        platform::Queue held = *blockedOutgoingMessagesQueue_;
        blockedOutgoingMessagesQueue_.reset();
        held.resume();
    }
    outgoingMessageBlockedUntil_.reset();
}

void MQTransport::incomingProtobuf(MQChannel& channel, const companion::Protobuf& protobuf) {
    const bool secure = &channel == secure_.get();
    const std::shared_ptr<MQTransportDelegate>& delegate = mainDelegate_;
    const std::string identifier = protobuf.context() ? protobuf.context()->outgoingResponseIdentifier : std::string();
    if (secure && delegate) delegate->didReceiveSecureData();
    MQ_LOG(kMQDefaultLog, "received protobuf msg with identifier %{public}@ on %{public}@ service", identifier,
           std::string(secure ? "secure" : "insecure"));
    if (kMQDefaultLog.enabled(common::log::Level::Debug))
        MQ_LOG_DEBUG(kMQDefaultLog, "# # # # %{public}@ size=%d", mqUtils_timestampSuffix(), static_cast<int>(protobuf.data().size()));
    if (!delegate) return;
    delegate->incomingProtobuf(protobuf);
    temporarilyRetainMessageContext(protobuf.context());
}

void MQTransport::temporarilyRetainMessageContext(const std::optional<companion::MessageContext>& context) {
    if (!context) return;
    const std::shared_ptr<RetainedContexts> retained = retainedContexts_;
    retained->queue.sync([&] { retained->contexts.push_back(*context); });
    // Each goes half a second after it came, so the oldest is always the next to go.
    retained->queue.after(std::chrono::milliseconds(500), [retained] {
        if (!retained->contexts.empty()) retained->contexts.pop_front();
        if (retained->contexts.size() > 20)
            MQ_LOG_ERROR(kMQDefaultLog, "%lu retained WYNMessageContexts", static_cast<unsigned long>(retained->contexts.size()));
    });
}

std::size_t MQTransport::retainedMessageContextCount() {
    return retainedContexts_->queue.syncValue([&] { return retainedContexts_->contexts.size(); });
}

void MQTransport::incomingData(MQChannel& channel, const std::optional<common::Bytes>& data,
                               const companion::MessageContext& context) {
    const bool secure = &channel == secure_.get();
    const std::string& identifier = context.outgoingResponseIdentifier;
    MQ_LOG(kMQDefaultLog, "received data msg with identifier %{public}@ on %{public}@ service", identifier,
           std::string(secure ? "secure" : "insecure"));
    if (!data) {
        MQ_LOG_ERROR(kMQDefaultLog, "WYN incomingData == nil,  account: %{public}@, serviceName: %{public}@, fromID: %{public}@, context: %{public}@",
                     std::string(), channel.serviceName(), std::string(), identifier);
        return;
    }
    const std::shared_ptr<MQTransportDelegate>& delegate = mainDelegate_;
    if (!delegate) return;
    if (secure) delegate->didReceiveSecureData();
    delegate->incomingData(*data);
    temporarilyRetainMessageContext(context);
}

void MQTransport::spaceDidBecomeAvailable(MQChannel&) {
    sendQueue_.async([this] { serviceSpaceDidBecomeAvailable(); });
}

void MQTransport::serviceSpaceDidBecomeAvailable() {
    MQ_LOG(kMQDefaultLog, "");
    canSend_ = true;
}

std::optional<std::string> MQTransport::outgoingMessageBlockedUntil() {
    return sendQueue_.syncValue([&] { return outgoingMessageBlockedUntil_; });
}

std::size_t MQTransport::pendingCompletionCount() {
    return messagesAccessQueue_.syncValue([&] { return messages_.size(); });
}

bool MQTransport::canSend() {
    return sendQueue_.syncValue([&] { return canSend_; });
}

void MQTransport::setPreferInfraWiFi(bool prefer) {
    secure_->setPreferInfraWiFi(prefer);
    if (insecure_) insecure_->setPreferInfraWiFi(prefer);
}

void MQTransport::enableWiFiIfNeededForDataOfSize(std::int64_t size) {
    wifiQueue_.sync([&] {
        wifiThresholdCount_ += size;
        if (wifiThresholdCount_ >= kMQWiFiThreshold && !wifiEnabled_) {
            MQ_LOG(kMQDefaultLog, "we will try to use wifi");
            setPreferInfraWiFi(true);
            wifiEnabled_ = true;
        }
    });
}

void MQTransport::disableWiFiIfNeededForDataOfSize(std::int64_t size) {
    wifiQueue_.sync([&] {
        wifiThresholdCount_ = std::max<std::int64_t>(0, wifiThresholdCount_ - size);
        if (wifiThresholdCount_ < kMQWiFiThreshold && wifiEnabled_) {
            MQ_LOG(kMQDefaultLog, "don't need wifi anymore");
            setPreferInfraWiFi(false);
            ++wifiTimerGeneration_;
            wifiEnabled_ = false;
        }
    });
}

bool MQTransport::isWiFiRequiredForSize(std::int64_t size) {
    return wifiQueue_.syncValue([&] { return wifiThresholdCount_ + size > kMQWiFiThreshold; });
}

bool MQTransport::isWiFiEnabled() {
    return wifiQueue_.syncValue([&] { return wifiEnabled_; });
}

void MQTransport::keepWiFiAliveIfNeeded() {
    wifiQueue_.sync([&] {
        if (wifiEnabled_) startWiFiTimer();
    });
}

void MQTransport::startWiFiTimer() {
    const std::uint64_t generation = ++wifiTimerGeneration_;
    wifiQueue_.after(std::chrono::seconds(60), [this, generation] {
        if (generation != wifiTimerGeneration_ || !wifiEnabled_) return;
        setPreferInfraWiFi(false);
        wifiEnabled_ = false;
    });
}

}  // namespace braskappd
