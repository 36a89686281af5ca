#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARSyncCoordinator.h"

#include "common/core/Exception.h"
#include "platform/bundle/StandardPreferences.h"
#include "platform/companion/CompanionConstants.h"
#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARSYStoreSerializer.h"

namespace yar {

namespace sync = platform::companionsync;

std::shared_ptr<YARSyncSession> YARSyncSession::make(sync::SyncSession& session, std::optional<Changes> changes,
                                                     YARWorkspaceChangeLogAnchor anchor) {
    std::shared_ptr<YARSyncSession> made(new YARSyncSession(session.shared_from_this(), anchor));
    if (changes) made->changeQueue_.assign(changes->begin(), changes->end());
    auto metadata = std::make_shared<YARPBWorkspaceMetadata>();
    metadata->setUUID(anchor.UUID().string());
    metadata->setSequenceNumber(anchor.sequenceNumber());
    made->changeQueue_.push_back(std::make_shared<YARWorkspaceMetadataChange>(std::move(metadata)));
    session.options = common::Dictionary{{std::string(platform::companion::kSendMessageOptionBypassTandrelKey), true}};
    session.setSessionMetadata(common::Dictionary{
        {YARSyncContextUUIDStringKey, anchor.UUID().string()},
        {YARSyncContextSequenceNumberKey, common::Value::uint32(anchor.sequenceNumber())},
        {YARSyncContextChangeCountKey, common::Value::uint64(made->changeQueue_.size())},
    });
    session.serializer = std::make_shared<YARSYStoreSerializer>();
    session.delegate = made;
    return made;
}

sync::EnqueueResult YARSyncSession::enqueueChanges(sync::SyncSession&, const Enqueue& enqueue, std::optional<common::Error>&) {
    return offerChanges(changeQueue_, enqueue);
}

sync::EnqueueResult YARSyncSession::offerChanges(std::deque<Change>& queue, const Enqueue& enqueue) {
    while (!queue.empty()) {
        if (!enqueue(*queue.front())) break;
        queue.pop_front();
    }
    return queue.empty() ? sync::EnqueueResult::Finished : sync::EnqueueResult::MoreChanges;
}

void YARSyncSession::applyChanges(sync::SyncSession&, std::vector<std::shared_ptr<sync::SyncChange>>, ApplyCompletion completion) {
    // The wrist applies nothing from the phone.
    std::move(completion)(false, std::nullopt);
}

bool YARSyncSession::resetDataStore(sync::SyncSession&, std::optional<common::Error>&) { return false; }

void YARSyncSession::didEnd(sync::SyncSession&, const std::optional<common::Error>& error) {
    if (error) yar_sync_log().error("syncSession:didEndWithError: %@", *error);
    else yar_sync_log().info("syncSession:didEndWithError: no error");
}

std::shared_ptr<YARSyncCoordinator> YARSyncCoordinator::initWithApplicationStore(YARApplicationStore& store) {
    std::shared_ptr<YARSyncCoordinator> coordinator(new YARSyncCoordinator(store));
    coordinator->start();
    return coordinator;
}

void YARSyncCoordinator::start() {
    auto weak = weak_from_this();
    auto registered = platform::notify::registerHandler(kFullSyncNotification, platform::Queue::global(), [weak] {
        if (auto self = weak.lock()) self->forceFullSync();
    });
    if (registered) fullSyncRegistration_ = std::move(*registered);
    else yar_sync_log().error("Cannot register for %{public}s: %@", std::string(kFullSyncNotification), registered.error());

    service_ = sync::SyncService::initWithService(std::string(kAppRegistrySyncService), kAppRegistrySyncPriority, true, {});
    service_->setDelegate(weak, queue_);
    if (auto resumed = service_->resume(); !resumed) yar_workspace_log().error("Could not resume service: %@", resumed.error());

    storeChangeSource_ = YARSyncSignalSource::initWithQueue(queue_);
    storeChangeSource_->setDelegate(weak);
    storeChangeSource_->resume();
    applicationStore_.addObserver(shared_from_this());

    auto policy = std::make_shared<YARExponentialThrottlingPolicy>();
    policy->maximumRetryCount = 10;
    throttlerSource_ = YARSyncSignalSource::initWithQueue(queue_);
    throttlerSource_->setDelegate(weak);
    throttlerSource_->resume();
    throttler_ = YARSyncThrottler::initWithSyncSignalSource(throttlerSource_, policy);
    throttler_->setDelegate(weak);

    const auto persisted = persistedAnchor();
    // Creation's messages go to the workspace channel.
    yar_workspace_log().info("YARSyncCoordinator initialized with persisted anchor: %@",
                        persisted ? std::optional(persisted->description()) : std::nullopt);
    if (persisted) {
        std::optional<YARWorkspaceChangeLogResult> result;
        applicationStore_.changeLog().performClientWorkWithBlock(
            [&] { result = applicationStore_.changeLog().changesSinceAnchor(*persisted); });
        if (result->isTruncated()) {
            yar_workspace_log().log("Resetting because changelog is truncated from persistedAnchor: %@; currentAnchor: %@",
                               persisted->description(), result->anchor.description());
            setNeedsResetSync();
        }
    } else {
        yar_workspace_log().log("No persisted anchor - setting reset flag");
        setNeedsResetSync();
    }
    queue_.sync([&] { lastSyncAnchor_ = persisted; });
}

YARSyncCoordinator::~YARSyncCoordinator() { fullSyncRegistration_.cancel(); }

void YARSyncCoordinator::setNeedsResetSync() { service_->setNeedsResetSync(); }

void YARSyncCoordinator::setHasChanges() { service_->setHasChangesAvailable(); }

std::optional<YARWorkspaceChangeLogAnchor> YARSyncCoordinator::persistedAnchor() {
    auto preferences = platform::bundle::standardPreferences();
    if (!preferences) return std::nullopt;
    auto uuidText = preferences->copyValue(kPersistedUUIDKey);
    auto sequence = preferences->copyValue(kPersistedSequenceNumberKey);
    if (!uuidText || !uuidText->string() || !sequence) return std::nullopt;
    auto uuid = common::Uuid::parse(*uuidText->string());
    auto number = sequence->asUInt64();
    if (!uuid || !number) return std::nullopt;
    return YARWorkspaceChangeLogAnchor(*uuid, static_cast<std::uint32_t>(*number), 0);
}

void YARSyncCoordinator::persistSyncAnchor(const YARWorkspaceChangeLogAnchor& anchor) {
    auto preferences = platform::bundle::standardPreferences();
    if (!preferences) {
        yar_sync_log().error("Cannot open the standard preferences: %@", preferences.error());
        return;
    }
    // One write, flushed before it returns.
    auto written = preferences->setValues(common::Dictionary{
        {std::string(kPersistedUUIDKey), anchor.UUID().string()},
        {std::string(kPersistedSequenceNumberKey), common::Value::uint32(anchor.sequenceNumber())},
    });
    if (!written) yar_sync_log().error("Cannot persist the sync anchor: %@", written.error());
}

int YARSyncCoordinator::retryPolicyForError(const common::Error& error) {
    if (error.domain() != sync::kErrorDomain) return 0;
    using E = sync::SyncError;
    for (E code : {E::NotPaired, E::LinkUnavailable, E::MalformedMessage, E::NotResumed, E::SessionRefused, E::SessionTimedOut,
                   E::ApplyFailed, E::MessageTimedOut, E::ChangesUnavailable})
        if (error.code() == static_cast<std::int64_t>(code)) return 1;
    return 0;
}

void YARSyncCoordinator::applicationStoreDidChange(YARApplicationStore&) { storeChangeSource_->setHasChanges(); }

void YARSyncCoordinator::applicationStoreDidReset(YARApplicationStore&) { storeChangeSource_->setNeedsReset(); }

void YARSyncCoordinator::syncSignalSourceHasChanges(YARSyncSignalSource&) { service_->setHasChangesAvailable(); }

void YARSyncCoordinator::syncSignalSourceNeedsReset(YARSyncSignalSource&) { service_->setNeedsResetSync(); }

void YARSyncCoordinator::syncThrottlerDidScheduleRetryWithTimeout(YARSyncThrottler&, double timeout) {
    yar_sync_log().debug("Retry scheduled with timeout: %f", timeout);
}

void YARSyncCoordinator::forceFullSync() {
    yar_sync_log().log("Forcing full sync");
    setNeedsResetSync();
}

void YARSyncCoordinator::serviceDidPairDevice(sync::SyncService&) {
    yar_workspace_log().log("serviceDidPairDevice:");
    platform::Queue::global().async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        if (auto resumed = self->service_->resume(); !resumed) yar_workspace_log().error("Could not resume service: %@", resumed.error());
    });
}

