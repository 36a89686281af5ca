/*
 * Carries both sides of a full sync between the daemon and the phone. The answering side parses
 * the request, lists the built-in apps, grabs an icon for each app and requested variant, and
 * gives the response to the daemon to send. The requesting side runs from start() to main() on the
 * global queue and into the daemon's send, then returns through the two callbacks and ends in
 * requestComplete(). Its flags and error sit under one lock, its variants and callbacks under
 * another. Both sides hold the daemon weakly and fail the sync if it has gone.
 */
#include "daemons/iconfetchd/YRGFullSyncOperations.h"

#include <algorithm>

#include "daemons/iconfetchd/YRGDaemon.h"
#include "daemons/iconfetchd/YRGLog.h"
#include "daemons/iconfetchd/YRGProtocol.h"
#include "libs/messages/iconfetch/IconChannelMessages.msg.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/dispatch/Queue.h"
#include "platform/icons/ResourceGrabber.h"

namespace iconfetchd {

namespace {

// Matches whole strings exactly. An element that is not a string counts as no match, so a mixed
// list is still searched to its end.
bool contains(const common::Array& list, std::string_view text) {
    return std::any_of(list.begin(), list.end(), [&](const common::Value& value) {
        const std::string* element = value.string();
        return element && *element == text;
    });
}

}  // namespace

// The text goes into the details under "localizedDescription", the key by which a caller reads it
// back.
common::Error YRGFullSyncError::errorWithCode(std::int64_t code, const std::string& description) {
    return common::Error(std::string(kFullSyncErrorDomain), code, common::Dictionary{{"localizedDescription", common::Value(description)}});
}

YRGFullSyncResponseOperation::YRGFullSyncResponseOperation(std::shared_ptr<YRGDaemon> daemon,
                                                           platform::companion::Protobuf protobuf,
                                                           CompletionHandler completionHandler)
    : daemon_(daemon), protobuf_(std::move(protobuf)), completionHandler_(std::move(completionHandler)) {}

std::vector<std::string> YRGFullSyncResponseOperation::localFirstPartyBundleIDs() {
    namespace appregistry = platform::appregistry;
    std::vector<std::string> bundleIDs;
    appregistry::ApplicationWorkspace::defaultWorkspace().enumerateApplicationsOfType(
        appregistry::ApplicationKind::System, [&](const appregistry::ApplicationProxy& proxy, bool&) {
            kYRGLog.info("Found application %@", proxy.bundleIdentifier);
            const appregistry::InfoDictionary info = proxy.objectsForInfoDictionaryKeys({appregistry::kAppTagsInfoKey});
            const common::Value* value = info.objectForKey(appregistry::kAppTagsInfoKey);
            // An app without the key, or whose value is not an array, has null tags and is
            // therefore listed.
            const common::Array* tags = value ? value->array() : nullptr;
            kYRGLog.info("info %@", tags ? *value : common::Value());
            // Tags {"hidden"} drop the app; {"hidden", "showInDockSettings"} keep it, as does
            // having neither. The return leaves the callback for this one app, and the enumeration
            // goes on.
            if (tags && contains(*tags, "hidden") && !contains(*tags, "showInDockSettings")) return;
            bundleIDs.push_back(proxy.bundleIdentifier);
        });
    // A copy for the log, because the array is moved into the logged value while bundleIDs is
    // still to be returned.
    common::Array shown(bundleIDs.begin(), bundleIDs.end());
    kYRGLog.log("localFirstPartyBundleIDs = %zu %@", bundleIDs.size(), common::Value(std::move(shown)));
    return bundleIDs;
}

void YRGFullSyncResponseOperation::main() {
    // The daemon's own queue holds this operation, so the member is weak to avoid a cycle. The
    // strong pointer taken here keeps the daemon alive until the response has been handed over.
    auto daemon = daemon_.lock();
    auto request = iconfetch::YRGPBFullSyncRequest::fromData(protobuf_.data());
    if (!daemon || !request) {
        // Dropped unanswered: the transaction ends as a failed answer.
        if (!request) kYRGLog.error("Could not parse incoming full sync request; dropped");
        // With a parsed request the daemon is what is missing, and the text is "request was not
        // successful"; an unparsed request gets the other text even if the daemon has gone too.
        if (completionHandler_)
            completionHandler_(false, resourceGrabberError(request ? "request was not successful" : "request could not be parsed"));
        return;
    }
    const std::vector<std::string> bundleIDs = localFirstPartyBundleIDs();
    kYRGLog.log("received request for full sync for %zu first party bundles %zu icon variants", bundleIDs.size(),
                request->iconVariantsCount());
    iconfetch::YRGPBFullSyncResponse response;
    const auto& workspace = platform::appregistry::ApplicationWorkspace::defaultWorkspace();
    for (const std::string& bundleID : bundleIDs) {
        kYRGLog.log("---- retrieving icons for %@", bundleID);
        const auto record = workspace.applicationProxyForIdentifier(bundleID);
        // Two apps and variants {5, 7} give at most four icons, grouped by app. A variant named
        // twice is answered twice, and a request without variants still gets a response, with no
        // icons in it.
        for (std::size_t j = 0; j < request->iconVariantsCount(); ++j) {
            const std::int32_t variant = request->iconVariantsAtIndex(j);
            auto data = platform::icons::iconData(bundleID, variant, record ? &*record : nullptr);
            // A miss costs this one pair of app and variant; the phone simply receives fewer icons
            // and no error.
            if (!data) {
                kYRGLog.error("Could NOT retrieve variant[%zu]=%d for %@", j, variant, bundleID);
                continue;
            }
            // Logged before setData() below, which moves the bytes out of data.
            kYRGLog.log("retrieved variant[%zu]=%d for %@, data.length = %zu", j, variant, bundleID, data->size());
            auto icon = std::make_shared<iconfetch::YRGPBIcon>();
            icon->setBundleID(bundleID);
            icon->setIconVariant(variant);
            icon->setData(std::move(*data));
            response.addIcons(std::move(icon));
        }
    }
    kYRGLog.log("icons retrieved, sending response");
    // The handler is passed on, not called here, so the transaction it ends stays open until the
    // send reports its outcome.
    daemon->sendFullSyncResponse(response, protobuf_, completionHandler_);
}

YRGFullSyncRequestOperation::YRGFullSyncRequestOperation(std::shared_ptr<YRGDaemon> daemon) : daemon_(daemon) {}

// main() copies the variants when it builds the request, so a later call does not change what is
// sent.
void YRGFullSyncRequestOperation::setIconVariants(std::vector<std::int32_t> variants) {
    requestLock_.with([&] { iconVariants_ = std::move(variants); });
}

void YRGFullSyncRequestOperation::setRequestSentHandler(Handler handler) {
    requestLock_.with([&] { requestSentHandler_ = std::move(handler); });
}

void YRGFullSyncRequestOperation::setCompletionHandler(Handler handler) {
    requestLock_.with([&] { completionHandler_ = std::move(handler); });
}

void YRGFullSyncRequestOperation::start() {
    // The finished flag is set before requestComplete(), which then finds the operation finished
    // and not executing and announces nothing a second time.
    if (isCancelled()) {
        willChangeValueForKey(platform::kIsFinishedKey);
        stateLock_.with([&] { requestFinished_ = true; });
        didChangeValueForKey(platform::kIsFinishedKey);
        requestComplete(std::nullopt, YRGFullSyncError::errorWithCode(YRGFullSyncError::kCancelled, "operation cancelled"));
        return;
    }
    // Executing before the work begins, so that a quick completion finds it executing.
    willChangeValueForKey(platform::kIsExecutingKey);
    stateLock_.with([&] { requestExecuting_ = true; });
    didChangeValueForKey(platform::kIsExecutingKey);
    // Its own thread of work: the send waits for the link.
    platform::Queue::global().async([self = shared_from_this()] { self->main(); });
}

void YRGFullSyncRequestOperation::main() {
    iconfetch::YRGPBFullSyncRequest request;
    // The lock is released before the send below, because requestSent() and requestComplete() take
    // it and may be called while the send is under way.
    requestLock_.with([&] {
        for (std::int32_t variant : iconVariants_) request.addIconVariants(variant);
    });
    auto daemon = daemon_.lock();
    if (!daemon) {
        requestComplete(std::nullopt, YRGFullSyncError::errorWithCode(YRGFullSyncError::kCancelled, "operation cancelled"));
        return;
    }
    // The daemon keeps the response handler for as long as the full sync is pending. A weak
    // pointer stops that from keeping the operation alive, and a callback that comes after it has
    // gone does nothing.
    std::weak_ptr<YRGFullSyncRequestOperation> weak = weak_from_this();
    daemon->sendFullSyncRequest(
        request,
        [weak](const std::optional<std::string>& identifier, const std::optional<common::Error>& error) {
            if (auto self = weak.lock()) self->requestSent(identifier, error);
        },
        [weak](const std::optional<std::string>& identifier,
               const std::shared_ptr<const iconfetch::YRGPBFullSyncResponse>& response, const std::optional<common::Error>& error) {
            auto self = weak.lock();
            if (!self) return;
            if (error) self->requestComplete(identifier, error);
            else self->handleFullSyncResponse(identifier, response);
        });
}

// Reports the outcome of the send and no more: the operation stays executing, even after an error,
// until the response handler completes it.
void YRGFullSyncRequestOperation::requestSent(const std::optional<std::string>& identifier, const std::optional<common::Error>& error) {
    if (error) kYRGLog.error("full sync request %{public}@ failed to send with error %{public}@", identifier, error);
    else kYRGLog.log("full sync request %{public}@ sent successfully", identifier);
    requestLock_.with([&] {
        if (requestSentHandler_) requestSentHandler_(error);
        requestSentHandler_ = nullptr;
    });
}

// The daemon has already cached the icons by now, so the response serves here just for its count.
void YRGFullSyncRequestOperation::handleFullSyncResponse(const std::optional<std::string>& identifier,
                                                         const std::shared_ptr<const iconfetch::YRGPBFullSyncResponse>& response) {
    kYRGLog.log("received full sync response for %{public}@ includes %{public}zu icons", identifier,
                response ? response->iconsCount() : 0);
    requestComplete(identifier, std::nullopt);
}

// The common end for a cancelled start, a lost daemon, a failure and a response. The error is
// stored first, so that whoever learns of the end can read it from error(). The completion handler
// comes next and is cleared under the same lock, so a second completion finds none to call.
void YRGFullSyncRequestOperation::requestComplete(const std::optional<std::string>& identifier,
                                                  const std::optional<common::Error>& error) {
    if (error) kYRGLog.error("cannot complete full sync request %{public}@  -- error %{public}@", identifier, error);
    else kYRGLog.log("full sync request %{public}@ complete", identifier);
    stateLock_.with([&] { error_ = error; });
    requestLock_.with([&] {
        if (completionHandler_) completionHandler_(error);
        completionHandler_ = nullptr;
    });
    const auto [executing, finished] = stateLock_.with([&] { return std::pair(requestExecuting_, requestFinished_); });
    // The announcements nest. An executing operation gives will isFinished, will isExecuting, did
    // isExecuting, did isFinished; one cancelled before its start arrives here finished and gives
    // none.
    if (!finished) willChangeValueForKey(platform::kIsFinishedKey);
    if (executing) {
        willChangeValueForKey(platform::kIsExecutingKey);
        // Both flags change in one hold of the lock, so there is no moment at which the operation
        // is neither executing nor finished.
        stateLock_.with([&] {
            requestExecuting_ = false;
            requestFinished_ = true;
        });
        didChangeValueForKey(platform::kIsExecutingKey);
    } else {
        stateLock_.with([&] {
            requestExecuting_ = false;
            requestFinished_ = true;
        });
    }
    if (!finished) didChangeValueForKey(platform::kIsFinishedKey);
}

bool YRGFullSyncRequestOperation::isExecuting() const {
    return stateLock_.with([&] { return requestExecuting_; });
}

bool YRGFullSyncRequestOperation::isFinished() const {
    return stateLock_.with([&] { return requestFinished_; });
}

// Empty before the end as well as after a success, so it tells a success only once isFinished()
// holds.
std::optional<common::Error> YRGFullSyncRequestOperation::error() const {
    return stateLock_.with([&] { return error_; });
}

}  // namespace iconfetchd
