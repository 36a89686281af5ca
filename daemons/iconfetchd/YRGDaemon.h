#pragma once
// iconfetchd's principal object: the client service that hands out app icons from the
// pairing's icon cache or asks the phone for them, the paired-device channel on which it asks
// and answers the phone (one icon, or every built-in app's icons in a full sync), and the purge
// client that drops the cache.
//
// Queues: the channel's callbacks, abort timers and the signal source run on the main queue;
// each client connection calls on its own queue; the listener's callbacks alone touch the
// client list; answers to the phone are built on the operation queue (at most 5 at once).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Error.h"
#include "common/value/Value.h"
#include "daemons/iconfetchd/YRGResourceRequest.h"
#include "daemons/iconfetchd/YRGResourceRequestDictionary.h"
#include "daemons/iconfetchd/YRGUnmatchedSendFailures.h"
#include "platform/companion/Service.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SectionLock.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/ProxyConnection.h"
#include "platform/purgeable/PurgeClient.h"

namespace iconfetch {
class YRGPBFullSyncRequest;
class YRGPBFullSyncResponse;
}

namespace iconfetchd {

// One accepted client connection; reads back as having none once it has gone.
class TikloResourceGrabberTikloAgent {
public:
    explicit TikloResourceGrabberTikloAgent(platform::ipc::ProxyConnection connection);
    std::optional<platform::ipc::ProxyConnection> connection() const;
    void connectionWentAway();

private:
    platform::SectionLock lock_;
    std::optional<platform::ipc::ProxyConnection> connection_;
};

class YRGDaemon : public platform::companion::ServiceDelegate,
                  public YRGResourceRequestProtocol,
                  public std::enable_shared_from_this<YRGDaemon> {
public:
    using IconReply = common::OnceCallback<void(const std::optional<common::Bytes>& data)>;
    using SendCompletion = std::function<void(bool success, const std::optional<common::Error>& error)>;
    using FullSyncRequestHandler = RequestHandler;
    using FullSyncResponseHandler =
        std::function<void(const std::optional<std::string>& identifier,
                           const std::shared_ptr<const iconfetch::YRGPBFullSyncResponse>& response,
                           const std::optional<common::Error>& error)>;

    // The process's one daemon, set up on first use.
    static std::shared_ptr<YRGDaemon> sharedInstance();
    // A daemon of its own (tests in one process); the shared instance is made with it.
    static std::shared_ptr<YRGDaemon> create();
    ~YRGDaemon() override;

    // The client operation.
    void xpcGetIconForBundleID(const std::string& bundleID, std::int32_t variant, double timeout, IconReply reply);
    void purgeCache();
    common::Dictionary purgeCallback(const common::Dictionary& request);
    // The default paired device's product version, packed (major << 16 | minor << 8 | patch).
    std::uint32_t pairedDeviceVersion();

    // The paired-device registry's store folder of the current pairing; none while unpaired.
    static std::optional<std::string> pairingStorePath();

    // The channel.
    std::optional<std::string> sendProtobufRequest(const platform::pb::Message& message, std::uint16_t type,
                                                   std::int32_t priority, bool expectsResponse,
                                                   RequestHandler requestHandler, ErrorHandler errorHandler,
                                                   double timeout) override;
    std::optional<std::string> sendProtobufResponse(const platform::pb::Message& message, std::uint16_t type,
                                                    std::int32_t priority, const platform::companion::Protobuf& wynRequest,
                                                    SendCompletion completionHandler, double timeout);
    void handleResourceRequest(const platform::companion::Protobuf& message);
    void handleResourceResponse(const platform::companion::Protobuf& message);
    std::optional<platform::companion::Device> defaultPairedDevice() const;

    // The full sync.
    void handleFullSyncRequest(const platform::companion::Protobuf& message);
    void sendFullSyncResponse(const iconfetch::YRGPBFullSyncResponse& response, const platform::companion::Protobuf& request,
                              SendCompletion completionHandler);
    void handleFullSyncResponse(const platform::companion::Protobuf& message);
    void sendFullSyncRequest(const iconfetch::YRGPBFullSyncRequest& request, FullSyncRequestHandler requestHandler,
                             FullSyncResponseHandler responseHandler);
    bool handleFullSyncResponseForIdentifier(const std::optional<std::string>& identifier,
                                             const std::shared_ptr<const iconfetch::YRGPBFullSyncResponse>& response,
                                             const std::optional<common::Error>& error);
    template <class F>
    auto withFullSyncLock(F&& body) const {
        return fullSyncLock_.with(std::forward<F>(body));
    }

    // ServiceDelegate
    void didSend(platform::companion::Service&, const std::string& identifier, bool success,
                 const std::optional<common::Error>& error) override;
    void incomingUnhandledProtobuf(platform::companion::Service&, const platform::companion::Protobuf& message) override;

    std::optional<std::string> pendingFullSyncIdentifier() const {
        return withFullSyncLock([&] { return fullSyncIdentifier_; });
    }
    // The client list: the agents kept, and those of them whose connection is still there.
    std::pair<std::size_t, std::size_t> xpcClientCounts() const;
    platform::OperationQueue& operationQueue() { return operationQueue_; }

private:
    YRGDaemon();
    void init();
    void setUpChannel();
    bool listenerShouldAcceptNewConnection(platform::ipc::Connection connection);
    std::shared_ptr<platform::ipc::ExportedObject> exportedObject();

    std::unique_ptr<platform::companion::Service> wynService_;
    platform::Queue listenerQueue_ = platform::Queue::serial("com.tamsor.tikloresourcegrabber.listener");
    std::vector<std::shared_ptr<TikloResourceGrabberTikloAgent>> xpcClients_;  // on listenerQueue_
    platform::ipc::Listener xpcListener_;
    YRGResourceRequestDictionary requestDictionary_;
    YRGUnmatchedSendFailures unmatchedSendFailures_;
    platform::OperationQueue operationQueue_{"com.tamsor.tikloresourcegrabber.operations", 5};
    FullSyncResponseHandler fullSyncResponseHandler_;      // under fullSyncLock_
    std::optional<std::string> fullSyncIdentifier_;        // under fullSyncLock_
    platform::SectionLock fullSyncLock_;
    platform::purgeable::ClientRegistration purgeRegistration_;
};

}  // namespace iconfetchd