bool YARSyncCoordinator::startSession(sync::SyncService&, sync::SyncSession& session, std::optional<common::Error>& error) {
    yar_sync_log().info("Starting sync session");
    if (syncSession_) {
        const std::string text = "YADSyncController received startSession with id " + session.identifier() +
                                 " while already in a session for " + syncSession_->session().identifier() + ".";
        yar_sync_log().fault("%{public}s", text);
        throw common::PlatformException("InternalInconsistencyException", text);
    }
    YARWorkspaceChangeLog& log = applicationStore_.changeLog();
    std::optional<YARWorkspaceChangeLogResult> result;
    bool declined = false;
    if (session.isResetSync()) {
        log.performClientWorkWithBlock([&] { log.clearAllChanges(); });
        result = applicationStore_.allItems();
    } else {
        const auto since = lastSyncAnchor_.value_or(YARWorkspaceChangeLogAnchor(common::Uuid(), 0, 0));
        log.performClientWorkWithBlock([&] {
            result = log.changesSinceAnchor(since);
            if (result->isTruncated()) {
                yar_sync_log().log("Declining delta sync because changelog was truncated. lastSyncAnchor=%@; changelog anchor=%@",
                                   lastSyncAnchor_ ? std::optional(lastSyncAnchor_->description()) : std::nullopt,
                                   result->anchor.description());
                log.clearAllChanges();
                declined = true;
            }
        });
    }
    if (declined) {
        error = common::Error(std::string(YARSyncErrorDomain), kYARSyncErrorChangeLogTruncated,
                              "Change log was truncated when starting a delta sync");
        setNeedsResetSync();
        return false;
    }
    syncSession_ = YARSyncSession::make(session, std::move(result->changes), result->anchor);
    storeChangeSource_->suspend();
    throttler_->syncDidBegin();
    return true;
}

