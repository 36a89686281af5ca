#pragma once
// The daemon's request/response layer over one channel of the paired-device messaging service:
// typed exchanges keyed by a 16-bit message id, each framed in one data message (a request:
// id, little-endian, then a priority byte, then the payload; a response: the id, then the
// payload), files as resources with the id under "_id" in their metadata. Every message that
// still waits for a response, a send result or a delivery report has a record in a store that
// survives restarts; a record whose time is up is reported to the id's error handler with code
// 2 of "YMSErrorDomain". Everything runs on the centre's serial queue ("YMSQ.<service>"), which
// is also where handlers are called.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Result.h"
#include "daemons/tiklophotosd/messagecenter/YMSMessages.h"
#include "daemons/tiklophotosd/messagecenter/YMSPersistentDictionary.h"
#include "platform/companion/Service.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"

namespace tiklophotosd {

// Every method is optional.
class YMSMessageCenterDelegate {
public:
    virtual ~YMSMessageCenterDelegate() = default;
    virtual void didChangeConnectedState(YMSMessageCenter&, bool /*connected*/) {}
    virtual void didReceiveUnknownRequest(YMSMessageCenter&, const std::shared_ptr<YMSIncomingRequest>&) {}
    virtual void didResolveWYNIdentifierForRequest(YMSMessageCenter&, const YMSOutgoingRequest&) {}
};

class YMSMessageCenter : public platform::companion::ServiceDelegate, public std::enable_shared_from_this<YMSMessageCenter> {
public:
    using RequestHandler = std::function<void(const std::shared_ptr<YMSIncomingRequest>&)>;
    using ResponseHandler = std::function<void(const std::shared_ptr<YMSIncomingResponse>&)>;
    using ErrorHandler = std::function<void(const common::Error&)>;
    using FileHandler = std::function<void(const std::shared_ptr<YMSIncomingFile>&)>;
    using FileCompletion = std::function<void(const std::string& identifier, const std::optional<common::Error>& error)>;

    // Not yet resumed: register the delegate, mappings and handlers, then resume().
    static std::shared_ptr<YMSMessageCenter> create(std::string serviceIdentifier, std::string launchNotification);
    ~YMSMessageCenter() override;

    void setDelegate(std::weak_ptr<YMSMessageCenterDelegate> delegate) { delegate_ = std::move(delegate); }
    // A registration for an id that has one replaces it.
    void addRequestHandler(RequestHandler handler, std::uint16_t messageID) { requestHandlers_[messageID] = std::move(handler); }
    void addErrorHandler(ErrorHandler handler, std::uint16_t messageID) { errorHandlers_[messageID] = std::move(handler); }
    void addResponseHandler(ResponseHandler handler, std::uint16_t messageID) { responseHandlers_[messageID] = std::move(handler); }
    void addIncomingFileHandler(FileHandler handler, std::uint16_t messageID) { fileHandlers_[messageID] = std::move(handler); }
    void mapPBRequest(MessageFactory request, MessageFactory response, std::uint16_t messageID) {
        pbMapping_[messageID] = YMSPBMapping{std::move(request), std::move(response)};
    }
    std::optional<YMSPBMapping> pbMappingForMessageID(std::uint16_t messageID) const;

    const platform::Queue& queue() const { return queue_; }
    const platform::Queue& actionQ() const { return queue_; }
    const std::string& serviceIdentifier() const { return serviceIdentifier_; }
    // On the queue.
    const std::optional<platform::companion::Device>& connectedDevice() const { return connectedDevice_; }
    platform::companion::Service* wynService() const { return service_.get(); }

    // Attaches to the channel, starts the expiry passes and looks for the connected device. Once.
    common::Result<void> resume();

    // Any thread; each returns at once.
    void sendRequest(std::shared_ptr<YMSOutgoingRequest> request);
    // The request is held until the send has run.
    void sendResponse(std::shared_ptr<YMSOutgoingResponse> response, std::shared_ptr<YMSIncomingRequest> request);
    void sendFile(YMSOutgoingFile file, FileCompletion completion = nullptr);
    // Forgets every outstanding message and file callback, reporting none of them.
    void dropExtantMessages();
    std::string description() const;

    // The service's calls, on the queue.
    void didSend(platform::companion::Service&, const std::string& identifier, bool success, const std::optional<common::Error>& error) override;
    void hasBeenDelivered(platform::companion::Service&, const std::string& identifier, const platform::companion::MessageContext&) override;
    void incomingData(platform::companion::Service&, const common::Bytes& data, const platform::companion::MessageContext& context) override;
    void incomingResource(platform::companion::Service&, const platform::companion::IncomingMessage& message) override;
    void devicesChanged(platform::companion::Service&, const std::vector<platform::companion::Device>& devices) override;
    void nearbyDevicesChanged(platform::companion::Service&, const std::vector<platform::companion::Device>& devices) override;

private:
    YMSMessageCenter(std::string serviceIdentifier, std::string launchNotification);

    void doSendRequest(const std::shared_ptr<YMSOutgoingRequest>& request);
    void doSendResponse(const std::shared_ptr<YMSOutgoingResponse>& response, const std::shared_ptr<YMSIncomingRequest>& request);
    void doSendFile(const YMSOutgoingFile& file, const FileCompletion& completion);
    void storeContext(const YMSMessagePersistentContext& context, common::Date expires);
    std::optional<YMSMessagePersistentContext> storedContext(const std::string& identifier);
    void handleError(const common::Error& error, const YMSMessagePersistentContext& context);
    void expireMessages();
    void updateExpireTimer(common::Date date, platform::Duration leeway = std::chrono::seconds(1));
    void checkConnectedDevice();
    void setConnectedDevice(std::optional<platform::companion::Device> device);
    void unlinkIfAsked(const YMSMessagePersistentContext& context);

    const std::string serviceIdentifier_;
    const std::string launchNotification_;
    const platform::Queue queue_;
    std::unique_ptr<platform::companion::Service> service_;
    std::optional<platform::companion::Device> connectedDevice_;
    std::map<std::uint16_t, RequestHandler> requestHandlers_;
    std::map<std::uint16_t, ErrorHandler> errorHandlers_;
    std::map<std::uint16_t, ResponseHandler> responseHandlers_;
    std::map<std::uint16_t, FileHandler> fileHandlers_;
    std::map<std::uint16_t, YMSPBMapping> pbMapping_;
    std::unique_ptr<YMSPersistentDictionary> store_;  // on the queue
    std::map<std::string, FileCompletion> completionHandlers_;  // on the queue
    platform::Timer expireTimer_;
    std::weak_ptr<YMSMessageCenterDelegate> delegate_;
};

// The service priority of a priority of the centre: 0 -> 200, 2 -> 100, any other -> 300.
std::int64_t servicePriority(std::uint32_t priority);

}  // namespace tiklophotosd
