#include "daemons/tiklophotosd/messagecenter/YMSMessageCenter.h"

#include <cstdio>

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/Unicode.h"
#include "daemons/tiklophotosd/YPTOLog.h"
#include "daemons/tiklophotosd/utilities/YPTOPairingListener.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/events/EventStreamHandler.h"
#include "platform/events/LaunchEvents.h"

namespace tiklophotosd {

namespace companion = platform::companion;

namespace {

constexpr double kDefaultExpirySeconds = 3600;

const std::set<std::string>& pairedDevice() {
    static const std::set<std::string> destinations{std::string(companion::kDefaultPairedDevice)};
    return destinations;
}

common::Date secondsFromNow(double seconds) { return common::Date{common::now().seconds + seconds}; }

void appendID(common::Bytes& frame, std::uint16_t id) {
    frame.push_back(static_cast<std::uint8_t>(id & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(id >> 8));
}

std::uint16_t readID(const common::Bytes& data) { return static_cast<std::uint16_t>(data[0] | (data[1] << 8)); }

std::string identifierText(const common::Result<std::string>& sent) { return sent ? *sent : std::string("(null)"); }

}  // namespace

std::int64_t servicePriority(std::uint32_t priority) {
    if (priority == kYMSPriorityDefault) return companion::kPriorityDefault;
    if (priority == kYMSPrioritySync) return companion::kPrioritySync;
    return companion::kPriorityUrgent;
}

std::shared_ptr<YMSMessageCenter> YMSMessageCenter::create(std::string serviceIdentifier, std::string launchNotification) {
    registerPersistentContextClass();
    auto center = std::shared_ptr<YMSMessageCenter>(new YMSMessageCenter(std::move(serviceIdentifier), std::move(launchNotification)));
    std::weak_ptr<YMSMessageCenter> weak = center;
    center->queue_.sync([&] {
        const std::string directory = userCachesTikloPhotosDirectory();
        std::error_code ec;
        std::filesystem::create_directory(common::fs::hostPath(directory), ec);
        center->store_ = std::make_unique<YMSPersistentDictionary>(directory + "/yms." + center->serviceIdentifier_ + ".db",
                                                                   kPersistentContextClassName);
        center->expireTimer_ = platform::Timer(center->queue_, platform::Clock::Wall);
        center->expireTimer_.setHandler([weak] {
            if (auto strong = weak.lock()) strong->expireMessages();
        });
    });
    return center;
}

YMSMessageCenter::YMSMessageCenter(std::string serviceIdentifier, std::string launchNotification)
    : serviceIdentifier_(std::move(serviceIdentifier)), launchNotification_(std::move(launchNotification)),
      queue_(platform::Queue::serial("YMSQ." + serviceIdentifier_)) {}

YMSMessageCenter::~YMSMessageCenter() {
    if (expireTimer_) expireTimer_.cancel();
    // The store belongs to the queue.
    if (queue_.isCurrent()) store_.reset();
    else queue_.sync([this] { store_.reset(); });
}

std::optional<YMSPBMapping> YMSMessageCenter::pbMappingForMessageID(std::uint16_t messageID) const {
    auto it = pbMapping_.find(messageID);
    if (it == pbMapping_.end()) return std::nullopt;
    return it->second;
}

std::string YMSMessageCenter::description() const {
    char text[64];
    std::snprintf(text, sizeof text, "<YMSMessageCenter:%p identifier:", static_cast<const void*>(this));
    return text + serviceIdentifier_ + ">";
}

common::Result<void> YMSMessageCenter::resume() {
    service_ = companion::Service::create(serviceIdentifier_);
    TRY(service_->addDelegate(weak_from_this(), queue_));
    // The job is started through its launch event; the event itself carries nothing to do.
    if (!launchNotification_.empty())
        if (auto set = platform::events::setEventStreamHandler(platform::events::kNotificationMatchingStream, platform::Queue::main(),
                                                               [](const platform::events::LaunchEvent&) {});
            !set)
            kSyncLog.error("Could not handle the launch events: %@", set.error());
    updateExpireTimer(common::now(), std::chrono::milliseconds(10));
    expireTimer_.activate();
    queue_.async([self = shared_from_this()] { self->checkConnectedDevice(); });
    return {};
}

void YMSMessageCenter::sendRequest(std::shared_ptr<YMSOutgoingRequest> request) {
    auto transaction = std::make_shared<platform::ipc::ScopedTransaction>();
    queue_.async([self = shared_from_this(), request = std::move(request), transaction] { self->doSendRequest(request); });
}

void YMSMessageCenter::sendResponse(std::shared_ptr<YMSOutgoingResponse> response, std::shared_ptr<YMSIncomingRequest> request) {
    response->sent = true;
    auto transaction = std::make_shared<platform::ipc::ScopedTransaction>();
    queue_.async([self = shared_from_this(), response = std::move(response), request = std::move(request), transaction] {
        self->doSendResponse(response, request);
    });
}

void YMSMessageCenter::sendFile(YMSOutgoingFile file, FileCompletion completion) {
    auto transaction = std::make_shared<platform::ipc::ScopedTransaction>();
    queue_.async([self = shared_from_this(), file = std::move(file), completion = std::move(completion), transaction] {
        self->doSendFile(file, completion);
    });
}

void YMSMessageCenter::dropExtantMessages() {
    queue_.async([self = shared_from_this()] {
        self->store_->removeAllObjects();
        self->completionHandlers_.clear();
    });
}

void YMSMessageCenter::doSendRequest(const std::shared_ptr<YMSOutgoingRequest>& request) {
    common::Bytes frame;
    appendID(frame, request->messageID);
    frame.push_back(static_cast<std::uint8_t>(request->priority & 0xFF));
    frame.insert(frame.end(), request->data.begin(), request->data.end());
    common::Dictionary options;
    if (request->sendTimeout > 0) options[std::string(companion::kSendMessageOptionTimeoutKey)] = request->sendTimeout;
    if (request->doNotCompress) options[std::string(companion::kSendMessageOptionCompressPayloadKey)] = false;
    if (request->queueOnly1) options[std::string(companion::kSendMessageOptionQueueOneIdentifierKey)] = std::to_string(request->messageID);
    const bool hasResponseHandler = responseHandlers_.count(request->messageID) != 0;
    const bool hasErrorHandler = errorHandlers_.count(request->messageID) != 0;
    if (hasResponseHandler) options[std::string(companion::kSendMessageOptionExpectsPeerResponseKey)] = true;
    auto sent = service_ ? service_->sendData(frame, pairedDevice(), servicePriority(request->priority), options)
                         : common::Result<std::string>(common::fail(common::PlatformError::Invalid, "The message centre is not resumed"));
    kSyncLog.log("For message: %hu sending data of length: %zu. Got identifier %{public}s, error %@", request->messageID, frame.size(),
                 identifierText(sent), sent ? std::optional<common::Error>() : std::optional(sent.error()));
    YMSMessagePersistentContext context;
    context.messageID = request->messageID;
    context.wynIdentifier = sent ? *sent : "";
    context.userInfo = request->persistentUserInfo;
    context.date = common::now();
    context.fromRequest = true;
    request->messageCenter = weak_from_this();
    request->wynIdentifier = context.wynIdentifier;
    if (sent)
        if (auto delegate = delegate_.lock()) delegate->didResolveWYNIdentifierForRequest(*this, *request);
    if (!sent) {
        handleError(sent.error(), context);
        return;
    }
    if ((hasErrorHandler || hasResponseHandler) && !sent->empty())
        storeContext(context, secondsFromNow(request->responseTimeout > 0 ? request->responseTimeout : kDefaultExpirySeconds));
}

void YMSMessageCenter::doSendResponse(const std::shared_ptr<YMSOutgoingResponse>& response, const std::shared_ptr<YMSIncomingRequest>& request) {
    common::Bytes frame;
    appendID(frame, request->messageID);
    frame.insert(frame.end(), response->data.begin(), response->data.end());
    common::Dictionary options;
    if (response->sendTimeout > 0) options[std::string(companion::kSendMessageOptionTimeoutKey)] = response->sendTimeout;
    options[std::string(companion::kSendMessageOptionPeerResponseIdentifierKey)] = request->wynIdentifier;
    if (response->doNotCompress) options[std::string(companion::kSendMessageOptionCompressPayloadKey)] = false;
    const bool hasErrorHandler = errorHandlers_.count(request->messageID) != 0;
    auto sent = service_ ? service_->sendData(frame, pairedDevice(), servicePriority(response->priority), options)
                         : common::Result<std::string>(common::fail(common::PlatformError::Invalid, "The message centre is not resumed"));
    kSyncLog.log("For response to: %hu sending data of length: %zu. Got identifier %{public}s, error %@", request->messageID, frame.size(),
                 identifierText(sent), sent ? std::optional<common::Error>() : std::optional(sent.error()));
    response->wynIdentifier = sent ? *sent : "";
    YMSMessagePersistentContext context;
    context.messageID = request->messageID;
    context.wynIdentifier = response->wynIdentifier;
    context.userInfo = response->persistentUserInfo;
    context.date = common::now();
    if (!sent) {
        handleError(sent.error(), context);
        return;
    }
    if (hasErrorHandler && !sent->empty())
        storeContext(context, secondsFromNow(response->sendTimeout > 0 ? response->sendTimeout : kDefaultExpirySeconds));
}

void YMSMessageCenter::doSendFile(const YMSOutgoingFile& file, const FileCompletion& completion) {
    common::Value metadata(file.metadata.value_or(common::Dictionary{}));
    metadata.set("_id", common::Value(static_cast<std::int64_t>(file.messageID)));
    common::Dictionary options{{std::string(companion::kSendMessageOptionTimeoutKey), file.timeout},
                               {std::string(companion::kSendMessageOptionForceLocalDeliveryKey), true},
                               {std::string(companion::kSendMessageOptionWantsClientAcknowledgementKey), true}};
    auto sent = service_ ? service_->sendResource(file.url, metadata, pairedDevice(), servicePriority(file.priority), options)
                         : common::Result<std::string>(common::fail(common::PlatformError::Invalid, "The message centre is not resumed"));
    kSyncLog.log("For resource: %hu. Got identifier %{public}s, error %@", file.messageID, identifierText(sent),
                 sent ? std::optional<common::Error>() : std::optional(sent.error()));
    YMSMessagePersistentContext context;
    context.messageID = file.messageID;
    context.wynIdentifier = sent ? *sent : "";
    context.userInfo = file.persistentUserInfo;
    context.date = common::now();
    context.fromFile = true;
    context.filePath = file.url.string();
    context.shouldUnlinkFile = file.unlinkWhenSent;
    if (!sent) {
        handleError(sent.error(), context);
        if (completion) completion(context.wynIdentifier, sent.error());
        return;
    }
    storeContext(context, secondsFromNow(file.timeout));
    if (completion) completionHandlers_[*sent] = completion;
}

void YMSMessageCenter::storeContext(const YMSMessagePersistentContext& context, common::Date expires) {
    store_->setObject(context, context.wynIdentifier, expires);
    updateExpireTimer(expires);
}

std::optional<YMSMessagePersistentContext> YMSMessageCenter::storedContext(const std::string& identifier) {
    auto object = std::dynamic_pointer_cast<YMSMessagePersistentContext>(store_->objectForKey(identifier));
    if (!object) return std::nullopt;
    return *object;
}

void YMSMessageCenter::unlinkIfAsked(const YMSMessagePersistentContext& context) {
    if (!context.filePath || !context.shouldUnlinkFile) return;
    kSyncLog.log("Unlinking %{public}s", *context.filePath);
    // The path comes from the store: only the daemon's own scratch folders are ever cleaned.
    if (!removeFileWithin(*context.filePath, {temporaryDirectory(), common::fs::hostPath(userCachesTikloPhotosDirectory())}))
        kSyncLog.error("Did not unlink %{public}s: outside the temporary and caches folders, or gone", *context.filePath);
}

void YMSMessageCenter::handleError(const common::Error& error, const YMSMessagePersistentContext& context) {
    unlinkIfAsked(context);
    common::Error reported = error;
    reported.setDetail(std::string(kYMSContextKey), context.toValue());
    if (!context.wynIdentifier.empty()) {
        store_->removeObjectForKey(context.wynIdentifier);
        if (auto it = completionHandlers_.find(context.wynIdentifier); it != completionHandlers_.end()) {
            auto completion = std::move(it->second);
            completionHandlers_.erase(it);
            completion(context.wynIdentifier, reported);
        }
    }
    if (auto handler = errorHandlers_.find(context.messageID); handler != errorHandlers_.end()) handler->second(reported);
}

void YMSMessageCenter::expireMessages() {
    kSyncLog.debug("%s (%s:%d)", __func__, __FILE__, __LINE__);
    const common::Date now = common::now();
    std::vector<YMSMessagePersistentContext> expired;
    store_->enumerateObjectsSortedByExpirationDate([&](const std::string&, const common::archive::ObjectPtr& object, common::Date expires, bool& stop) {
        if (expires < now) {
            if (auto context = std::dynamic_pointer_cast<YMSMessagePersistentContext>(object)) expired.push_back(*context);
            return;
        }
        updateExpireTimer(expires);
        stop = true;
    });
    for (const auto& context : expired) {
        kSyncLog.log("Expire: %{public}s", context.description());
        handleError(common::Error(std::string(kYMSErrorDomain), kYMSErrorExpired, common::Dictionary{}), context);
    }
}

void YMSMessageCenter::updateExpireTimer(common::Date date, platform::Duration leeway) {
    expireTimer_.schedule(platform::Deadline::at(date), platform::Duration::zero(), leeway);
}

void YMSMessageCenter::didSend(companion::Service& service, const std::string& identifier, bool success, const std::optional<common::Error>& error) {
    if (&service != service_.get()) return;
    auto context = storedContext(identifier);
    if (!context) return;
    if (!success) {
        handleError(error.value_or(common::Error(std::string(kYMSErrorDomain), kYMSErrorSendFailed, common::Dictionary{})), *context);
        return;
    }
    if (context->fromFile) return;
    if (context->fromRequest && responseHandlers_.count(context->messageID)) return;
    store_->removeObjectForKey(identifier);
}

void YMSMessageCenter::hasBeenDelivered(companion::Service& service, const std::string& identifier, const companion::MessageContext&) {
    if (&service != service_.get()) return;
    kSyncLog.log("WYN ID: %{public}s", identifier);
    auto context = storedContext(identifier);
    // Only file sends ask for delivery reports; the link reports every message it hands over,
    // and a request's record waits for its response.
    if (!context || !context->fromFile) return;
    unlinkIfAsked(*context);
    store_->removeObjectForKey(identifier);
    if (auto it = completionHandlers_.find(identifier); it != completionHandlers_.end()) {
        auto completion = std::move(it->second);
        completionHandlers_.erase(it);
        completion(identifier, std::nullopt);
    }
}

void YMSMessageCenter::incomingData(companion::Service& service, const common::Bytes& data, const companion::MessageContext& context) {
    if (&service != service_.get()) return;
    if (context.incomingResponseIdentifier) {
        if (data.size() < 2) return;
        const std::uint16_t headerID = readID(data);
        const std::string& identifier = *context.incomingResponseIdentifier;
        if (!common::plist::isValidUtf8(identifier))
            kSyncLog.error("Will fail to bind string for message: %hu identifier: %{public}s", headerID, identifier);
        auto stored = storedContext(identifier);
        if (!stored) {
            kSyncLog.error("Could not find context for message: %hu identifier %{public}s", headerID, identifier);
            return;
        }
        store_->removeObjectForKey(identifier);
        kSyncLog.log("Received incoming response for message: %hu of size %zu", headerID, data.size() - 2);
        auto handler = responseHandlers_.find(stored->messageID);
        if (handler == responseHandlers_.end()) {
            kSyncLog.log("No registered response handler for message: %hu", stored->messageID);
            return;
        }
        auto response = std::make_shared<YMSIncomingResponse>();
        response->messageID = stored->messageID;
        response->data.assign(data.begin() + 2, data.end());
        if (auto mapping = pbMappingForMessageID(stored->messageID); mapping && mapping->responseClass)
            response->pbResponse = mapping->responseClass(response->data);
        response->wynIdentifier = identifier;
        response->requestWYNIdentifier = stored->wynIdentifier;
        response->requestSent = stored->date;
        response->requestPersistentUserInfo = stored->userInfo;
        response->context = context;
        handler->second(response);
        return;
    }
    if (data.size() < 3) return;
    auto request = std::make_shared<YMSIncomingRequest>();
    request->messageCenter = weak_from_this();
    request->messageID = readID(data);
    request->wynIdentifier = context.outgoingResponseIdentifier;
    request->priority = data[2];
    request->expectsResponse = context.expectsPeerResponse;
    request->data.assign(data.begin() + 3, data.end());
    request->configureResponse();
    request->context = context;
    if (auto handler = requestHandlers_.find(request->messageID); handler != requestHandlers_.end()) {
        kSyncLog.log("Received incoming message %hu of size %zu", request->messageID, request->data.size());
        handler->second(request);
    } else if (auto delegate = delegate_.lock()) {
        kSyncLog.error("Received unknown incoming message %hu of size %zu", request->messageID, request->data.size());
        delegate->didReceiveUnknownRequest(*this, request);
    } else {
        request->expectsResponse = false;
        kSyncLog.error("Received unhandle-able incoming message %hu of size %zu", request->messageID, request->data.size());
    }
}

void YMSMessageCenter::incomingResource(companion::Service& service, const companion::IncomingMessage& message) {
    if (&service != service_.get()) return;
    common::Dictionary metadata = message.metadata.isDictionary() ? *message.metadata.dictionary() : common::Dictionary{};
    const auto id = static_cast<std::uint16_t>(common::Value(metadata).int64At("_id").value_or(0));
    auto file = std::make_shared<YMSIncomingFile>(message.resourceHostPath);
    file->messageID = id;
    file->metadata = std::move(metadata);
    file->context = message.context;
    if (auto handler = fileHandlers_.find(id); handler != fileHandlers_.end()) {
        kSyncLog.log("Received incoming resourceURL %hu %{public}s", id, message.resourceDevicePath);
        handler->second(file);
    } else {
        kSyncLog.error("Received unknown incoming resourceURL %hu %{public}s", id, message.resourceDevicePath);
    }
}

void YMSMessageCenter::devicesChanged(companion::Service& service, const std::vector<companion::Device>&) {
    if (&service != service_.get()) return;
    kSyncLog.debug("%s (%s:%d)", "service:devicesChanged:", __FILE__, __LINE__);
    checkConnectedDevice();
}

void YMSMessageCenter::nearbyDevicesChanged(companion::Service& service, const std::vector<companion::Device>&) {
    if (&service != service_.get()) return;
    kSyncLog.debug("%s (%s:%d)", "service:connectedDevicesChanged:", __FILE__, __LINE__);
    checkConnectedDevice();
}

void YMSMessageCenter::checkConnectedDevice() {
    kSyncLog.debug("%s (%s:%d)", __func__, __FILE__, __LINE__);
    if (!service_) return;
    auto devices = service_->devices();
    if (!devices) return;
    for (const auto& device : *devices) {
        if (!device.isDefaultPairedDevice) continue;
        setConnectedDevice(device.isConnected ? std::optional(device) : std::nullopt);
        return;
    }
}

void YMSMessageCenter::setConnectedDevice(std::optional<companion::Device> device) {
    kSyncLog.debug("%s (%s:%d)", __func__, __FILE__, __LINE__);
    const bool same = device.has_value() == connectedDevice_.has_value() &&
                      (!device || (device->identifier == connectedDevice_->identifier && device->productVersion == connectedDevice_->productVersion));
    if (same) return;
    kSyncLog.log("Connected device changed to: %{public}s", device ? device->identifier : std::string("(null)"));
    connectedDevice_ = std::move(device);
    if (auto delegate = delegate_.lock()) delegate->didChangeConnectedState(*this, connectedDevice_.has_value());
}

}  // namespace tiklophotosd
