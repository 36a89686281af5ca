#include "daemons/tiklotimekitd/YTKDCompanionRelayClient.h"

#include "platform/clockface/Logging.h"
#include "platform/clockface/ServiceInterfaces.h"

namespace tiklotimekitd {

namespace {

namespace clockface = platform::clockface;

// Shared by every relay client of the process, never released.
const platform::Queue& relayQueue() {
    static const platform::Queue queue = platform::Queue::serial("com.tamsor.ytkd.companionrelayclient");
    return queue;
}

const common::Log& relayLog() { return clockface::logFor(clockface::LogDomain::Sync); }

}  // namespace

std::shared_ptr<YTKDCompanionRelayClient> YTKDCompanionRelayClient::initWithConnection(platform::ipc::Connection connection,
                                                                                      std::shared_ptr<YTKDCompanionSyncWrapper> syncWrapper) {
    std::shared_ptr<YTKDCompanionRelayClient> client(new YTKDCompanionRelayClient(std::move(connection), std::move(syncWrapper)));
    client->exportInterface();
    return client;
}

YTKDCompanionRelayClient::YTKDCompanionRelayClient(platform::ipc::Connection connection, std::shared_ptr<YTKDCompanionSyncWrapper> syncWrapper)
    : syncWrapper_(std::move(syncWrapper)) {
    // Requests arrive on the shared queue itself, in the order they came in.
    connection.setTargetQueue(relayQueue());
    connection_.emplace(std::move(connection));
}

void YTKDCompanionRelayClient::exportInterface() {
    using platform::ipc::ProxyCall;
    auto object = std::make_shared<platform::ipc::ExportedObject>(clockface::companionRelayServerInterface());
    std::weak_ptr<YTKDCompanionRelayClient> weak = weak_from_this();
    object->on("notifyMemoryRemotelyViewedWithCollectionIdentifier:", [weak](const ProxyCall&, common::Array a, common::Completion<common::Value>) {
        if (auto self = weak.lock()) self->notifyMemoryRemotelyViewedWithCollectionIdentifier(*a[0].string());
    });
    object->on("fileUpnextBugrelWithDiagnosticLogs:", [weak](const ProxyCall& call, common::Array a, common::Completion<common::Value>) {
        auto self = weak.lock();
        if (!self) return;
        if (!clockface::isPropertyList(a[0]))
            return relayLog().error("dropping diagnostic logs of pid %d that are not a property list", call.peer.pid());
        self->fileUpnextBugrelWithDiagnosticLogs(a[0]);
    });
    connection_->setExportedObject(object);
    connection_->setInvalidationHandler([weak] {
        if (auto self = weak.lock()) relayQueue().async([self] { self->handleInvalidation(); });
    });
}

void YTKDCompanionRelayClient::setInvalidationHandler(common::OnceCallback<void(std::shared_ptr<YTKDCompanionRelayClient>)> handler) {
    invalidationHandler_ = std::move(handler);
}

void YTKDCompanionRelayClient::resume() {
    if (connection_) connection_->activate();
}

void YTKDCompanionRelayClient::notifyMemoryRemotelyViewedWithCollectionIdentifier(const std::string& collectionIdentifier) {
    syncWrapper_->sendOutOfBandMessage(common::Value(collectionIdentifier), static_cast<std::int64_t>(YTKDOutOfBandType::MemoryViewed));
}

void YTKDCompanionRelayClient::fileUpnextBugrelWithDiagnosticLogs(const common::Value& diagnosticLogs) {
    syncWrapper_->sendOutOfBandMessage(diagnosticLogs, static_cast<std::int64_t>(YTKDOutOfBandType::UpNextLogCollection));
}

void YTKDCompanionRelayClient::handleInvalidation() {
    if (connection_) connection_->setExportedObject(nullptr);
    connection_.reset();
    if (invalidationHandler_) std::move(invalidationHandler_)(shared_from_this());
}

}  // namespace tiklotimekitd