void YARSyncCoordinator::sessionEnded(sync::SyncService&, sync::SyncSession& session, const std::optional<common::Error>& error) {
    if (error) yar_sync_log().error("service:sessionEnded:error: %@", *error);
    else yar_sync_log().info("service:sessionEnded:error:");
    if (!syncSession_) {
        yar_sync_log().error("service session %@ ended but we don't have a sync session", session.identifier());
        return;
    }
    if (&syncSession_->session() != &session) {
        yar_sync_log().fault("service session %@ ended but doesn't match our currnet sync session %@", session.identifier(),
                             syncSession_->session().identifier());
        return;
    }
    if (!error) {
        const YARWorkspaceChangeLogAnchor anchor = syncSession_->anchor();
        lastSyncAnchor_ = anchor;
        persistSyncAnchor(anchor);
        YARWorkspaceChangeLog& log = applicationStore_.changeLog();
        log.performClientWorkWithBlock([&] { log.clearChangesUpToAnchor(anchor); });
    } else if (retryPolicyForError(*error) == 1) {
        yar_sync_log().info("Scheduling retry");
        throttler_->scheduleRetry(true);
    }
    syncSession_.reset();
    storeChangeSource_->resume();
    throttler_->syncDidComplete(!error);
}

}  // namespace yar
