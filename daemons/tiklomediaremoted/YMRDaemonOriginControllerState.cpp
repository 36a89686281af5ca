// The phone's now-playing state mirrored into the registered origin: repeats skipped by digest,
// the phone's music item mapped to the wrist's copy, artwork reused from the shared cache or
// the local library before it is asked of the phone.

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "daemons/tiklomediaremoted/YMRArtworkCache.h"
#include "daemons/tiklomediaremoted/YMRDLog.h"
#include "daemons/tiklomediaremoted/YMRDaemonOriginController.h"
#include "platform/medialibrary/MediaLibrary.h"
#include "platform/mediaremote/MediaRemoteConstants.h"
#include "platform/mediaremote/MediaRemoteMessages.msg.h"
#include "platform/privacy/Privacy.h"
#include "platform/telemetry/Telemetry.h"

namespace tiklomediaremoted {

namespace {

using platform::telemetry::tracePoint;

// Serves the log line alone; the number itself is what goes to the framework. Values outside 1 to
// 4, such as the 0 logged when there is no application info, read "Unknown".
const char* playbackStateDescription(std::uint32_t state) {
    switch (state) {
        case 1: return "Playing";
        case 2: return "Paused";
        case 3: return "Stopped";
        case 4: return "Interrupted";
        default: return "Unknown";
    }
}

// Copies just the fields the message carries, so an absent field leaves its key out. An
// undecodable payload gives an empty dictionary, which takeNowPlayingInfo() stores like any other
// and so replaces the previous item.
common::Dictionary nowPlayingInfoFromProtobuf(const common::Bytes& payload) {
    common::Dictionary info;
    auto message = mr::YMRPBNowPlayingInfo::fromData(payload);
    if (!message) return info;
    auto set = [&](std::string_view key, common::Value value) { info[std::string(key)] = std::move(value); };
    if (message->title()) set(mr::kNowPlayingInfoTitle, *message->title());
    if (message->album()) set(mr::kNowPlayingInfoAlbum, *message->album());
    if (message->artist()) set(mr::kNowPlayingInfoArtist, *message->artist());
    // Numbers and flags are tested for presence, not value, so an elapsed time or playback rate of
    // 0 is still passed on.
    if (message->hasIsMusicApp()) set(mr::kNowPlayingInfoIsMusicApp, message->isMusicApp());
    if (message->hasUniqueIdentifier()) set(mr::kNowPlayingInfoUniqueIdentifier, common::Value(static_cast<long long>(message->uniqueIdentifier())));
    if (message->artworkDataDigest()) set(mr::kAugmentedNowPlayingInfoArtworkDataDigest, *message->artworkDataDigest());
    if (message->hasDuration()) set(mr::kNowPlayingInfoDuration, message->duration());
    if (message->hasElapsedTime()) set(mr::kNowPlayingInfoElapsedTime, message->elapsedTime());
    if (message->hasPlaybackRate()) set(mr::kNowPlayingInfoPlaybackRate, message->playbackRate());
    if (message->hasIsPlayingRadio()) set(mr::kNowPlayingInfoIsPlayingRadio, message->isPlayingRadio());
    return info;
}

// Turns the message into the dictionaries the framework call takes. An undecodable payload gives
// an empty list, which then replaces the commands held.
common::Array supportedCommandsFromProtobuf(const common::Bytes& payload) {
    common::Array commands;
    auto message = mr::YMRPBSupportedCommands::fromData(payload);
    if (!message) return commands;
    for (std::size_t i = 0; i < message->commandsCount(); ++i) {
        // A command without the flag counts as enabled.
        const auto& command = message->commandsAtIndex(i);
        commands.push_back(common::Value(common::Dictionary{{"Command", common::Value::uint32(command->command())},
                                                            {"Enabled", command->hasEnabled() ? command->enabled() : true}}));
    }
    return commands;
}

// No info, no such key and a value that is not data all give the same empty digest, which the
// caller reads as "no artwork announced".
mr::Digest artworkDigestIn(const std::optional<common::Dictionary>& info) {
    if (!info) return std::nullopt;
    auto found = info->find(std::string(mr::kAugmentedNowPlayingInfoArtworkDataDigest));
    if (found == info->end() || !found->second.data()) return std::nullopt;
    return *found->second.data();
}

}  // namespace

common::Bytes YMRDaemonOriginController::currentGetStateMessageData() {
    // Reading inside one block gives digests from the same moment, not from halfway through a
    // set-state message. The caller waits, so this must not run on serialQueue_.
    return serialQueue_.syncValue([&] {
        mr::YMRPBGetState message;
        message.setNowPlayingInfoDigest(currentNowPlayingInfoDigest_);
        message.setApplicationInfoDigest(currentNowPlayingApplicationInfoDigest_);
        message.setSupportedCommandsDigest(currentSupportedCommandsDigest_);
        message.setPlaybackQueueDigest(currentPlaybackQueueDigest_);
        message.setOriginIdentifier(originIdentifier_);
        return message.data();
    });
}

void YMRDaemonOriginController::handleMediaRemoteSetStateMessage(const platform::companion::Protobuf& incoming) {
    // The bytes are taken before the block is queued, since incoming is a reference that may be
    // gone when the block runs.
    serialQueue_.async([self = shared_from_this(), data = incoming.data()] {
        auto message = mr::YMRPBSetState::fromData(data);
        if (!message) return;
        // A part missing from the message leaves its stored state as it was. Application info is
        // handled after the info and commands: on a first message those two are stored but not
        // pushed, as no client is known yet, and takeApplicationInfo() then pushes them for the
        // new client.
        if (message->nowPlayingInfoData()) {
            tracePoint(mr::kTraceSetStateNowPlayingInfo);
            self->takeNowPlayingInfo(*message->nowPlayingInfoData());
        }
        if (message->supportedCommandsData()) {
            tracePoint(mr::kTraceSetStateSupportedCommands);
            self->takeSupportedCommands(*message->supportedCommandsData());
        }
        if (message->applicationInfoData()) {
            tracePoint(mr::kTraceSetStateApplicationInfo);
            self->takeApplicationInfo(*message->applicationInfoData());
        }
        if (message->playbackQueueData()) {
            tracePoint(mr::kTraceSetStatePlaybackQueue);
            self->takePlaybackQueue(*message->playbackQueueData());
        }
    });
}

void YMRDaemonOriginController::handleMediaRemoteSetArtworkMessage(const platform::companion::Protobuf& incoming) {
    serialQueue_.async([self = shared_from_this(), data = incoming.data()] {
        auto message = mr::YMRPBSetArtwork::fromData(data);
        if (!message) return;
        tracePoint(mr::kTraceSetArtwork);
        // The digest is the one carried in the message, not one computed from the JPEG bytes, and
        // it becomes the key in the shared cache.
        self->takeArtwork(message->jpegArtwork(), message->originalDigest());
    });
}

// Decodes the payload, swaps the phone's item identifier for the local one, settles the artwork,
// then stores and pushes the result. The stored info is replaced late because the artwork step
// still needs the previous one.
void YMRDaemonOriginController::takeNowPlayingInfo(const common::Bytes& payload) {
    checker_.assertCurrent();
    mr::Digest digest = mr::createDigestForData(payload);
    // Compares the raw payload, so an identical message causes no library lookup, push or artwork
    // request.
    if (mr::digestEqual(digest, currentNowPlayingInfoDigest_)) return;
    common::Dictionary info = nowPlayingInfoFromProtobuf(payload);
    const std::string uniqueKey(mr::kNowPlayingInfoUniqueIdentifier);
    std::optional<std::int64_t> companionItemID;
    bool localItemExists = false;
    YMRItemEntityInfo local;
    auto isMusicApp = info.find(std::string(mr::kNowPlayingInfoIsMusicApp));
    // Identifiers are mapped for the music app alone; for another app the identifier is dropped
    // and companionItemID stays empty.
    if (isMusicApp != info.end() && isMusicApp->second.asBool() == true) {
        if (auto unique = info.find(uniqueKey); unique != info.end()) companionItemID = unique->second.asInt64();
        local = localEntityInfo(companionItemID);
        if (local.persistentID) {
            // If phone item 900 is local item 17, the unique identifier becomes 17 and 900 goes
            // under the companion key below. With no local match the unique identifier is removed
            // and the companion key still holds 900.
            info[uniqueKey] = common::Value(static_cast<long long>(*local.persistentID));
            if (local.albumPersistentID)
                info[std::string(mr::kAugmentedNowPlayingInfoAlbumPersistentID)] = common::Value(static_cast<long long>(*local.albumPersistentID));
            localItemExists = true;
        } else {
            // Left in place, the phone's identifier would be read as one from the local library.
            info.erase(uniqueKey);
        }
    } else {
        info.erase(uniqueKey);
    }
    if (companionItemID)
        info[std::string(mr::kAugmentedNowPlayingInfoCompanionItemPersistentID)] = common::Value(static_cast<long long>(*companionItemID));

    // Must be read before currentNowPlayingInfo_ is replaced below, or the two digests would be
    // equal and new artwork would go unnoticed.
    const mr::Digest oldArtworkDigest = artworkDigestIn(currentNowPlayingInfo_);
    const mr::Digest newArtworkDigest = artworkDigestIn(info);
    bool artworkNeeded = false;
    // An unchanged digest keeps the artwork as it is. That includes having none while a request is
    // under way, so a change of elapsed time alone does not ask the phone again.
    if (newArtworkDigest && !mr::digestEqual(newArtworkDigest, oldArtworkDigest)) {
        // Sources are tried from cheapest to dearest: the memory cache, then a file of the local
        // library, then the phone.
        if (auto cached = YMRArtworkCache::shared().artworkForDigest(newArtworkDigest)) {
            currentNowPlayingArtworkDigest_ = newArtworkDigest;
            currentNowPlayingArtworkData_ = std::move(cached);
        } else if (auto artwork = localItemExists ? localArtwork(local.persistentID) : std::nullopt) {
            // Stored under the digest the phone announced, so the next item with the same digest
            // is served from the cache without reading the file.
            YMRArtworkCache::shared().setArtwork(newArtworkDigest, *artwork);
            currentNowPlayingArtworkDigest_ = newArtworkDigest;
            currentNowPlayingArtworkData_ = std::move(artwork);
        } else {
            artworkNeeded = true;
        }
    }
    currentNowPlayingInfoDigest_ = std::move(digest);
    currentNowPlayingInfo_ = std::move(info);
    // Clears the previous item's artwork when the new item announces none or it has yet to come;
    // otherwise the push below would send the old picture with the new title. An unchanged digest
    // does not get here.
    if (!newArtworkDigest || artworkNeeded) {
        currentNowPlayingArtworkDigest_.reset();
        currentNowPlayingArtworkData_.reset();
    }
    // Pushed before the artwork is requested, so the new item appears without waiting;
    // takeArtwork() pushes again when the picture arrives.
    pushNowPlayingInfo();
    if (artworkNeeded) {
        // Runs on the callback queue, so delegate code does not hold up serialQueue_.
        callbackQueue_.async([self = shared_from_this()] {
            if (auto delegate = self->delegate_.lock()) delegate->originControllerRequestArtwork(*self);
        });
    } else {
        kYMRDLog.info("[YMRD] (%{public}@) Skipped requesting artwork.", prefix());
    }
}

void YMRDaemonOriginController::takeArtwork(const std::optional<common::Bytes>& data, const mr::Digest& digest) {
    checker_.assertCurrent();
    // While a request is under way the current digest is empty, so the answer passes this test; a
    // second copy of the same artwork stops here.
    if (mr::digestEqual(digest, currentNowPlayingArtworkDigest_)) return;
    // A message without data is not cached, but it still replaces the current artwork, and the
    // push below then goes out without a picture.
    if (data) YMRArtworkCache::shared().setArtwork(digest, *data);
    currentNowPlayingArtworkDigest_ = digest;
    currentNowPlayingArtworkData_ = data;
    pushNowPlayingInfo();
}

void YMRDaemonOriginController::takeSupportedCommands(const common::Bytes& payload) {
    checker_.assertCurrent();
    mr::Digest digest = mr::createDigestForData(payload);
    if (mr::digestEqual(digest, currentSupportedCommandsDigest_)) return;
    // Kept even when it cannot be pushed yet, so that registration or a new client can send it
    // later.
    currentSupportedCommands_ = supportedCommandsFromProtobuf(payload);
    currentSupportedCommandsDigest_ = std::move(digest);
    pushSupportedCommands();
}

void YMRDaemonOriginController::takeApplicationInfo(const common::Bytes& payload) {
    checker_.assertCurrent();
    mr::Digest digest = mr::createDigestForData(payload);
    if (mr::digestEqual(digest, currentNowPlayingApplicationInfoDigest_)) return;
    // Stays empty for an empty or undecodable payload, which below means that no application is
    // playing.
    std::optional<YMRNowPlayingApplicationInfo> info;
    if (!payload.empty())
        if (auto message = mr::YMRPBApplicationInfo::fromData(payload))
            info = YMRNowPlayingApplicationInfo{message->companionBundleIdentifier(), message->ridarBundleIdentifier(),
                                                message->localizedDisplayName().value_or(""), message->playbackState(),
                                                message->processID()};
    // Both values of the old client must be copied before the info is replaced, as removing that
    // client needs them.
    const std::optional<std::string> previousBundle =
        currentNowPlayingApplicationInfo_ ? currentNowPlayingApplicationInfo_->companionBundleIdentifier : std::nullopt;
    const std::optional<std::string> newBundle = info ? info->companionBundleIdentifier : std::nullopt;
    // The previous client is removed with the process identifier of the info held until now.
    const std::int32_t previousProcessID = currentNowPlayingApplicationInfo_ ? currentNowPlayingApplicationInfo_->processID : 0;
    currentNowPlayingApplicationInfo_ = info;
    currentNowPlayingApplicationInfoDigest_ = std::move(digest);
    kYMRDLog.log("[YMRD] (%{public}@) Received set state message for now playing application info, with remoteDeviceBundleID: "
                 "%{public}@, ridarBundleID: %{public}@, displayName: %@, playbackState: %{public}s.",
                 prefix(), newBundle, info ? info->ridarBundleIdentifier : std::nullopt,
                 info ? info->localizedDisplayName : std::string(), playbackStateDescription(info ? info->playbackState : 0));
    // With the same bundle, only the state and name can differ, so the application info is enough.
    // A new bundle is a new client and also needs the commands and now-playing info. A bundle that
    // went away has its client removed. If neither info has a bundle, the push ends in
    // clientForPush().
    if (newBundle == previousBundle) {
        pushApplicationInfo();
    } else if (newBundle) {
        pushSupportedCommands();
        pushApplicationInfo();
        pushNowPlayingInfo();
    } else if (previousBundle) {
        // Built by hand, because clientForPush() reads the info just stored, which no longer has a
        // bundle identifier.
        const mr::NowPlayingClient previous{previousProcessID, *previousBundle};
        if (auto error = mr::RemoteControl::shared().removeClient(previous, originRef_))
            kYMRDLog.error("[YMRD] (%{public}@) Failed to remove now playing client (%{public}@) with error: %@", prefix(), *previousBundle,
                           *error);
    }
}

void YMRDaemonOriginController::takePlaybackQueue(const common::Bytes& payload) {
    checker_.assertCurrent();
    kYMRDLog.log("[YMRD] (%{public}@) Handling playback queue data", prefix());
    playbackQueue_->updateWithData(payload);
    // Taken from the full queue after the update, not from the payload, so the get-state message
    // describes what is held here. The push to the origin is left to playbackQueueDidChange().
    currentPlaybackQueueDigest_ = mr::createDigestForData(playbackQueue_->fullPlaybackQueueData());
}

void YMRDaemonOriginController::playbackQueueDidChange(mr::PlaybackQueue&) {
    kYMRDLog.log("[YMRD] (%{public}@) Playback queue changed, posting notification", prefix());
    // Queued, because pushPlaybackQueue() asserts that it runs on serialQueue_ and this call may
    // come from elsewhere.
    serialQueue_.async([self = shared_from_this()] { self->pushPlaybackQueue(); });
}

void YMRDaemonOriginController::playbackQueueContentItemsDidChange(mr::PlaybackQueue&, const common::Array& items) {
    kYMRDLog.log("[YMRD] (%{public}@) Playback queue content items changed, posting changed item list (count %lu)", prefix(),
                 static_cast<unsigned long>(items.size()));
    // Sends just the changed items, without copying the full queue as pushPlaybackQueue() does.
    mr::RemoteControl::shared().contentItemsChanged(items, originRef_);
}

// Gate for the push methods: without a bundle identifier there is no client to address, and they
// return. The state they would have sent stays stored until application info names a client.
std::optional<mr::NowPlayingClient> YMRDaemonOriginController::clientForPush() {
    if (!currentNowPlayingApplicationInfo_ || !currentNowPlayingApplicationInfo_->companionBundleIdentifier) {
        kYMRDLog.error("[YMRD] (%{public}@) Bundle identifier is nil. Skip updating now playing application info.", prefix());
        return std::nullopt;
    }
    return mr::NowPlayingClient{currentNowPlayingApplicationInfo_->processID, *currentNowPlayingApplicationInfo_->companionBundleIdentifier};
}

void YMRDaemonOriginController::pushNowPlayingInfo() {
    checker_.assertCurrent();
    // Nothing is lost by returning, as the info stays in its member and the completion of the
    // registration calls this again.
    if (!originRef_) {
        kYMRDLog.error("[YMRD] (%{public}@) Attempted to set now playing info without a RemoteDevice origin; deferring until custom "
                       "origin is registered.",
                       prefix());
        return;
    }
    // Used purely as a check; pushPlaybackQueue() builds the client it sends to.
    if (!clientForPush()) return;
    // A copy, so the artwork bytes added below stay out of currentNowPlayingInfo_ and are held
    // once, in currentNowPlayingArtworkData_.
    common::Dictionary info = currentNowPlayingInfo_.value_or(common::Dictionary{});
    kYMRDLog.log("[YMRD] (%{public}@) Setting now playing info for origin %{public}d: %{private}@", prefix(), originIdentifier_,
                 common::Value(info));
    if (currentNowPlayingArtworkData_) {
        kYMRDLog.log("[YMRD] (%{public}@) There is artwork data available; re-inserting into the now playing info.", prefix());
        info[std::string(mr::kNowPlayingInfoArtworkData)] = *currentNowPlayingArtworkData_;
    } else {
        kYMRDLog.log("[YMRD] (%{public}@) There is no artwork data available; sending the now playing info as-is.", prefix());
    }
    tracePoint(mr::kTraceNowPlayingInfoPushed);
    // The info has no framework call of its own here: it is placed in the playback queue, and the
    // full queue is then sent.
    playbackQueue_->setNowPlayingInfo(std::move(info));
    pushPlaybackQueue();
}

void YMRDaemonOriginController::pushPlaybackQueue() {
    checker_.assertCurrent();
    if (!originRef_) {
        kYMRDLog.error("[YMRD] (%{public}@) Attempted to set now playing playback queue without a RemoteDevice origin.", prefix());
        return;
    }
    auto client = clientForPush();
    if (!client) return;
    const mr::PlayerPath path{originRef_, *client};
    // A failure is logged and not retried; the next change or registration sends the full queue
    // again.
    if (auto error = mr::RemoteControl::shared().setPlaybackQueue(path, playbackQueue_->copyFullMediaRemotePlaybackQueue(true)))
        kYMRDLog.error("[YMRD] (%{public}@) Failed to set playback queue with error: %@", prefix(), *error);
}

void YMRDaemonOriginController::pushSupportedCommands() {
    checker_.assertCurrent();
    if (!originRef_) {
        kYMRDLog.error("[YMRD] (%{public}@) Attempted to set supported commands without a RemoteDevice origin; deferring until custom "
                       "origin is registered.",
                       prefix());
        return;
    }
    auto client = clientForPush();
    if (!client) return;
    tracePoint(mr::kTraceSupportedCommandsPushed);
    // Before any commands have arrived, an empty list is sent.
    const common::Array commands = currentSupportedCommands_.value_or(common::Array{});
    kYMRDLog.log("[YMRD] (%{public}@) Setting supported commands for origin %{public}d: %{private}@", prefix(), originIdentifier_,
                 common::Value(commands));
    if (mr::RemoteControl::shared().setSupportedCommands(commands, *client, originRef_))
        kYMRDLog.error("[YMRD] (%{public}@) Failed to set the now playing application's supported commands for the RemoteDevice origin "
                       "(%u).",
                       prefix(), static_cast<unsigned>(originIdentifier_));
}

void YMRDaemonOriginController::pushApplicationInfo() {
    checker_.assertCurrent();
    if (!originRef_) {
        kYMRDLog.error("[YMRD] (%{public}@) Attempted to set now playing application info without a RemoteDevice origin; deferring "
                       "until custom origin is registered.",
                       prefix());
        return;
    }
    auto client = clientForPush();
    if (!client) return;
    // Holds a value here, because clientForPush() returns a client only when it does.
    const YMRNowPlayingApplicationInfo& info = *currentNowPlayingApplicationInfo_;
    tracePoint(mr::kTraceApplicationInfoPushed);
    kYMRDLog.log("[YMRD] (%{public}@) Setting now playing application info for origin %{public}d: %{public}@-%@", prefix(),
                 originIdentifier_, client->bundleIdentifier, info.localizedDisplayName);
    auto& control = mr::RemoteControl::shared();
    // The three calls are independent: a failure is logged and the next one still runs, so a
    // rejected name does not keep the client from being set.
    if (control.setPlaybackState(*client, originRef_, info.playbackState))
        kYMRDLog.error("[YMRD] (%{public}@) Failed to set the now playing application's playback state for the RemoteDevice origin (%u).",
                       prefix(), static_cast<unsigned>(originIdentifier_));
    if (control.setDisplayName(*client, originRef_, info.localizedDisplayName))
        kYMRDLog.error("[YMRD] (%{public}@) Failed to set the now playing application's display name for the RemoteDevice origin "
                       "(%{public}d).",
                       prefix(), originIdentifier_);
    if (control.setNowPlayingClient(*client, originRef_))
        kYMRDLog.error("[YMRD] (%{public}@) Failed to set the now playing application's bundle ID for the RemoteDevice origin "
                       "(%{public}d).",
                       prefix(), originIdentifier_);
}

void YMRDaemonOriginController::installPlaybackQueueRequestHandler() {
    kYMRDLog.log("[YMRD] (%{public}@) Registering playback queue callback", prefix());
    // Weak, unlike the command handler, so this callback does not keep the controller alive.
    std::weak_ptr<YMRDaemonOriginController> weak = weak_from_this();
    mr::RemoteControl::shared().setPlaybackQueueRequestCallback(
        originRef_, [weak](std::int64_t location, std::int64_t length, bool includeMetadata) -> common::Value {
            auto self = weak.lock();
            // Once the controller is gone, the framework gets an empty value.
            if (!self) return common::Value();
            // Waits for serialQueue_, so the range is copied between changes to the queue and not
            // during one. The callback must therefore not be invoked on serialQueue_.
            return self->serialQueue_.syncValue(
                [&] { return self->playbackQueue_->copyMediaRemotePlaybackQueue(location, length, includeMetadata); });
        });
}

// Finds the local item whose sync identifier equals the phone's item identifier. Both fields stay
// empty when there is no identifier, no access to the library or no match, and the caller then
// drops the unique identifier.
YMRItemEntityInfo YMRDaemonOriginController::localEntityInfo(std::optional<std::int64_t> companionItemID) {
    if (!companionItemID) return {};
    if (auto cached = localEntityInfoCache_.find(*companionItemID); cached != localEntityInfoCache_.end()) return cached->second;
    YMRItemEntityInfo entity;
    // Checks access before the library is opened, so without a grant no query is made.
    if (platform::privacy::preflight(platform::privacy::kServiceMediaLibrary) == platform::privacy::Preflight::Granted)
        if (auto library = platform::medialibrary::MediaLibrary::sharedLibrary())
            if (auto tracks = (*library)->tracksWithSyncID(*companionItemID); tracks && !tracks->empty()) {
                // If several tracks share the sync identifier, the first is used for both fields,
                // so item and album belong together.
                entity.persistentID = tracks->front().persistentID;
                entity.albumPersistentID = tracks->front().albumPersistentID;
            }
    // Misses are stored too, so a phone item missing here costs one library query per controller
    // and not one per update.
    localEntityInfoCache_[*companionItemID] = entity;
    return entity;
}

// Goes from the persistent identifier to the track, its artwork token, a relative path and finally
// the file. A failure at any step gives no artwork, and takeNowPlayingInfo() then asks the phone.
// The file is read on serialQueue_, so other work of this controller waits for it.
std::optional<common::Bytes> YMRDaemonOriginController::localArtwork(std::optional<std::int64_t> persistentID) {
    if (!persistentID) return std::nullopt;
    if (platform::privacy::preflight(platform::privacy::kServiceMediaLibrary) != platform::privacy::Preflight::Granted)
        return std::nullopt;
    auto library = platform::medialibrary::MediaLibrary::sharedLibrary();
    if (!library) return std::nullopt;
    auto track = (*library)->trackWithPersistentID(*persistentID);
    // Covers a failed query, an unknown track and a track without artwork, in that order, since
    // each test dereferences what the one before it checked.
    if (!track || !*track || (*track)->artworkToken.empty()) return std::nullopt;
    auto relative = platform::medialibrary::MediaLibrary::artworkRelativePathFromToken((*track)->artworkToken);
    if (!relative) return std::nullopt;
    auto data = common::fs::readFile(common::fs::hostPath(std::string(platform::medialibrary::kOriginalArtworkDirectory) + "/" + *relative));
    if (!data) return std::nullopt;
    // Moves the bytes out of the result, which saves copying a whole picture.
    return std::move(*data);
}

}  // namespace tiklomediaremoted
