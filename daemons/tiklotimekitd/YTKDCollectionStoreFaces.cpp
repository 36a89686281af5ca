// A collection store's faces: loading, the change operations and their sequence files, resource
// directories and the removal journal. Everything here runs on the store's queue.

#include <fcntl.h>

#include <algorithm>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "daemons/tiklotimekitd/YTKDCollectionStore.h"
#include "platform/clockface/Analytics.h"
#include "platform/clockface/DeviceFacts.h"
#include "platform/clockface/Logging.h"
#include "platform/dispatch/Timer.h"

namespace tiklotimekitd {

namespace {

using platform::clockface::Face;
using platform::clockface::FaceConfiguration;
using platform::clockface::logFor;
using platform::clockface::LogDomain;
using platform::clockface::Migration;

const common::Log& storeLog() { return logFor(LogDomain::CollectionStore); }

std::string text(const common::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Only the last selection within five seconds is reported, whichever store made it.
void reportSelectionSoon(std::weak_ptr<YTKDCollectionStore> store, std::optional<common::Uuid> uuid) {
    // One timer serves all stores. Nothing locks it, because it is read and changed only in blocks
    // that run on the main queue.
    static platform::Timer* pending = new platform::Timer();
    platform::Queue::main().async([store = std::move(store), uuid] {
        // A newer selection cancels the waiting report and starts the five seconds again:
        // selections at 0, 3 and 4 seconds give one report, at 9 seconds, of the last one.
        if (*pending) pending->cancel();
        *pending = platform::Timer::start(platform::Queue::main(), std::chrono::seconds(5), platform::Repeat::Once, [store, uuid] {
            pending->cancel();
            *pending = platform::Timer();
            // The store is held weakly, so a waiting report does not keep it alive. The style is
            // looked up when the timer fires, and faceStyleForUUID waits for the store's queue, so
            // this must run on another queue, here the main one.
            auto strong = store.lock();
            if (strong && uuid) platform::clockface::submitSelectedFace(strong->faceStyleForUUID(*uuid));
        });
    });
}

}  // namespace

// The path is relative to directory_. An empty file name gives the face's folder, "Faces/<uuid>",
// and "face.json" gives "Faces/<uuid>/face.json".
std::string YTKDCollectionStore::facePath(const common::Uuid& uuid, std::string_view file) const {
    std::string path = "Faces/" + uuid.string();
    if (!file.empty()) path += "/" + std::string(file);
    return path;
}

// Reads the face from disk and leaves facesByUUID_ alone, so the caller decides whether the result
// is kept. queueCachedFace keeps it, while faceForMigrationForUUID only returns it.
std::optional<Face> YTKDCollectionStore::loadFace(const common::Uuid& uuid, Migration migration) const {
    // The face's folder, opened once for its JSON and its link.
    auto folder = directory_.subdirectory(facePath(uuid));
    // A folder that cannot be opened is turned into a failed read. That case, an unreadable file
    // and malformed JSON all leave json at its default value, and what fromJSONObject makes of it
    // decides the outcome.
    auto bytes = folder ? folder->readFile("face.json") : common::Result<common::Bytes>(common::fail(folder.error()));
    common::Value json;
    if (bytes) {
        if (auto parsed = common::plist::readJson(text(*bytes))) json = std::move(*parsed);
    }
    auto face = Face::fromJSONObject(json, platform::clockface::currentDevice(), migration);
    if (!face) {
        logFor(LogDomain::StoreFiles).error("Unable to extract face from JSON object. Error = %@. JSON object = %@", face.error(), json);
        return std::nullopt;
    }
    // The resource directory is taken from the Resources link, not from the JSON. This is why a
    // change of resources can leave face.json as it is.
    face->setResourceDirectory(folder->readSymlink("Resources"));
    return std::move(*face);
}

// The pointer leads into facesByUUID_, so use it before anything erases or replaces that entry,
// and do not keep it beyond the current queue block. A failed load is not remembered: the next
// call for that UUID goes to disk again.
const Face* YTKDCollectionStore::queueCachedFace(const common::Uuid& uuid) {
    checker_.assertCurrent();
    if (auto it = facesByUUID_.find(uuid); it != facesByUUID_.end()) return &it->second;
    auto face = loadFace(uuid, Migration::No);
    if (!face) return nullptr;
    return &facesByUUID_.insert_or_assign(uuid, std::move(*face)).first->second;
}

// Hands out a copy, so a caller can change the face and then either store it back or drop it
// without touching the cached one. privateUpdateConfiguration relies on this when a configuration
// does not apply.
std::optional<Face> YTKDCollectionStore::queueFaceForUUID(const common::Uuid& uuid) {
    const Face* face = queueCachedFace(uuid);
    return face ? std::optional<Face>(*face) : std::nullopt;
}

// Only faces that load count. If the manifest lists A and B and B cannot be loaded, the store is
// empty except for A. With no UUID to except, no entry is skipped, which is how isEmpty uses it.
bool YTKDCollectionStore::queueIsEmptyExceptForUUID(const std::optional<common::Uuid>& except) {
    for (const common::Uuid& uuid : manifest_.orderedUUIDs())
        if (uuid != except && queueCachedFace(uuid)) return false;
    return true;
}

// Faces that cannot be loaded are left out, so the result can hold fewer UUIDs than the manifest.
FacesByUUID YTKDCollectionStore::queueCopyAllFacesByUUID() {
    FacesByUUID faces;
    for (const common::Uuid& uuid : manifest_.orderedUUIDs())
        if (const Face* face = queueCachedFace(uuid)) faces.emplace(uuid, *face);
    return faces;
}

// A change calls this before it writes its own sequence file and notifies observers, so that file,
// sequence-id.string and the notification all carry the same new number.
void YTKDCollectionStore::queueIncrementSeqId() {
    seqId_ = nextSeqId(seqId_);
    writeSequenceFile(directory_, "sequence-id.string", seqId_);
}

// Copies the given resources into a new directory of this store and points the face's link at the
// copy. An open folder takes precedence over a path. The result is empty when there is no source
// or the copy fails. The previous directory stays on disk; deleting it is the caller's task.
std::optional<std::string> YTKDCollectionStore::installResourceDirectory(const common::Uuid& uuid,
                                                                         const std::optional<std::string>& path,
                                                                         const ResourceFolder& folder) {
    std::optional<std::string> target;
    if (folder || path) {
        // A new random name puts the copy beside the directory now in use, so its files are not
        // overwritten while observers may still be reading them.
        std::string name = common::Uuid::random().string();
        // Starts out as a failure so that opened.error() has something to report even when a
        // folder was given but its descriptor is not valid.
        common::Result<common::UniqueFd> opened = common::fail(common::PlatformError::Invalid, "no folder");
        if (!folder) opened = common::fs::openBeneath(*path, O_RDONLY | O_DIRECTORY);
        common::BorrowedFd source = folder ? folder->borrow() : opened ? opened->borrow() : common::BorrowedFd();
        auto copied = source.valid() ? directory_.copyTreeFrom(source, "Resources/" + name)
                                     : common::Result<void>(common::fail(opened.error()));
        if (copied) target = devicePath_ + "/Resources/" + name;
        else logFor(LogDomain::StoreFiles).error("cannot copy the resource directory of %{public}@: %@", uuid, copied.error());
    }
    (void)directory_.remove(facePath(uuid, "Resources"));
    // The old link has been removed by now, whether or not the copy worked, because a link cannot
    // be created over an existing name. Without a target the face is therefore left with no
    // resources.
    if (target) {
        if (auto linked = directory_.createSymlink(facePath(uuid, "Resources"), *target); !linked)
            logFor(LogDomain::StoreFiles).error("cannot link the resources of %{public}@: %@", uuid, linked.error());
    }
    return target;
}

void YTKDCollectionStore::deleteResourceDirectory(const std::optional<std::string>& directory) const {
    // Only a directory of this store's Resources folder is ever deleted.
    const std::string prefix = devicePath_ + "/Resources/";
    // Searching backwards from position 0 is a test for the prefix. With devicePath_ "/d",
    // "/d/Resources/ab" goes on with the name "ab", while "/e/Resources/ab" is left alone.
    if (!directory || directory->rfind(prefix, 0) != 0) return;
    std::string name = directory->substr(prefix.size());
    // The prefix alone does not confine the path: "/d/Resources/../Faces" begins with it too, yet
    // names the folder of all faces.
    if (!common::fs::isSinglePathComponent(name)) return;
    (void)directory_.remove("Resources/" + name);
}

// Goes through the faces rather than the disk, loading those not yet cached. A face that does not
// load, or has no resource directory, adds no name.
std::set<std::string> YTKDCollectionStore::queueResourceNamesInUse() {
    std::set<std::string> names;
    for (const common::Uuid& uuid : manifest_.orderedUUIDs())
        if (auto face = queueFaceForUUID(uuid); face && face->resourceDirectory()) {
            const std::string& dir = *face->resourceDirectory();
            // Keeps the last path component, "ab" for "/d/Resources/ab", since
            // removeResourceDirectoriesExcept compares bare names. Without a slash, rfind gives
            // npos, adding 1 wraps to 0 and the whole string is kept.
            names.insert(dir.substr(dir.rfind('/') + 1));
        }
    return names;
}

// The set must be gathered in the same queue block as this call; otherwise a directory installed
// in between would be missing from it and be deleted. A failed listing counts as an empty one, and
// a failed removal is logged without stopping the loop.
void YTKDCollectionStore::removeResourceDirectoriesExcept(const std::set<std::string>& keep) const {
    const common::Log& log = logFor(LogDomain::StoreFiles);
    for (const std::string& name : directory_.list("Resources").value_or(std::vector<std::string>{})) {
        std::string path = devicePath_ + "/Resources/" + name;
        if (keep.count(name)) {
            log.log("_RemoveResourceDirectoriesExceptUUIDs: Keeping %{public}s", path);
            continue;
        }
        log.log("_RemoveResourceDirectoriesExceptUUIDs: Removing %{public}s", path);
        if (auto removed = directory_.remove("Resources/" + name); !removed)
            log.error("Could not remove Resources directory at path (%{public}s) with error (%@)", path, removed.error());
    }
}

// Rewrites the whole journal from removals_, as a dictionary from UUID text to the sequence number
// of the removal. In demo mode removals_ still changes in memory, but the file does not.
void YTKDCollectionStore::writeRemovals() const {
    if (platform::clockface::isRunningInStoreDemoMode()) {
        storeLog().log("Not executing _WriteRemovals as we are in demo mode and have no companion");
        return;
    }
    common::Dictionary journal;
    for (const auto& [uuid, seq] : removals_) journal[uuid.string()] = common::Value::uint32(seq);
    auto bytes = common::plist::writeXml(common::Value(std::move(journal)));
    if (!bytes || !directory_.writeFileAtomically("deleted.plist", *bytes, 0644))
        logFor(LogDomain::StoreFiles).error("cannot write the removal journal of %{public}s", description());
}

void YTKDCollectionStore::queueClearRemovalsThroughSeqId(std::optional<SeqId> seqId) {
    // No number counts as 0.
    if (dropEntriesThrough(removals_, seqId.value_or(0))) writeRemovals();
}

// Returns false, with the sequence number unchanged, when there is no face or the manifest already
// has the UUID. It does not notify observers: privateAddFace does that, and privateResetWithFaces
// can thus add many faces without a notification for each.
bool YTKDCollectionStore::queueAddFace(std::optional<Face> face, const common::Uuid& uuid, const ResourceFolder& resources) {
    checker_.assertCurrent();
    const std::string device = deviceText(deviceUUID_);
    if (!face) {
        storeLog().log("<%{public}s,%{public}s> ignoring attempt to add nil face for UUID: %{public}@", collectionIdentifier_, device, uuid);
        return false;
    }
    if (!manifest_.addUUID(uuid, face->faceStyle())) {
        storeLog().log("<%{public}s,%{public}s> did not add face (because face already present) for UUID: %{public}@",
                       collectionIdentifier_, device, uuid);
        return false;
    }
    (void)directory_.makeDirectories(facePath(uuid));
    auto json = common::plist::writeJson(face->jsonObjectRepresentation());
    if (!json || !directory_.writeFileAtomically(facePath(uuid, "face.json"), *json, 0644))
        logFor(LogDomain::StoreFiles).error("cannot write the face of %{public}@", uuid);
    // Written after face.json, so a stop between the two leaves a folder that the manifest does
    // not list, rather than a listed UUID without its face file.
    manifest_.writeToFile(directory_, "manifest.plist");
    // The link goes inside the face's folder, so that folder must exist by now. The directory the
    // face came with is replaced by the store's own copy, and the cached face below must carry
    // that one.
    face->setResourceDirectory(installResourceDirectory(uuid, face->resourceDirectory(), resources));
    facesByUUID_[uuid] = *face;
    queueIncrementSeqId();
    writeSequenceFile(directory_, facePath(uuid, "added-sequence-id.string"), seqId_);
    storeLog().log("<%{public}s,%{public}s,%u> add face for UUID %{public}@: %{public}@", collectionIdentifier_, device, seqId_, uuid,
                   face->description());
    return true;
}

// An empty UUID is a valid request and clears the selection. The UUID is not checked against the
// manifest.
bool YTKDCollectionStore::queueSetSelectedUUID(const std::optional<common::Uuid>& uuid) {
    checker_.assertCurrent();
    const std::string device = deviceText(deviceUUID_);
    if (uuid == selectedUUID_) {
        storeLog().log("<%{public}s,%{public}s> ignoring attempt to select already-selected UUID %{public}@", collectionIdentifier_,
                       device, uuid);
        return false;
    }
    selectedUUID_ = uuid;
    // No selection is stored as no file, so clearing it removes the file instead of writing an
    // empty one.
    if (uuid) (void)directory_.writeFileAtomically("selected-uuid.string", uuid->string(), 0644);
    else (void)directory_.remove("selected-uuid.string");
    queueIncrementSeqId();
    writeSequenceFile(directory_, "selected-uuid-sequence-id.string", seqId_);
    storeLog().log("<%{public}s,%{public}s,%u> set selected UUID: %{public}@", collectionIdentifier_, device, seqId_, uuid);
    // Called for a cleared selection as well: nothing is reported then, but a report still waiting
    // for the earlier selection is cancelled.
    reportSelectionSoon(weak_from_this(), uuid);
    return true;
}

// When the manifest reports no change of order, nothing is written, the number stays and the
// caller must not notify.
bool YTKDCollectionStore::queueSetOrderedUUIDs(const std::vector<common::Uuid>& uuids) {
    checker_.assertCurrent();
    const std::string device = deviceText(deviceUUID_);
    if (!manifest_.updateOrderWithUUIDs(uuids)) {
        storeLog().log("<%{public}s,%{public}s> ignoring reorder request that would not change face order", collectionIdentifier_, device);
        return false;
    }
    manifest_.writeToFile(directory_, "manifest.plist");
    queueIncrementSeqId();
    writeSequenceFile(directory_, "manifest-sequence-id.string", seqId_);
    std::optional<common::Uuid> first;
    if (!uuids.empty()) first = uuids.front();
    storeLog().log("<%{public}s,%{public}s,%u> set ordered UUIDs (first uuid = %{public}@)", collectionIdentifier_, device, seqId_, first);
    return true;
}

// The private forms share one pattern: move the arguments to the store's queue, make the change,
// and notify only if it took effect. skipSyncObserver is passed through to the notification and
// has no influence on the change itself.
void YTKDCollectionStore::privateSetOrderedUUIDs(std::vector<common::Uuid> uuids, bool skipSyncObserver) {
    onQueueAsync([uuids = std::move(uuids), skipSyncObserver](YTKDCollectionStore& store) {
        if (!store.queueSetOrderedUUIDs(uuids)) return;
        // The order is read back from the manifest after the update. The number is captured by
        // value, so observers get the one of this change even if a later change has advanced
        // seqId_ before they run.
        store.queueNotify([order = store.manifest_.orderedUUIDs(), seq = store.seqId_](YTKDCollectionStoreObserver& o, YTKDCollectionStore& s) {
            o.collectionStoreDidUpdateOrderedUUIDs(s, order, seq);
        }, skipSyncObserver);
    });
}

// Selecting the UUID that is already selected ends at the check in queueSetSelectedUUID, so
// observers hear nothing and no number is used up.
void YTKDCollectionStore::privateSetSelectedUUID(std::optional<common::Uuid> uuid, bool skipSyncObserver) {
    onQueueAsync([uuid, skipSyncObserver](YTKDCollectionStore& store) {
        if (!store.queueSetSelectedUUID(uuid)) return;
        store.queueNotify([uuid, seq = store.seqId_](YTKDCollectionStoreObserver& o, YTKDCollectionStore& s) {
            o.collectionStoreDidUpdateSelectedUUID(s, uuid, seq);
        }, skipSyncObserver);
    });
}

void YTKDCollectionStore::privateAddFace(Face face, common::Uuid uuid, ResourceFolder resources, bool skipSyncObserver) {
    onQueueAsync([face = std::move(face), uuid, resources = std::move(resources), skipSyncObserver](YTKDCollectionStore& store) mutable {
        if (!store.queueAddFace(face, uuid, resources)) return;
        // The stored face, with the resource directory the store installed for it.
        auto added = store.facesByUUID_.at(uuid);
        store.queueNotify([added = std::move(added), uuid, seq = store.seqId_](YTKDCollectionStoreObserver& o, YTKDCollectionStore& s) {
            o.collectionStoreDidAddFace(s, added, uuid, seq);
        }, skipSyncObserver);
    });
}

void YTKDCollectionStore::privateUpdateConfiguration(common::Uuid uuid, FaceConfiguration configuration, bool skipSyncObserver) {
    onQueueAsync([uuid, configuration = std::move(configuration), skipSyncObserver](YTKDCollectionStore& store) {
        auto face = store.queueFaceForUUID(uuid);
        // The configuration is applied to a copy. If the face is unknown or nothing is applied,
        // the cache, the files and the sequence number all stay as they were.
        if (!face || !face->applyConfiguration(configuration)) return;
        store.facesByUUID_[uuid] = *face;
        auto json = common::plist::writeJson(face->jsonObjectRepresentation());
        if (!json || !store.directory_.writeFileAtomically(store.facePath(uuid, "face.json"), *json, 0644))
            logFor(LogDomain::StoreFiles).error("cannot write the face of %{public}@", uuid);
        store.queueIncrementSeqId();
        writeSequenceFile(store.directory_, store.facePath(uuid, "configuration-sequence-id.string"), store.seqId_);
        storeLog().log("<%{public}s,%{public}s,%u> update face for UUID %{public}@: configuration = %{public}@", store.collectionIdentifier_,
                       deviceText(store.deviceUUID_), store.seqId_, uuid, configuration.description());
        store.queueNotify([uuid, configuration, seq = store.seqId_](YTKDCollectionStoreObserver& o, YTKDCollectionStore& s) {
            o.collectionStoreDidUpdateFaceForUUIDWithConfiguration(s, uuid, configuration, seq);
        }, skipSyncObserver);
    });
}

void YTKDCollectionStore::privateUpdateResourceDirectory(common::Uuid uuid, std::optional<std::string> directory,
                                                         ResourceFolder folder, bool skipSyncObserver) {
    onQueueAsync([uuid, directory = std::move(directory), folder = std::move(folder), skipSyncObserver](YTKDCollectionStore& store) {
        auto face = store.queueFaceForUUID(uuid);
        if (!face) return;
        // Must be read before the install, which replaces the link, and before the face gets its
        // new directory; after that nothing here would name the old one. The new copy has its own
        // random name, so this never names the directory just installed.
        auto old = face->resourceDirectory();
        auto installed = store.installResourceDirectory(uuid, directory, folder);
        face->setResourceDirectory(installed);
        store.facesByUUID_[uuid] = *face;
        store.queueIncrementSeqId();
        // face.json is not rewritten, since the directory is recorded by the link alone.
        writeSequenceFile(store.directory_, store.facePath(uuid, "resources-sequence-id.string"), store.seqId_);
        storeLog().log("<%{public}s,%{public}s,%u> update face for UUID %{public}@: new resource directory = %{public}@",
                       store.collectionIdentifier_, deviceText(store.deviceUUID_), store.seqId_, uuid, installed);
        // The old directory is not deleted at once, because observers may still be reading from
        // it. Its deletion is passed along as the final block, which holds the store weakly and
        // does nothing if the store is gone.
        store.queueNotifyWithAcknowledgement(
            [uuid, installed, seq = store.seqId_](YTKDCollectionStoreObserver& o, YTKDCollectionStore& s, Acknowledge ack) {
                o.collectionStoreDidUpdateFaceForUUIDWithResourceDirectory(s, uuid, installed, seq, std::move(ack));
            },
            skipSyncObserver, [weak = store.weak_from_this(), old] {
                if (auto s = weak.lock()) s->deleteResourceDirectory(old);
            });
    });
}

// Replaces the face's JSON while its Resources link stays untouched. Unlike the other changes
// there is no check that could turn it down, so each call advances the number and notifies.
void YTKDCollectionStore::privateUpgradeFace(Face face, common::Uuid uuid, bool skipSyncObserver) {
    onQueueAsync([face = std::move(face), uuid, skipSyncObserver](YTKDCollectionStore& store) {
        auto json = common::plist::writeJson(face.jsonObjectRepresentation());
        if (!json || !store.directory_.writeFileAtomically(store.facePath(uuid, "face.json"), *json, 0644))
            logFor(LogDomain::StoreFiles).error("cannot write the face of %{public}@", uuid);
        // Later reads see the upgraded face (with the resources it has on disk).
        auto cached = face;
        cached.setResourceDirectory(store.directory_.readSymlink(store.facePath(uuid, "Resources")));
        // Only an entry already in the cache is replaced. Otherwise the next queueCachedFace reads
        // the new JSON from disk.
        if (store.facesByUUID_.count(uuid)) store.facesByUUID_[uuid] = cached;
        store.queueIncrementSeqId();
        writeSequenceFile(store.directory_, store.facePath(uuid, "upgrade-sequence-id.string"), store.seqId_);
        storeLog().log("<%{public}s,%{public}s,%u> upgrade face for UUID %{public}@", store.collectionIdentifier_,
                       deviceText(store.deviceUUID_), store.seqId_, uuid);
        // Observers get the face as it was passed in, not the cached copy whose resource directory
        // was read from the link.
        store.queueNotify([face, uuid, seq = store.seqId_](YTKDCollectionStoreObserver& o, YTKDCollectionStore& s) {
            o.collectionStoreDidUpgradeFace(s, face, uuid, seq);
        }, skipSyncObserver);
    });
}

void YTKDCollectionStore::privateRemoveFace(common::Uuid uuid, bool skipSyncObserver) {
    onQueueAsync([uuid, skipSyncObserver](YTKDCollectionStore& store) {
        // With only A left, removing A is refused; with A and B both loadable it goes ahead. The
        // refusal is announced as an added face under the unchanged number, and with false for
        // skipSyncObserver even if the removal came with true, so that the other side can put the
        // face back.
        if (store.refusesToDeleteLastFace_ && store.queueIsEmptyExceptForUUID(uuid)) {
            // The face stays; the phone learns so.
            store.queueNotify([face = store.queueFaceForUUID(uuid), uuid, seq = store.seqId_](YTKDCollectionStoreObserver& o, YTKDCollectionStore& s) {
                o.collectionStoreDidAddFace(s, face, uuid, seq);
            }, false);
            return;
        }
        // The notification needs the style, and the manifest can no longer be asked for it once
        // the UUID is removed.
        std::int32_t style = store.manifest_.faceStyleForUUID(uuid);
        if (!store.manifest_.removeUUID(uuid)) return;
        // The link lies in the face's folder, so it must be read before that folder is removed.
        // The directory it points to lies outside the folder and stays until the final block
        // deletes it.
        auto resources = store.directory_.readSymlink(store.facePath(uuid, "Resources"));
        store.facesByUUID_.erase(uuid);
        (void)store.directory_.remove(store.facePath(uuid));
        store.manifest_.writeToFile(store.directory_, "manifest.plist");
        store.queueIncrementSeqId();
        writeSequenceFile(store.directory_, "last-delete-sequence-id.string", store.seqId_);
        // Recorded after the number has advanced, so the entry carries this removal's own number.
        // queueClearRemovalsThroughSeqId later drops entries by that number.
        store.removals_[uuid] = store.seqId_;
        store.writeRemovals();
        storeLog().log("<%{public}s,%{public}s,%u> remove face for UUID %{public}@", store.collectionIdentifier_,
                       deviceText(store.deviceUUID_), store.seqId_, uuid);
        store.queueNotifyWithAcknowledgement(
            [style, uuid, seq = store.seqId_](YTKDCollectionStoreObserver& o, YTKDCollectionStore& s, Acknowledge ack) {
                o.collectionStoreDidRemoveFaceOfStyle(s, style, uuid, seq, std::move(ack));
            },
            skipSyncObserver, [weak = store.weak_from_this(), resources] {
                if (auto s = weak.lock()) s->deleteResourceDirectory(resources);
            });
    });
}

// Replaces the whole collection in a single queue block, so no other work on the queue sees it
// half done. There are no notifications for the single changes; each observer is given the full
// collection instead.
void YTKDCollectionStore::privateResetWithFaces(FacesByUUID faces, std::vector<common::Uuid> orderedUUIDs,
                                                std::optional<common::Uuid> selectedUUID, std::function<void()> completion) {
    onQueueAsync([faces = std::move(faces), orderedUUIDs = std::move(orderedUUIDs), selectedUUID,
                  completion = std::move(completion)](YTKDCollectionStore& store) mutable {
        (void)store.directory_.remove("Faces");
        (void)store.directory_.makeDirectories("Faces");
        store.manifest_.removeAllUUIDs();
        store.manifest_.writeToFile(store.directory_, "manifest.plist");
        // Faces of the old collection must not answer for their UUIDs any more.
        store.facesByUUID_.clear();
        // Must come before the number advances: the journal is cleared up to the old number, and
        // the reset then counts as a deletion with a number of its own.
        store.queueClearRemovalsThroughSeqId(store.seqId_);
        store.queueIncrementSeqId();
        writeSequenceFile(store.directory_, "last-delete-sequence-id.string", store.seqId_);
        // Each add takes a number. A reset to two faces uses one for the reset, two here and up to
        // two for order and selection, so three to five. The selection takes none if it equals the
        // one from before the reset, which is not cleared here.
        for (auto& [uuid, face] : faces) (void)store.queueAddFace(face, uuid, nullptr);
        (void)store.queueSetOrderedUUIDs(orderedUUIDs);
        (void)store.queueSetSelectedUUID(selectedUUID);
        store.queueSuppressed(store.seqId_);
        // Taken once, so that the counter and the loop below agree on the number of observers.
        auto observers = store.liveObservers();
        auto remaining = std::make_shared<std::size_t>(observers.size());
        // Directories of the old faces stay until the observers have loaded the new collection.
        // The names in use are gathered only when this runs, on the store's queue, so resources
        // installed since the reset are kept.
        auto cleanUp = [weak = store.weak_from_this(), orderedUUIDs] {
            auto s = weak.lock();
            if (!s) return;
            s->onQueueAsync([](YTKDCollectionStore& st) { st.removeResourceDirectoriesExcept(st.queueResourceNamesInUse()); });
        };
        // Without observers no callback would ever bring the counter to 0. With three, the third
        // callback does.
        if (observers.empty()) cleanUp();
        for (const auto& observer : observers)
            store.queueLoadFullCollectionForObserver(observer, [remaining, cleanUp] {
                if (--*remaining == 0) cleanUp();
            });
        // Does not wait for the observers to finish loading; it only follows the changes to the
        // store itself.
        if (completion) platform::Queue::main().async(std::move(completion));
    });
}

// The public forms.

void YTKDCollectionStore::setOrderedUUIDs(std::vector<common::Uuid> uuids) { privateSetOrderedUUIDs(std::move(uuids), false); }
void YTKDCollectionStore::setSelectedUUID(std::optional<common::Uuid> uuid) { privateSetSelectedUUID(uuid, false); }
void YTKDCollectionStore::addFace(Face face, common::Uuid uuid, ResourceFolder resources) {
    privateAddFace(std::move(face), uuid, std::move(resources), false);
}
void YTKDCollectionStore::updateFaceForUUIDWithConfiguration(common::Uuid uuid, FaceConfiguration configuration) {
    privateUpdateConfiguration(uuid, std::move(configuration), false);
}
void YTKDCollectionStore::updateFaceForUUIDWithResourceDirectory(common::Uuid uuid, std::optional<std::string> directory,
                                                                 ResourceFolder folder) {
    privateUpdateResourceDirectory(uuid, std::move(directory), std::move(folder), false);
}
void YTKDCollectionStore::upgradeFace(Face face, common::Uuid uuid) { privateUpgradeFace(std::move(face), uuid, false); }
void YTKDCollectionStore::removeFaceForUUID(common::Uuid uuid) { privateRemoveFace(uuid, false); }

// These forms differ from the public ones above in passing true for skipSyncObserver. Files and
// sequence numbers are changed just the same.
void YTKDCollectionStore::withoutNotifyingSyncObserverSetOrderedUUIDs(std::vector<common::Uuid> uuids) {
    privateSetOrderedUUIDs(std::move(uuids), true);
}
void YTKDCollectionStore::withoutNotifyingSyncObserverSetSelectedUUID(std::optional<common::Uuid> uuid) {
    privateSetSelectedUUID(uuid, true);
}
// There is no open folder here, so resources are copied from the path that the face itself
// carries, if it has one.
void YTKDCollectionStore::withoutNotifyingSyncObserverAddFace(Face face, common::Uuid uuid) {
    privateAddFace(std::move(face), uuid, nullptr, true);
}
void YTKDCollectionStore::withoutNotifyingSyncObserverUpdateFaceForUUIDWithConfiguration(common::Uuid uuid,
                                                                                         FaceConfiguration configuration) {
    privateUpdateConfiguration(uuid, std::move(configuration), true);
}
void YTKDCollectionStore::withoutNotifyingSyncObserverUpdateFaceForUUIDWithResourceDirectory(common::Uuid uuid,
                                                                                             std::optional<std::string> directory) {
    privateUpdateResourceDirectory(uuid, std::move(directory), nullptr, true);
}
void YTKDCollectionStore::withoutNotifyingSyncObserverUpgradeFace(Face face, common::Uuid uuid) {
    privateUpgradeFace(std::move(face), uuid, true);
}
void YTKDCollectionStore::withoutNotifyingSyncObserverRemoveFaceForUUID(common::Uuid uuid) { privateRemoveFace(uuid, true); }
void YTKDCollectionStore::withoutNotifyingSyncObserverResetWithFaces(FacesByUUID faces, std::vector<common::Uuid> orderedUUIDs,
                                                                     std::optional<common::Uuid> selectedUUID) {
    privateResetWithFaces(std::move(faces), std::move(orderedUUIDs), selectedUUID, nullptr);
}

// Gives each face a new random UUID, keeps the order of the list and selects the first face. An
// empty list leaves an empty collection with no selection.
void YTKDCollectionStore::swapInTheseFaces(std::vector<Face> faces) {
    FacesByUUID byUUID;
    std::vector<common::Uuid> order;
    for (Face& face : faces) {
        common::Uuid uuid = common::Uuid::random();
        order.push_back(uuid);
        byUUID.emplace(uuid, std::move(face));
    }
    std::optional<common::Uuid> selected;
    if (!order.empty()) selected = order.front();
    std::string listed;
    // Has to be built before byUUID and order are moved into the reset.
    for (const common::Uuid& uuid : order) listed += (listed.empty() ? "" : ", ") + uuid.string() + " = " + byUUID.at(uuid).description();
    storeLog().log("Swapping in faces (%{public}s) for collection (%{public}s)", listed, description());
    // The completion arrives on the main queue, so it returns to the store's queue to list the
    // observers and then goes to the observer queue to call them. The store is held weakly along
    // the way and may vanish at any step, which ends the chain quietly.
    privateResetWithFaces(std::move(byUUID), std::move(order), selected, [weak = weak_from_this()] {
        auto store = weak.lock();
        if (!store) return;
        store->onQueueAsync([](YTKDCollectionStore& s) {
            for (const auto& observer : s.liveObservers())
                s.onObserverQueueAsync([observer, weak = s.weak_from_this()] {
                    if (auto st = weak.lock()) observer->resetCollectionStore(*st);
                });
        });
    });
}

// Gathering the names and removing the rest happen in one queue block, so no directory can be
// installed in between and be lost.
void YTKDCollectionStore::removeUnusedResourceDirectories() {
    onQueueAsync([](YTKDCollectionStore& store) { store.removeResourceDirectoriesExcept(store.queueResourceNamesInUse()); });
}

// Reads.

std::optional<Face> YTKDCollectionStore::faceForUUID(const std::optional<common::Uuid>& uuid) {
    if (!uuid) return std::nullopt;
    // Blocks the caller until the store's queue has run this. Code already on that queue calls
    // queueFaceForUUID directly.
    return queue_.syncValue([&] { return queueFaceForUUID(*uuid); });
}

// Always reads from disk and does not cache the result, so a face loaded for migration never
// answers for ordinary reads.
std::optional<Face> YTKDCollectionStore::faceForMigrationForUUID(const std::optional<common::Uuid>& uuid) const {
    if (!uuid) return std::nullopt;
    return queue_.syncValue([&] { return loadFace(*uuid, Migration::Yes); });
}

// Answered from the manifest alone, without loading the face.
std::int32_t YTKDCollectionStore::faceStyleForUUID(const common::Uuid& uuid) const {
    return queue_.syncValue([&] { return manifest_.faceStyleForUUID(uuid); });
}

std::vector<common::Uuid> YTKDCollectionStore::orderedUUIDs() const { return queue_.syncValue([&] { return manifest_.orderedUUIDs(); }); }

std::optional<common::Uuid> YTKDCollectionStore::selectedUUID() const { return queue_.syncValue([&] { return selectedUUID_; }); }

// True also when the manifest lists faces but none of them loads. The check may load faces into
// the cache, so this is not const.
bool YTKDCollectionStore::isEmpty() { return queue_.syncValue([&] { return queueIsEmptyExceptForUUID(std::nullopt); }); }

}  // namespace tiklotimekitd
