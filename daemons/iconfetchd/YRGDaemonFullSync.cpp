// The daemon's side of a full sync: answering the phone's request, storing the icons of the
// phone's response, and the one pending request of its own.

#include "daemons/iconfetchd/YRGDaemon.h"
#include "daemons/iconfetchd/YRGFullSyncOperations.h"
#include "daemons/iconfetchd/YRGLog.h"
#include "daemons/iconfetchd/YRGProtocol.h"
#include "libs/messages/iconfetch/IconChannelMessages.msg.h"
#include "platform/icons/ResourceGrabber.h"
#include "platform/ipc/Transaction.h"

namespace iconfetchd {

namespace companion = platform::companion;

void YRGDaemon::handleFullSyncRequest(const companion::Protobuf& message) {
    auto transaction = std::make_shared<platform::ipc::NamedTransaction>("com.tamsor.tikloresourcegrabber.sync_response");
    transaction->beginTransaction();
    kYRGLog.log("received full sync request");
    auto operation = std::make_shared<YRGFullSyncResponseOperation>(
        shared_from_this(), message, [transaction](bool success, const std::optional<common::Error>& error) {
            if (!success) kYRGLog.error("Full sync request failed %{public}@", error);
            transaction->endTransaction();
        });
    operationQueue_.addOperation([operation] { operation->main(); });
}

void YRGDaemon::sendFullSyncResponse(const iconfetch::YRGPBFullSyncResponse& response, const companion::Protobuf& request,
                                     SendCompletion completionHandler) {
    kYRGLog.log("sending full sync response with %{public}zu icons", response.iconsCount());
    sendProtobufResponse(response, kFullSyncMessageType, static_cast<std::int32_t>(kMessagePriority), request,
                         std::move(completionHandler), kFullSyncTimeout);
}

void YRGDaemon::handleFullSyncResponse(const companion::Protobuf& message) {
    kYRGLog.log("received full sync response");
    std::shared_ptr<const iconfetch::YRGPBFullSyncResponse> response = iconfetch::YRGPBFullSyncResponse::fromData(message.data());
    if (!response) {
        kYRGLog.error("Could not parse the full sync response; dropped");
        // Its icons are lost, but the full sync it answers ends as failed, so that its operation
        // does not stay executing: the one the response names, else the pending one.
        const std::optional<std::string> named = message.context() ? message.context()->incomingResponseIdentifier : std::nullopt;
        const std::optional<std::string> identifier = named ? named : withFullSyncLock([&] { return fullSyncIdentifier_; });
        handleFullSyncResponseForIdentifier(identifier, nullptr, resourceGrabberError("full sync response could not be parsed"));
        return;
    }
    kYRGLog.log("full sync returned %{public}zu icons (with variants)", response->iconsCount());
    const std::optional<std::string> storePath = pairingStorePath();
    for (std::size_t i = 0; i < response->iconsCount(); ++i) {
        const auto& icon = response->iconsAtIndex(i);
        const std::string bundleID = icon->bundleID().value_or("");
        // Data is required: an icon without it is no empty icon to hand out later.
        if (!icon->dataField()) {
            kYRGLog.error("icon at index %zu for %@ (%d) has no data; skipped", i, bundleID, icon->iconVariant());
            continue;
        }
        const common::Bytes& data = *icon->dataField();
        kYRGLog.log("icon at index %zu is %@ (%d) length %zu", i, bundleID, icon->iconVariant(), data.size());
        // A missing path is passed on: the cache keeps nothing for no pairing.
        std::optional<std::string_view> path;
        if (storePath) path = *storePath;
        if (auto stored = platform::icons::IconCache::store(data, icon->iconVariant(), bundleID, path); !stored)
            kYRGLog.error("could not cache the icon for %@: %@", bundleID, stored.error());
    }
    const std::optional<std::string> pending = withFullSyncLock([&] { return fullSyncIdentifier_; });
    handleFullSyncResponseForIdentifier(pending, response, std::nullopt);
}

void YRGDaemon::sendFullSyncRequest(const iconfetch::YRGPBFullSyncRequest& request, FullSyncRequestHandler requestHandler,
                                    FullSyncResponseHandler responseHandler) {
    // Set once the send returned; a failure reported during the send finds it empty.
    auto identifierVariable = std::make_shared<std::optional<std::string>>();
    std::weak_ptr<YRGDaemon> weak = weak_from_this();
    const YRGUnmatchedSendFailures::SendInFlight inFlight(unmatchedSendFailures_);
    const std::optional<std::string> identifier = sendProtobufRequest(
        request, kFullSyncMessageType, static_cast<std::int32_t>(kMessagePriority), true, std::move(requestHandler),
        [weak, identifierVariable, responseHandler](const common::Error& error) {
            kYRGLog.info("fullSyncIdentifier = %{public}@, error = %@", *identifierVariable, error);
            auto self = weak.lock();
            if (*identifierVariable && self) {
                self->handleFullSyncResponseForIdentifier(*identifierVariable, nullptr, error);
                return;
            }
            if (responseHandler) responseHandler(std::nullopt, nullptr, error);
        },
        kFullSyncTimeout);
    *identifierVariable = identifier;
    if (!identifier) return;
    // Only the newest full sync is pending; the one it replaces ends as cancelled, so that its
    // operation never stays executing.
    std::optional<std::string> replacedIdentifier;
    FullSyncResponseHandler replaced = withFullSyncLock([&] {
        kYRGLog.info("fullSyncIdentifier = %{public}s", *identifier);
        replacedIdentifier = std::exchange(fullSyncIdentifier_, identifier);
        return std::exchange(fullSyncResponseHandler_, responseHandler);
    });
    if (replaced) replaced(replacedIdentifier, nullptr, YRGFullSyncError::errorWithCode(YRGFullSyncError::kCancelled, "operation cancelled"));
    // A send report that came before the full sync was pending ends it now.
    if (auto failure = unmatchedSendFailures_.take(*identifier)) handleFullSyncResponseForIdentifier(identifier, nullptr, failure);
}

bool YRGDaemon::handleFullSyncResponseForIdentifier(const std::optional<std::string>& identifier,
                                                    const std::shared_ptr<const iconfetch::YRGPBFullSyncResponse>& response,
                                                    const std::optional<common::Error>& error) {
    kYRGLog.info("identifier = %{public}@, fullSyncIdentifier = %{public}@, error =%@", identifier,
                 withFullSyncLock([&] { return fullSyncIdentifier_; }), error);
    FullSyncResponseHandler handler;
    const bool matched = withFullSyncLock([&] {
        // A missing pending identifier matches nothing.
        if (!fullSyncIdentifier_ || fullSyncIdentifier_ != identifier) {
            kYRGLog.error("Asked to handle full sync with mismatched identifer %{public}@ expected %{public}@", identifier,
                          fullSyncIdentifier_);
            return false;
        }
        handler = std::exchange(fullSyncResponseHandler_, nullptr);
        fullSyncIdentifier_.reset();
        return true;
    });
    kYRGLog.info("identifier = %{public}@, fullSyncIdentifier = %{public}@, handler = %{public}s, error = %@", identifier,
                 withFullSyncLock([&] { return fullSyncIdentifier_; }), handler ? "set" : "none", error);
    if (matched && handler) handler(identifier, response, error);
    return matched;
}

}  // namespace iconfetchd
