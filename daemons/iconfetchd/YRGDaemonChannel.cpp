// The daemon's paired-device channel: its set-up, the two sends every message goes through,
// the send reports, and the single-icon exchange in both directions.

#include "daemons/iconfetchd/YRGDaemon.h"
#include "daemons/iconfetchd/YRGLog.h"
#include "daemons/iconfetchd/YRGProtocol.h"
#include "libs/messages/iconfetch/IconChannelMessages.msg.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/events/EventStreamHandler.h"
#include "platform/icons/ResourceGrabber.h"
#include "platform/ipc/Transaction.h"

namespace iconfetchd {

namespace companion = platform::companion;

namespace {

std::string transactionName(std::string_view what) { return "com.tamsor.tikloresourcegrabber." + std::string(what); }

}  // namespace

void YRGDaemon::setUpChannel() {
    wynService_ = companion::Service::create(std::string(kChannel));
    std::weak_ptr<YRGDaemon> weak = weak_from_this();
    wynService_->setProtobufAction(kResourceMessageType, [weak](const companion::Protobuf& message) {
        if (auto self = weak.lock()) self->handleResourceRequest(message);
    });
    wynService_->setProtobufAction(kFullSyncMessageType, [weak](const companion::Protobuf& message) {
        if (auto self = weak.lock()) self->handleFullSyncRequest(message);
    });
    // Responses of both types arrive as unhandled envelopes (incomingUnhandledProtobuf).
    if (auto added = wynService_->addDelegate(weak, platform::Queue::main()); !added)
        kYRGLog.error("Could not attach to %{public}s: %@", std::string(kChannel), added.error());
    // Notifications that start the job are the job's business; their events carry nothing here.
    if (auto handled = platform::events::setEventStreamHandler("com.tamsor.notifyd.matching", platform::Queue::main(),
                                                               [](const platform::events::LaunchEvent&) {});
        !handled)
        kYRGLog.error("Could not handle the notification stream: %@", handled.error());
}

std::optional<companion::Device> YRGDaemon::defaultPairedDevice() const {
    auto devices = wynService_->devices();
    if (!devices) return std::nullopt;
    for (const companion::Device& device : *devices)
        if (device.isDefaultPairedDevice) return device;
    return std::nullopt;
}

std::optional<std::string> YRGDaemon::sendProtobufRequest(const platform::pb::Message& message, std::uint16_t type,
                                                          std::int32_t priority, bool expectsResponse,
                                                          RequestHandler requestHandler, ErrorHandler errorHandler,
                                                          double timeout) {
    common::Dictionary options{{std::string(companion::kSendMessageOptionExpectsPeerResponseKey), common::Value(expectsResponse)}};
    if (timeout > 0) options[std::string(companion::kSendMessageOptionTimeoutKey)] = common::Value(timeout);
    const companion::Protobuf envelope(message.data(), type, false);
    auto sent = wynService_->sendProtobuf(envelope, {std::string(companion::kDefaultPairedDevice)}, priority, options);
    const std::size_t size = envelope.data().size();
    if (sent) {
        if (requestHandler) {
            kYRGLog.log("sent request of %zu bytes, identifier %{public}s", size, *sent);
            requestHandler(*sent, std::nullopt);
        }
        return *sent;
    }
    kYRGLog.error("could not send request of %zu bytes (no identifier): %@", size, sent.error());
    const common::Error error = sent.error().domain().empty() ? resourceGrabberError("send was not successful") : sent.error();
    if (requestHandler) requestHandler(std::nullopt, error);
    if (errorHandler) errorHandler(error);
    return std::nullopt;
}

std::optional<std::string> YRGDaemon::sendProtobufResponse(const platform::pb::Message& message, std::uint16_t type,
                                                           std::int32_t priority, const companion::Protobuf& wynRequest,
                                                           SendCompletion completionHandler, double timeout) {
    const std::string answered = wynRequest.context() ? wynRequest.context()->outgoingResponseIdentifier : std::string();
    common::Dictionary options{{std::string(companion::kSendMessageOptionPeerResponseIdentifierKey), common::Value(answered)}};
    if (timeout > 0) options[std::string(companion::kSendMessageOptionTimeoutKey)] = common::Value(timeout);
    const companion::Protobuf envelope(message.data(), type, true);
    auto sent = wynService_->sendProtobuf(envelope, {std::string(companion::kDefaultPairedDevice)}, priority, options);
    const std::size_t size = envelope.data().size();
    if (sent) kYRGLog.log("sent response of %zu bytes, identifier %{public}s, answering %{public}s", size, *sent, answered);
    else kYRGLog.error("could not send response of %zu bytes answering %{public}s: %@", size, answered, sent.error());
    if (completionHandler) {
        std::optional<common::Error> error;
        if (!sent) error = sent.error().domain().empty() ? resourceGrabberError("send was not successful") : sent.error();
        completionHandler(static_cast<bool>(sent), error);
    }
    return sent ? std::optional<std::string>(*sent) : std::nullopt;
}

void YRGDaemon::handleResourceRequest(const companion::Protobuf& message) {
    auto transaction = std::make_shared<platform::ipc::NamedTransaction>(transactionName("request_response"));
    transaction->beginTransaction();
    std::weak_ptr<YRGDaemon> weak = weak_from_this();
    operationQueue_.addOperation([weak, message, transaction] {
        auto self = weak.lock();
        if (!self) return;
        kYRGLog.log("Handling resource request");
        auto request = iconfetch::YRGPBResourceRequest::fromData(message.data());
        if (!request) {
            kYRGLog.error("Could not parse incoming resource request; dropped");
            return;
        }
        iconfetch::YRGPBResourceResponse response;
        if (request->type() == kResourceTypeIcon) {
            const std::string bundleID = request->bundleID().value_or("");
            const auto record = platform::appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(bundleID);
            if (auto data = platform::icons::iconData(bundleID, request->iconVariant(), record ? &*record : nullptr))
                response.setResource(std::move(*data));
        }
        if (response.hasResource()) kYRGLog.log("Responding to remote request: found");
        else kYRGLog.error("Responding to remote request: not found");
        self->sendProtobufResponse(response, kResourceMessageType, static_cast<std::int32_t>(kMessagePriority), message,
                                   [transaction](bool success, const std::optional<common::Error>& error) {
                                       if (!success) kYRGLog.error("Resource response send error %{public}@", error);
                                       transaction->endTransaction();
                                   },
                                   kResourceResponseTimeout);
    });
}

void YRGDaemon::handleResourceResponse(const companion::Protobuf& message) {
    const std::optional<std::string> identifier = message.context() ? message.context()->incomingResponseIdentifier : std::nullopt;
    auto request = identifier ? requestDictionary_.objectForKey(*identifier) : nullptr;
    if (!request) {
        kYRGLog.error("no request for response %{public}s; dropped", identifier.value_or("(none)"));
        return;
    }
    auto response = iconfetch::YRGPBResourceResponse::fromData(message.data());
    if (!response) {
        kYRGLog.error("Could not parse the resource response %{public}s; dropped", *identifier);
        return;
    }
    request->handleResponse(response.get());
}

void YRGDaemon::incomingUnhandledProtobuf(companion::Service&, const companion::Protobuf& message) {
    if (!message.isResponse()) {
        kYRGLog.error("request of unknown type %u dropped", static_cast<unsigned>(message.type()));
        return;
    }
    switch (message.type()) {
    case kResourceMessageType: handleResourceResponse(message); break;
    case kFullSyncMessageType: handleFullSyncResponse(message); break;
    default: kYRGLog.error("response of unknown type %u dropped", static_cast<unsigned>(message.type())); break;
    }
}

void YRGDaemon::didSend(companion::Service&, const std::string& identifier, bool, const std::optional<common::Error>& error) {
    if (!error) {
        kYRGLog.log("message %{public}s sent successfully", identifier);
        return;
    }
    kYRGLog.error("message %{public}s failed to send: %@", identifier, *error);
    if (handleFullSyncResponseForIdentifier(identifier, nullptr, error)) return;
    if (auto request = requestDictionary_.objectForKey(identifier)) {
        request->handleResponse(nullptr);
        return;
    }
    // Not on record yet, or never to be: kept for a sender that may be recording it now. One
    // that is not kept had no sender in flight, so a record made meanwhile is ours to complete.
    const bool kept = unmatchedSendFailures_.remember(identifier, *error);
    if (auto request = requestDictionary_.objectForKey(identifier); request && (!kept || unmatchedSendFailures_.take(identifier))) {
        request->handleResponse(nullptr);
    } else if (pendingFullSyncIdentifier() == identifier) {
        std::optional<common::Error> failure = kept ? unmatchedSendFailures_.take(identifier) : error;
        if (failure) handleFullSyncResponseForIdentifier(identifier, nullptr, failure);
    }
}

}  // namespace iconfetchd
