/*
 * Carries typed messages between one companion channel and the handlers registered for their
 * types. Targets are added first, then startHandlingMessages creates the service, and only after
 * that can send succeed. Incoming messages go through route to their target, and the outcome of a
 * send comes back through didSend to the delegate under the message's identifier. Changes in
 * nearby devices are reduced to a connected flag for the observers.
 */
#include "platform/mediaremote/MessageCenter.h"

#include "common/log/Log.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/mediaremote/MediaRemoteConstants.h"

namespace platform::mediaremote {

namespace {

const common::Log kMessageCenterLog{"com.tamsor.tiklomusic", "TikloMediaRemote"};

}  // namespace

// The centre must be owned by a shared_ptr, because its other methods call shared_from_this and
// weak_from_this.
std::shared_ptr<MessageCenter> MessageCenter::create(std::string channel) {
    return std::shared_ptr<MessageCenter>(new MessageCenter(std::move(channel)));
}

MessageCenter::MessageCenter(std::string channel)
    : channel_(std::move(channel)), callbackQueue_(Queue::serial("com.tamsor.mediaremote.messagecenter")) {}

void MessageCenter::addTarget(std::uint16_t type, Target target) { targets_[type] = std::move(target); }

void MessageCenter::setDelegate(std::weak_ptr<MessageCenterDelegate> delegate) { delegate_ = std::move(delegate); }

void MessageCenter::addConnectivityObserver(ConnectivityObserver observer) {
    // The list is changed on the callback queue, the same queue given to the service for delegate
    // callbacks. Observers are therefore added asynchronously, and hear of later changes rather
    // than the current state.
    callbackQueue_.async([self = shared_from_this(), observer = std::move(observer)]() mutable {
        self->observers_.push_back(std::move(observer));
    });
}

common::Result<void> MessageCenter::startHandlingMessages() {
    service_ = companion::Service::create(channel_);
    std::weak_ptr<MessageCenter> weak = weak_from_this();
    for (const auto& [type, target] : targets_)
        service_->setProtobufAction(type, [weak](const companion::Protobuf& message) {
            if (auto self = weak.lock()) self->route(message);
        });
    return service_->addDelegate(weak_from_this(), callbackQueue_);
}

common::Result<std::string> MessageCenter::send(const OutgoingRequest& request) {
    if (!service_) return common::fail(common::Error(std::string(kMessageCenterErrorDomain), 1, "the message centre has not started"));
    common::Dictionary options;
    // Options are set only when asked for; a timeout of zero or less is left out rather than sent
    // as a value.
    if (request.timeout > 0) options[std::string(companion::kSendMessageOptionTimeoutKey)] = common::Value(request.timeout);
    if (request.bypass) options[std::string(companion::kSendMessageOptionBypassTandrelKey)] = common::Value(true);
    if (request.skipStorage) options[std::string(companion::kSendMessageOptionSkipStorageKey)] = common::Value(true);
    if (request.expectReply) options[std::string(companion::kSendMessageOptionExpectsPeerResponseKey)] = common::Value(true);
    if (request.queueOneIdentifier)
        options[std::string(companion::kSendMessageOptionQueueOneIdentifierKey)] = common::Value(*request.queueOneIdentifier);
    companion::Protobuf envelope(request.payload.value_or(common::Bytes{}), request.type, false);
    return service_->sendProtobuf(envelope, {std::string(companion::kDefaultPairedDevice)}, request.priority, options);
}

// Reports on the default paired device alone: another device being nearby does not count. Before
// the start, or if the device list cannot be read, the answer is false.
bool MessageCenter::isConnected() const {
    if (!service_) return false;
    auto devices = service_->devices();
    if (!devices) return false;
    for (const auto& device : *devices)
        if (device.isDefaultPairedDevice) return device.isNearby;
    return false;
}

void MessageCenter::route(const companion::Protobuf& message) {
    auto target = targets_.find(message.type());
    if (target == targets_.end()) {
        kMessageCenterLog.info("Dropping a message of type %u without a target", static_cast<unsigned>(message.type()));
        return;
    }
    target->second(message);
}

void MessageCenter::didSend(companion::Service&, const std::string& identifier, bool success,
                            const std::optional<common::Error>& error) {
    auto delegate = delegate_.lock();
    if (!delegate) return;
    if (success) {
        delegate->messageCenterDidSend(identifier, std::nullopt);
        return;
    }
    // A link timeout becomes the centre's own code 23, other errors pass unchanged, and a failure
    // without an error gets code 1. The delegate can thus take an absent error to mean success.
    std::optional<common::Error> reported = error;
    if (error && error->domain() == companion::kErrorDomain && error->code() == static_cast<std::int64_t>(companion::LinkError::Timeout))
        reported = common::Error(std::string(kMessageCenterErrorDomain), kMessageCenterErrorTimedOut, "the message ran out of time");
    if (!reported) reported = common::Error(std::string(kMessageCenterErrorDomain), 1, "the message could not be sent");
    delegate->messageCenterDidSend(identifier, reported);
}

// Messages whose type had no action at the start arrive here, so a target added later is still
// found; otherwise route logs and drops them.
void MessageCenter::incomingUnhandledProtobuf(companion::Service&, const companion::Protobuf& message) { route(message); }

void MessageCenter::nearbyDevicesChanged(companion::Service&, const std::vector<companion::Device>& devices) {
    // The devices nearby now: none once the link went down.
    const bool connected = !devices.empty();
    // Observers hear transitions only: going from one nearby device to two leaves the flag true
    // and calls nobody.
    if (connected_ == connected) return;
    connected_ = connected;
    for (const auto& observer : observers_) observer(connected);
}

}  // namespace platform::mediaremote
