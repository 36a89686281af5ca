#include "daemons/tiklotimekitd/YTKDCompanionSyncWrapper.h"

#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"
#include "common/archive/KeyedArchive.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "platform/clockface/Analytics.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/Logging.h"
#include "platform/companion/CompanionConstants.h"

namespace tiklotimekitd {

namespace {

namespace clockface = platform::clockface;
namespace sync = platform::companionsync;

constexpr std::string_view kMessageTypeKey = "com.tamsor.tiklotimekit.messageType";
constexpr std::string_view kMessageKey = "com.tamsor.tiklotimekit.message";
constexpr std::int64_t kSyncVersion = 1;

const common::Log& syncLog() { return clockface::logFor(clockface::LogDomain::Sync); }

const char* yesNo(bool b) { return b ? "YES" : "NO"; }

}  // namespace

std::int64_t YTKDCompanionSyncWrapper::backoffPeriodSeconds() {
    static const std::int64_t period = [] {
        auto domain = common::prefs::Preferences::forDomain(clockface::kFacePreferencesDomain);
        auto value = domain ? domain->copyValue("YTKSyncBackoffPeriodInSeconds") : std::nullopt;
        auto seconds = value && value->isInteger() ? value->asInt64() : std::nullopt;
        return seconds && *seconds >= 0 ? *seconds : std::int64_t(60);
    }();
    return period;
}

YTKDCompanionSyncWrapper::YTKDCompanionSyncWrapper(bool master) : master_(master) {}

std::shared_ptr<YTKDCompanionSyncWrapper> YTKDCompanionSyncWrapper::initAsMaster(bool master, const std::optional<std::filesystem::path>& phoneRoot) {
    std::shared_ptr<YTKDCompanionSyncWrapper> wrapper(new YTKDCompanionSyncWrapper(master));
    wrapper->service_ = phoneRoot ? sync::SyncService::onPhoneSide(*phoneRoot, std::string(kClockFaceSyncService), 0, master, {})
                                  : sync::SyncService::initWithService(std::string(kClockFaceSyncService), 0, master, {});
    if (!wrapper->service_) return nullptr;
    wrapper->service_->setDelegate(wrapper, wrapper->serviceQueue_);
    wrapper->service_->setOptions({{std::string(platform::companion::kSendMessageOptionBypassTandrelKey), true}});
    syncLog().log("%s - isMaster:%d _syncServiceQueue:%@ _syncService:%@", "initAsMaster", master ? 1 : 0,
                  std::string("com.tamsor.pairedsync.faces.YTKSyncServiceQueue"), std::string(kClockFaceSyncService));
    return wrapper;
}

void YTKDCompanionSyncWrapper::resume() {
    if (auto resumed = service_->resume(); !resumed) syncLog().error("error resuming _syncService: %@", resumed.error());
}

void YTKDCompanionSyncWrapper::requestResetSync() {
    serialQueue_.sync([this] { queueResetSync(); });
}

void YTKDCompanionSyncWrapper::requestDeltaSync() {
    serialQueue_.sync([this] { queueDeltaSync(); });
}

void YTKDCompanionSyncWrapper::queueResetSync() {
    if (resetSyncRequested_) {
        syncLog().log("reset sync ongoing, incoming request ignored");
        return;
    }
    queueRequestSync(Kind::Reset, [this] {
        syncLog().log("reset sync successfully requested");
        service_->setNeedsResetSync();
    });
}

void YTKDCompanionSyncWrapper::queueDeltaSync() {
    queueRequestSync(Kind::Delta, [this] {
        syncLog().log("delta sync successfully requested");
        service_->setHasChangesAvailable();
    });
}

void YTKDCompanionSyncWrapper::queueRequestSync(Kind kind, common::OnceCallback<void()> block) {
    if (syncFailureCount_ < 2) {
        if (kind == Kind::Reset) resetSyncRequested_ = true;
        return std::move(block)();
    }
    if (syncBackoffOngoing_) {
        if (kind == Kind::Reset && !resetSyncRequested_) {
            resetSyncRequiredAfterBackoff_ = true;
            syncLog().log("delta sync under backoff, reset sync delayed");
        } else if (kind == Kind::Delta && resetSyncRequested_) {
            deltaSyncRequiredAfterBackoff_ = true;
            syncLog().log("reset sync under backoff, delta sync delayed");
        } else {
            syncLog().log("delta sync already under backoff, no delta sync requested");
        }
        return;
    }
    if (kind == Kind::Reset) resetSyncRequested_ = true;
    syncBackoffOngoing_ = true;
    const std::int64_t period = backoffPeriodSeconds();
    syncLog().log("backing off for %tu seconds before attempting sync", period);
    serialQueue_.after(std::chrono::seconds(period), [self = shared_from_this(), block = std::move(block)]() mutable {
        std::move(block)();
        self->syncBackoffOngoing_ = false;
    });
}

void YTKDCompanionSyncWrapper::sendOutOfBandMessage(const common::Value& message, std::int64_t type) {
    common::archive::Encoder encoder;
    encoder.encodeInt64(kMessageTypeKey, type);
    encoder.encodeValue(kMessageKey, message);
    auto archived = std::move(encoder).finish();
    auto data = archived ? common::plist::writeBinary(*archived) : common::Result<common::Bytes>(common::fail(archived.error()));
    if (!data) {
        syncLog().error("error sending out of band message [%ld, %@], error: %@", type, message, data.error());
        return;
    }
    service_->sendData(std::move(*data), {}, [type, message](bool sent, std::optional<common::Error> error) {
        if (!sent) {
            syncLog().error("error sending out of band message [%ld, %@], error: %@", type, message, error);
            return;
        }
        switch (static_cast<YTKDOutOfBandType>(type)) {
        case YTKDOutOfBandType::LibraryValidation: syncLog().log("sent library validation hash to companion: %@", message); break;
        case YTKDOutOfBandType::MemoryViewed: syncLog().log("sent memory viewed with collection identifier to companion: %@", message); break;
        case YTKDOutOfBandType::UpNextLogCollection: syncLog().log("sent up next log collection message to companion: %@", message); break;
        }
    });
}

bool YTKDCompanionSyncWrapper::startSession(sync::SyncService&, sync::SyncSession& session, std::optional<common::Error>&) {
    session.delegate = weak_from_this();
    session.serializer = shared_from_this();
    session.targetQueue = serviceQueue_;
    common::Dictionary metadata = session.sessionMetadata();
    metadata[session.isSending() ? "senderSyncVersion" : "receiverSyncVersion"] = common::Value::int64(kSyncVersion);
    session.setSessionMetadata(std::move(metadata));
    if (auto d = delegate()) {
        if (session.isSending()) d->outgoingSyncSessionDidStart(session.isResetSync());
        else d->incomingSyncSessionDidStart(session.isResetSync());
    }
    return true;
}

sync::EnqueueResult YTKDCompanionSyncWrapper::enqueueChanges(sync::SyncSession&, const Enqueue& enqueue, std::optional<common::Error>&) {
    auto d = delegate();
    std::optional<YTKDSyncMessage> message = d ? d->outgoingSyncSessionGetNextMessage() : std::nullopt;
    sync::EnqueueResult result = sync::EnqueueResult::Finished;
    if (message) {
        result = sync::EnqueueResult::MoreChanges;
        if (!enqueue(*message))
            syncLog().error("the sync framework refused a change, which is unexpected: please file a problem report with a "
                            "diagnostic capture of both devices (%@)",
                            *message);
    }
    syncLog().log("sessionStateResult: %ld, messageToSend: %@", static_cast<std::int64_t>(result), message);
    return result;
}

void YTKDCompanionSyncWrapper::applyChanges(sync::SyncSession&, std::vector<std::shared_ptr<sync::SyncChange>> changes, ApplyCompletion completion) {
    auto d = delegate();
    for (const auto& change : changes) {
        auto data = dataFromChange(*change);
        auto message = data ? YTKDSyncMessage::fromArchivedData(*data)
                            : common::Result<YTKDSyncMessage>(common::fail(common::PlatformError::Malformed, "the change is no sync message"));
        if (!message) {
            syncLog().error("failed to unarchive sync message: %@", message.error());
            return std::move(completion)(false, std::nullopt);
        }
        const bool applied = d && d->incomingSyncSessionApplyMessage(*message);
        syncLog().log("apply sync mesage: %@, success=%{public}s", *message, yesNo(applied));
        clockface::submitSyncMessage(message->messageType, applied);
        if (!applied) return std::move(completion)(false, std::nullopt);
    }
    std::move(completion)(true, std::nullopt);
}

bool YTKDCompanionSyncWrapper::resetDataStore(sync::SyncSession&, std::optional<common::Error>& error) {
    auto d = delegate();
    return d && d->incomingSyncSessionResetDataStore(error);
}

void YTKDCompanionSyncWrapper::restartSession(sync::SyncSession&) {
    syncLog().log("sync session restarts from its first change");
    if (auto d = delegate()) d->outgoingSyncSessionRestart();
}

void YTKDCompanionSyncWrapper::rollbackSession(sync::SyncSession&) {
    syncLog().log("sync session rolls back");
    if (auto d = delegate()) d->incomingSyncSessionRollback();
}

void YTKDCompanionSyncWrapper::didEnd(sync::SyncSession& session, const std::optional<common::Error>& error) {
    if (error) syncLog().log("sync session ended with error: %@", *error);
    if (auto d = delegate()) {
        if (session.isSending()) d->outgoingSyncSessionDidEnd(!error, error);
        else d->incomingSyncSessionDidEnd(!error, error);
    }
    const bool reset = session.isResetSync();
    serialQueue_.sync([&] {
        syncFailureCount_ = error ? syncFailureCount_ + 1 : 0;
        if (reset) resetSyncRequested_ = false;
        if (error) return;
        if (deltaSyncRequiredAfterBackoff_) {
            deltaSyncRequiredAfterBackoff_ = false;
            queueDeltaSync();
        } else if (resetSyncRequiredAfterBackoff_) {
            resetSyncRequiredAfterBackoff_ = false;
            queueResetSync();
        }
    });
    if (session.isSending())
        clockface::submitSyncSession({.isResetSync = reset, .changesSent = session.sentChangeCount(), .bytesSent = session.sentChangeBytes(),
                                      .didSucceed = !error});
}

void YTKDCompanionSyncWrapper::encounteredError(sync::SyncService&, const common::Error& error, const common::Value&) {
    syncLog().log("sync service encountered an error: %@", error);
    serialQueue_.sync([this] {
        if (!resetSyncRequested_) return;
        syncLog().log("requesting new reset sync after previous failure");
        ++syncFailureCount_;
        resetSyncRequested_ = false;
        queueResetSync();
    });
}

void YTKDCompanionSyncWrapper::didSwitchFromPairingID(sync::SyncService&, const std::optional<common::Uuid>& from,
                                                      const std::optional<common::Uuid>& to) {
    syncLog().log("didSwitchFromPairingID:%@ toPairingID:%@", from, to);
    serialQueue_.sync([this] {
        if (!resetSyncRequested_) return;
        resetSyncRequested_ = false;
        syncLog().log("Pairing ID did switched. Reset _resetSyncRequested to NO.");
    });
    resume();
}

void YTKDCompanionSyncWrapper::incomingData(sync::SyncService&, const common::Bytes&, common::OnceCallback<void(bool, std::optional<common::Error>)> completion) {
    syncLog().error("an incoming out-of-band message is unexpected on the wrist device; it is refused");
    std::move(completion)(false, std::nullopt);
}

std::optional<common::Bytes> YTKDCompanionSyncWrapper::dataFromChange(const sync::SyncChange& change) {
    const auto* message = dynamic_cast<const YTKDSyncMessage*>(&change);
    if (!message) return std::nullopt;
    auto data = message->archivedData();
    return data ? std::optional<common::Bytes>(std::move(*data)) : std::nullopt;
}

std::shared_ptr<sync::SyncChange> YTKDCompanionSyncWrapper::changeFromData(const common::Bytes& data, sync::ChangeType) {
    auto message = YTKDSyncMessage::fromArchivedData(data);
    if (!message) {
        syncLog().error("error decoding sync message (%@): %@", std::string("(null)"), message.error());
        return nullptr;
    }
    return std::make_shared<YTKDSyncMessage>(std::move(*message));
}

}  // namespace tiklotimekitd
