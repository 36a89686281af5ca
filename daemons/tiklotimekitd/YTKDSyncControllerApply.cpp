// The phone's messages applied to the stores, and the library validation after a session.

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "daemons/tiklotimekitd/YTKDBusyMarker.h"
#include "daemons/tiklotimekitd/YTKDSyncController.h"
#include "daemons/tiklotimekitd/YTKDSyncPayloads.h"
#include "daemons/tiklotimekitd/YTKDThrottledActivity.h"
#include "platform/clockface/Logging.h"
#include "platform/procinfo/TestPoint.h"

namespace tiklotimekitd {

namespace {

namespace clockface = platform::clockface;
using Type = YTKDSyncMessageType;

constexpr std::string_view kLibraryValidationMarker = "com.tamsor.ytkd.synccontroller.libraryvalidation";
constexpr std::string_view kDailyValidationActivity = "DailyLibraryHashValidation";
constexpr double kDailyValidationInterval = 79200;  // 22 hours

const common::Log& syncLog() { return clockface::logFor(clockface::LogDomain::Sync); }

// Does nothing without a path. The device path is mapped to its host location first, and errors
// from the removal are dropped, so a leftover directory never stops the applying of messages.
void removeDirectory(const std::optional<std::string>& devicePath) {
    if (!devicePath) return;
    std::error_code ec;
    std::filesystem::remove_all(common::fs::hostPath(*devicePath), ec);
}

}  // namespace

// Takes one device's list at a time. A list is applied only when both of its stores could be
// checked out; otherwise its messages stay queued for a later call. Stores are handed back in
// either case, so a checkout that succeeded alone is not kept.
void YTKDSyncController::queueApplyIncomingMessageLists() {
    checker_.assertCurrent();
    syncLog().log("applying incoming message lists");
    for (auto& [device, list] : incomingMessageLists_) {
        if (!list->hasMessages()) continue;
        syncLog().log("incoming message list for device uuid '%@' has messages; will apply...", device ? device->string() : "(null)");
        auto store = queueCheckoutLibraryStore(device);
        auto complications = queueCheckoutComplicationStore(device);
        if (store && complications) queueApplyIncomingMessageList(*list, *store, *complications, queueStoreStatus(device));
        queueRelinquish(store, complications);
    }
}

// The first message decides how the whole list is read. Reset, AddFace, FaceOrder is taken as one
// complete replacement state, while AddFace, FaceOrder without a leading Reset is applied message
// by message. A reset that could not be applied marks the device as needing a reset sync before
// the request, so that the request can take the mark into account.
void YTKDSyncController::queueApplyIncomingMessageList(YTKDMessageList& list, YTKDCollectionStore& store,
                                                       YTKDComplicationStore& complications, YTKDStoreStatus& storeStatus) {
    checker_.assertCurrent();
    auto first = list.firstMessage();
    if (first && first->messageType == static_cast<std::int64_t>(Type::Reset)) {
        if (!queueApplyResetMessageList(list, store, complications)) {
            storeStatus.setNeedsResetSync(true);
            queueRequestSyncIfNecessary();
        }
        return;
    }
    queueApplyDeltaMessageList(list, store, complications);
}

// Gathers the complete new state in memory and touches the stores only after the last message has
// been read, so an incomplete list leaves them as they were. Returns false in that case; the list
// is emptied regardless, and the caller has to ask for the state again.
bool YTKDSyncController::queueApplyResetMessageList(YTKDMessageList& list, YTKDCollectionStore& store, YTKDComplicationStore& complications) {
    syncLog().log("building up reset state from reset message list");
    FacesByUUID faces;
    SampleDataByClient sampleData;
    std::optional<common::Uuid> selectedUUID;
    std::optional<std::vector<common::Uuid>> orderedUUIDs;
    std::vector<std::string> temporaryDirectories;

    // Coalescing stays off while the enumerator walks the list. Leave the loop only by its end, or
    // the resume call below is skipped.
    list.suspendCoalescing();
    auto messages = list.messageEnumerator();
    while (auto message = messages.nextObject()) {
        syncLog().log("processing incoming message (part of reset): %@", message->description());
        switch (static_cast<Type>(message->messageType)) {
        case Type::AddFace: {
            std::optional<std::string> directory;
            auto face = YTKDFaceFromArchiveData(message->payloadData, &directory);
            // A second AddFace for the same UUID replaces the first. A face that lacks a UUID or
            // cannot be decoded is left out, but its directory is still recorded below for
            // removal.
            if (message->faceUUID && face) faces[*message->faceUUID] = std::move(*face);
            if (directory) temporaryDirectories.push_back(std::move(*directory));
            break;
        }
        // The last message of this type wins, even when its payload does not decode: the selection
        // is then empty again. The same goes for the face order, where an empty result makes the
        // reset fail.
        case Type::SelectedFace: selectedUUID = YTKDUUIDFromData(message->payloadData); break;
        case Type::FaceOrder: orderedUUIDs = YTKDUUIDsFromJSONData(message->payloadData); break;
        case Type::ComplicationSampleData:
            if (auto data = YTKDSampleDataFromArchive(message->payloadData); data && message->complicationClientID)
                sampleData[*message->complicationClientID] = std::move(*data);
            break;
        case Type::Reset: break;
        default:
            syncLog().error("**** ignoring unexpected message type %lld in reset sync message list -- this should not be possible; "
                            "please file a problem report against the clock-face component",
                            static_cast<long long>(message->messageType));
            break;
        }
    }
    list.resumeCoalescing();

    bool applied = false;
    // Needs a decoded order and at least one face. Faces A and B with the order B, A are applied;
    // the same faces without an order are refused, as is an order without faces. A missing
    // selection is acceptable and is passed on as empty.
    if (orderedUUIDs && !faces.empty()) {
        // The calls that leave out the sync observer are used because this controller is that
        // observer: a normal change would be queued as a message back to the phone.
        store.withoutNotifyingSyncObserverResetWithFaces(std::move(faces), std::move(*orderedUUIDs), selectedUUID);
        store.synchronize();
        for (auto& [client, data] : sampleData) complications.withoutNotifyingSyncObserverSetComplicationSampleData(std::move(data), client);
        complications.synchronize();
        applied = true;
    } else {
        syncLog().error("unsuccessful reset sync! no faces added. not applying changes, will request new reset sync.");
    }
    // Emptied after the stores are synchronized, so an interruption before this point leaves the
    // list to be applied again. A refused list must go too, as it would fail the same way on each
    // later pass.
    list.clearAllMessages();
    for (const std::string& directory : temporaryDirectories) removeDirectory(directory);
    return applied;
}

// Always returns true, since a message that changes nothing is dequeued like the others and cannot
// block the list. If the process ends after the second of three messages is synchronized but
// before it is dequeued, the next run starts with that second message, so applying one twice has
// to be tolerated.
bool YTKDSyncController::queueApplyDeltaMessageList(YTKDMessageList& list, YTKDCollectionStore& store, YTKDComplicationStore& complications) {
    // A message leaves the list only once applied and both stores synchronized, so an
    // interrupted application resumes with the first unapplied message.
    while (auto message = list.firstMessage()) {
        syncLog().log("applying incoming message: %@", message->description());
        queueApplyDeltaMessage(*message, store, complications);
        list.dequeueFirstMessage();
        platform::procinfo::reachTestPoint(kAppliedIncomingMessageTestPoint);
    }
    return true;
}

// A message takes effect only if the identifiers its case tests are present and, where the case
// checks the decoded payload, decoding succeeded. Otherwise the stores are just synchronized and
// the caller moves on.
void YTKDSyncController::queueApplyDeltaMessage(const YTKDSyncMessage& message, YTKDCollectionStore& store,
                                                YTKDComplicationStore& complications) {
    const auto& uuid = message.faceUUID;
    const auto& client = message.complicationClientID;
    // Filled while a face archive is decoded. Decoding happens in the if initializer, before the
    // UUID is tested, so a directory can exist even when no face is stored.
    std::optional<std::string> temporaryDirectory;
    switch (static_cast<Type>(message.messageType)) {
    case Type::AddFace:
        if (auto face = YTKDFaceFromArchiveData(message.payloadData, &temporaryDirectory); uuid && face)
            store.withoutNotifyingSyncObserverAddFace(std::move(*face), *uuid);
        break;
    case Type::UpdateFaceConfiguration:
        if (auto configuration = YTKDConfigurationFromFaceData(message.payloadData); uuid && configuration)
            store.withoutNotifyingSyncObserverUpdateFaceForUUIDWithConfiguration(*uuid, std::move(*configuration));
        break;
    case Type::UpdateFaceResourceDirectory:
        if (uuid) store.withoutNotifyingSyncObserverUpdateFaceForUUIDWithResourceDirectory(*uuid, YTKDUnzipResourceData(message.payloadData));
        break;
    case Type::RemoveFace:
        if (uuid) store.withoutNotifyingSyncObserverRemoveFaceForUUID(*uuid);
        break;
    case Type::SelectedFace:
        // An undecodable selection leaves the current one alone here, unlike in a reset list.
        if (auto selected = YTKDUUIDFromData(message.payloadData)) store.withoutNotifyingSyncObserverSetSelectedUUID(*selected);
        break;
    case Type::FaceOrder:
        if (auto ordered = YTKDUUIDsFromJSONData(message.payloadData)) store.withoutNotifyingSyncObserverSetOrderedUUIDs(std::move(*ordered));
        break;
    case Type::ComplicationSampleData:
        if (auto data = YTKDSampleDataFromArchive(message.payloadData); client && data)
            complications.withoutNotifyingSyncObserverSetComplicationSampleData(std::move(*data), *client);
        break;
    case Type::RemoveComplication:
        if (client) complications.withoutNotifyingSyncObserverRemoveComplicationForClientIdentifier(*client);
        break;
    case Type::ComplicationSampleTemplate:
        if (auto sample = YTKDSampleTemplateFromArchive(message.payloadData); client && sample && message.complicationFamily)
            complications.withoutNotifyingUpdateLocalizableSampleDataTemplate(std::move(*sample), *client, *message.complicationFamily);
        break;
    case Type::UpgradeFace:
        if (auto face = YTKDFaceFromArchiveData(message.payloadData, &temporaryDirectory); uuid && face)
            store.withoutNotifyingSyncObserverUpgradeFace(std::move(*face), *uuid);
        break;
    case Type::Reset:
        syncLog().error("**** ignoring unexpected 'reset' message inside delta message list -- this should not be possible; "
                        "please file a problem report against the clock-face component");
        break;
    }
    // Both stores are synchronized whatever the type, because the caller dequeues the message
    // right after this returns. The temporary directory goes last, once the store has taken over
    // the face.
    store.synchronize();
    complications.synchronize();
    removeDirectory(temporaryDirectory);
}

// Runs the block at once, on the queue, or drops it; nothing is kept for later. Only the lists of
// the currently paired device are looked at, and a message in either direction is enough to drop
// the block.
void YTKDSyncController::queueExecuteIfSyncQueuesAreEmpty(common::OnceCallback<void()> block) {
    checker_.assertCurrent();
    const DeviceKey device = wrapper_->pairedDevice();
    if (queueOutgoingMessageList(device).hasMessages() || queueIncomingMessageList(device).hasMessages()) {
        syncLog().log("ignoring library store validation attempt -- sync messages currently enqueued");
        return;
    }
    std::move(block)();
}

void YTKDSyncController::queueValidateLibraryFaces() {
    checker_.assertCurrent();
    // Must be paired with the end call below. The early return for a missing store leaves only the
    // lambda, so the marker is still ended.
    YTKDBeginBusyMarker(kLibraryValidationMarker);
    queueExecuteIfSyncQueuesAreEmpty([this] {
        auto store = queueCheckoutLibraryStore(std::nullopt);
        if (!store) return;
        // The callback holds the controller weakly, so a pending hash does not keep it alive, and
        // hops back to the queue because the check of the message lists asserts that it runs
        // there.
        store->flushAndComputeValidationHashWithObserverCallback([weak = weak_from_this()](std::string hash) {
            auto self = weak.lock();
            if (!self) return;
            self->onQueueAsync([self, hash = std::move(hash)]() mutable {
                // Checked a second time because messages may have been queued while the hash was
                // computed, and the hash would then describe a library that is about to change.
                // The throttle sits inside this check, so an attempt dropped here does not use up
                // the 22-hour interval (22 * 3600 = 79200 seconds).
                self->queueExecuteIfSyncQueuesAreEmpty([self, hash = std::move(hash)]() mutable {
                    YTKDPerformThrottledActivity(kDailyValidationActivity, [self, hash = std::move(hash)] {
                        self->wrapper_->sendOutOfBandMessage(common::Value(hash), static_cast<std::int64_t>(YTKDOutOfBandType::LibraryValidation));
                    }, kDailyValidationInterval);
                });
            });
        });
        // The store can be given back without waiting for the callback, which works with the
        // finished hash alone.
        queueRelinquish(store, nullptr);
    });
    YTKDEndBusyMarker(kLibraryValidationMarker);
}

}  // namespace tiklotimekitd
