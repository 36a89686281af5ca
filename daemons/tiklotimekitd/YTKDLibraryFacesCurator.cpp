#include "daemons/tiklotimekitd/YTKDLibraryFacesCurator.h"

#include <chrono>
#include <filesystem>

#include "common/core/Time.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "daemons/tiklotimekitd/YTKDFaceArchive.h"
#include "daemons/tiklotimekitd/YTKDPhotosFaceMigrator.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/DeviceFacts.h"
#include "platform/clockface/FaceStyles.h"
#include "platform/clockface/Logging.h"
#include "libs/prefsync/PreferencesSync.h"

namespace tiklotimekitd {

namespace {

namespace clockface = platform::clockface;
using clockface::Face;

constexpr float kLibraryVersion = 4.0f;
constexpr std::string_view kBackupSequenceKey = "BackupLibrarySequenceIdKey";
constexpr std::string_view kSetupDomain = "com.tamsor.tiklowelko";
constexpr std::string_view kForceNoWelkoKey = "ForceNoWelko";
constexpr std::int64_t kNoIndex = 0x7FFFFFFF;

const common::Log& curationLog() { return clockface::logFor(clockface::LogDomain::LibraryCuration); }

std::optional<common::prefs::Preferences> domain(std::string_view name) {
    auto preferences = common::prefs::Preferences::forDomain(name);
    if (!preferences) return std::nullopt;
    return std::move(*preferences);
}

bool skipsInitialSyncWait() {
    if (clockface::deviceFacts().performanceTesting || clockface::isRunningInStoreDemoMode()) return true;
    auto setup = domain(kSetupDomain);
    auto force = setup ? setup->copyValue(kForceNoWelkoKey) : std::nullopt;
    return force && force->asBool().value_or(false);
}

}  // namespace

std::shared_ptr<YTKDLibraryFacesCurator> YTKDLibraryFacesCurator::sharedInstance() {
    static const std::shared_ptr<YTKDLibraryFacesCurator> shared = [] {
        std::shared_ptr<YTKDLibraryFacesCurator> curator(new YTKDLibraryFacesCurator());
        YTKDCollectionCoordinator::sharedInstance().registerCurator(curator, std::string(clockface::kCollectionIdentifierLibraryFaces));
        return curator;
    }();
    return shared;
}

YTKDLibraryFacesCurator::YTKDLibraryFacesCurator() : queue_(platform::Queue::serial("com.tamsor.tiklotimekitd.librarycuration")) {
    if (!clockface::isRunningInStoreDemoMode()) backupManager_ = std::make_unique<YTKDBackupFileManager>();
}

// Waiting for the preferences sync.

void YTKDLibraryFacesCurator::waitForTikloPrefsSync(common::OnceCallback<void()> continuation) {
    if (prefsync::hasPerformedInitialSync() || skipsInitialSyncWait()) {
        curationLog().log("YPS initial sync complete (or skipping)");
        return std::move(continuation)();
    }
    curationLog().log("Waiting for YPS to notify us that initial sync is done");
    queue_.async([self = shared_from_this(), continuation = std::move(continuation)]() mutable {
        self->initialSyncCompletedHandlers_.push_back(std::move(continuation));
        if (!self->initialSyncRegistration_) {
            auto registered = platform::notify::registerHandler(prefsync::kYPSInitialSyncCompletedNotification, self->queue_, [self] {
                curationLog().log("Received notification that YPS initial sync completed");
                self->initialSyncCompleted();
            });
            if (registered) self->initialSyncRegistration_ = std::move(*registered);
            else curationLog().error("cannot observe the initial sync's completion: %@", registered.error());
            // The wait has no end but the sync's; a minute in, say so.
            self->waitWarning_ = platform::Timer::start(self->queue_, std::chrono::minutes(1), platform::Repeat::Once, [self] {
                if (!self->initialSyncCompletedHandlers_.empty())
                    curationLog().error("still waiting for the preferences sync's initial sync after a minute; library curation is held");
            });
        }
        // The notification may have come before the observer was in place.
        if (prefsync::hasPerformedInitialSync()) self->initialSyncCompleted();
    });
}

void YTKDLibraryFacesCurator::initialSyncCompleted() {
    if (initialSyncCompletedHandlers_.empty()) return;
    curationLog().log("YPS initial sync completed");
    initialSyncRegistration_.cancel();
    initialSyncRegistration_ = platform::notify::Registration();
    if (waitWarning_) waitWarning_.cancel();
    waitWarning_ = platform::Timer();
    auto handlers = std::move(initialSyncCompletedHandlers_);
    initialSyncCompletedHandlers_.clear();
    for (auto& handler : handlers) std::move(handler)();
}

// Curation.

void YTKDLibraryFacesCurator::curateCollectionStore(std::shared_ptr<YTKDCollectionStore> store, common::OnceCallback<void()> completion) {
    curationLog().log("Beginning library face curation - waiting for YPS");
    waitForTikloPrefsSync([self = shared_from_this(), store, completion = std::move(completion)]() mutable {
        if (!self->backupManager_ || store->isInitialSetupComplete()) return self->finishCuration(store, std::move(completion));
        curationLog().log("Store initial setup is incomplete; checking with the backup manager");
        self->backupManager_->loadBackupWithCompletion(
            [self, store, completion = std::move(completion)](std::vector<common::Uuid> ordered, std::optional<common::Uuid> selected,
                                                               std::map<common::Uuid, Face> faces, float version) mutable {
                curationLog().log("Backup manager returned %d faces", static_cast<int>(ordered.size()));
                if (!ordered.empty()) {
                    std::vector<std::string> unpacked;
                    for (auto& [uuid, face] : faces) {
                        if (face.resourceDirectory())
                            unpacked.push_back(std::filesystem::path(*face.resourceDirectory()).parent_path().string());
                        store->addFace(face, uuid);
                    }
                    store->setOrderedUUIDs(ordered);
                    store->setSelectedUUID(selected);
                    store->setVersion(version);
                    store->markInitialSetupComplete();
                    // The store has copied the unpacked resources once its queue reaches here.
                    store->synchronize();
                    removeTemporaryPaths(unpacked);
                }
                self->finishCuration(store, std::move(completion));
            });
    });
}

void YTKDLibraryFacesCurator::finishCuration(const std::shared_ptr<YTKDCollectionStore>& store, common::OnceCallback<void()> completion) {
    curationLog().log("Finishing library face curation");
    if (!store->isInitialSetupComplete()) {
        curationLog().log("Setup still incomplete - attempting migration from prefs archive");
        if (migrateFromLibraryPrefsArchiveToStore(*store)) {
            curationLog().log("Successfully migrated");
            store->markInitialSetupComplete();
            store->synchronize();
            if (auto faces = domain(clockface::kFacePreferencesDomain)) {
                for (std::string_view key : {clockface::kFacePreferencesFaceLibraryKey, clockface::kFacePreferencesSelectedFaceIndexKey,
                                             clockface::kFacePreferencesFaceLibraryVersionKey})
                    (void)faces->removeValue(key);
            }
        }
    }
    YTKDPhotosFaceMigrator::runWithCollectionStore(*store);
    removeUnavailableFacesFromStore(*store);
    if (!store->isInitialSetupComplete() || store->isEmpty()) {
        curationLog().log("Store is empty - adding default faces");
        addDefaultFacesToStore(*store);
        store->markInitialSetupComplete();
    }
    ensureSelectedFaceInStore(*store);
    store->setVersion(kLibraryVersion);
    if (backupManager_) {
        backupManager_->setVersion(kLibraryVersion);
        backupManager_->setSelectedFaceUUID(store->selectedUUID());
        backupManager_->setFaceUUIDs(store->orderedUUIDs());
    }
    store->setRefusesToDeleteLastFace(true);
    std::optional<SeqId> mirrored;
    if (auto daemon = domain(clockface::kDaemonPreferencesDomain))
        if (auto value = daemon->copyValue(kBackupSequenceKey); value && value->asUInt64()) mirrored = static_cast<SeqId>(*value->asUInt64());
    store->addObserverWithSeqId(shared_from_this(), mirrored);
    std::move(completion)();
}

bool YTKDLibraryFacesCurator::migrateFromLibraryPrefsArchiveToStore(YTKDCollectionStore& store) {
    auto faces = domain(clockface::kFacePreferencesDomain);
    if (!faces) return false;
    auto archives = faces->copyValue(clockface::kFacePreferencesFaceLibraryKey);
    if (!archives || !archives->array()) return false;
    auto index = faces->copyValue(clockface::kFacePreferencesSelectedFaceIndexKey);
    std::int64_t selectedIndex = index && index->asInt64() ? *index->asInt64() : kNoIndex;
    bool added = false;
    for (std::size_t i = 0; i < archives->array()->size(); ++i) {
        const common::Value& element = (*archives->array())[i];
        common::Result<Face> face = common::fail(common::PlatformError::Malformed, "an archived face is no data");
        if (const common::Bytes* data = element.data()) {
            auto archive = common::plist::read(*data);
            // Decoded securely, with the face's classes only, as a face of an earlier release.
            face = archive ? clockface::unarchiveFace(*archive, clockface::Migration::Yes) : common::Result<Face>(common::fail(archive.error()));
        }
        if (!face) {
            curationLog().error("Error decoding archived face: %@", face.error());
            continue;
        }
        common::Uuid uuid = common::Uuid::random();
        store.addFace(*face, uuid);
        if (static_cast<std::int64_t>(i) == selectedIndex) store.setSelectedUUID(uuid);
        added = true;
    }
    auto version = faces->copyValue(clockface::kFacePreferencesFaceLibraryVersionKey);
    if (added && version && version->isNumber() && !version->isBool()) store.setVersion(static_cast<float>(*version->asDouble()));
    return added;
}

void YTKDLibraryFacesCurator::removeUnavailableFacesFromStore(YTKDCollectionStore& store) {
    curationLog().log("Removing unavailable faces");
    const auto& styles = clockface::FaceStyles::shared();
    for (const common::Uuid& uuid : store.orderedUUIDs()) {
        std::int32_t style = store.faceStyleForUUID(uuid);
        if (styles.isAvailable(style, clockface::currentDevice())) continue;
        curationLog().log("Removing face of style %{public}s", styles.description(style));
        store.removeFaceForUUID(uuid);
    }
}

std::vector<Face> YTKDLibraryFacesCurator::allDefaultFaces() {
    std::vector<Face> faces;
    for (std::int32_t style : clockface::FaceStyles::shared().defaultLibraryStyles(clockface::currentDevice())) {
        auto face = Face::defaultFaceOfStyle(style, clockface::currentDevice());
        if (!face) continue;
        face->setCreationDate(common::now());
        face->setEditedState(1);
        face->setOrigin(9);
        faces.push_back(std::move(*face));
    }
    return faces;
}

void YTKDLibraryFacesCurator::addDefaultFacesToStore(YTKDCollectionStore& store) {
    std::int64_t selected = clockface::FaceStyles::shared().defaultLibrarySelectedFace(clockface::currentDevice());
    auto faces = allDefaultFaces();
    for (std::size_t i = 0; i < faces.size(); ++i) {
        common::Uuid uuid = common::Uuid::random();
        store.addFace(faces[i], uuid);
        if (static_cast<std::int64_t>(i) == selected) store.setSelectedUUID(uuid);
    }
}

void YTKDLibraryFacesCurator::selectFaceOfStyle(std::int32_t style, YTKDCollectionStore& store) {
    auto ordered = store.orderedUUIDs();
    for (const common::Uuid& uuid : ordered)
        if (store.faceStyleForUUID(uuid) == style) return store.setSelectedUUID(uuid);
    store.setSelectedUUID(ordered.empty() ? std::nullopt : std::optional<common::Uuid>(ordered.front()));
}

void YTKDLibraryFacesCurator::ensureSelectedFaceInStore(YTKDCollectionStore& store) {
    if (store.faceForUUID(store.selectedUUID())) return;
    auto styles = clockface::FaceStyles::shared().allAvailable(clockface::currentDevice());
    selectFaceOfStyle(styles.empty() ? -1 : styles.front(), store);
}

void YTKDLibraryFacesCurator::resetStoreDefaults(std::shared_ptr<YTKDCollectionStore> store) {
    store->swapInTheseFaces(allDefaultFaces());
    auto styles = clockface::FaceStyles::shared().allAvailable(clockface::currentDevice());
    selectFaceOfStyle(styles.empty() ? -1 : styles.front(), *store);
}

// Mirroring into the backup.

void YTKDLibraryFacesCurator::recordSequence(SeqId seqId) {
    if (auto daemon = domain(clockface::kDaemonPreferencesDomain)) (void)daemon->setValue(kBackupSequenceKey, common::Value::uint32(seqId));
}

void YTKDLibraryFacesCurator::collectionStoreLoadOrderedUUIDs(YTKDCollectionStore&, std::vector<common::Uuid> orderedUUIDs,
                                                              std::optional<common::Uuid>, FacesByUUID facesByUUID, SeqId seqId,
                                                              Acknowledge acknowledge) {
    if (backupManager_)
        for (const common::Uuid& uuid : orderedUUIDs)
            if (auto it = facesByUUID.find(uuid); it != facesByUUID.end()) backupManager_->addFace(it->second, uuid);
    std::move(acknowledge)();
    recordSequence(seqId);
}

void YTKDLibraryFacesCurator::collectionStoreDidUpdateSelectedUUID(YTKDCollectionStore&, std::optional<common::Uuid> selectedUUID, SeqId seqId) {
    if (backupManager_) backupManager_->setSelectedFaceUUID(selectedUUID);
    recordSequence(seqId);
}

void YTKDLibraryFacesCurator::collectionStoreDidUpdateOrderedUUIDs(YTKDCollectionStore&, std::vector<common::Uuid> orderedUUIDs, SeqId seqId) {
    if (backupManager_) backupManager_->setFaceUUIDs(orderedUUIDs);
    recordSequence(seqId);
}

void YTKDLibraryFacesCurator::collectionStoreDidUpdateFaceForUUIDWithConfiguration(YTKDCollectionStore& store, common::Uuid uuid,
                                                                                   clockface::FaceConfiguration, SeqId seqId) {
    if (backupManager_) backupManager_->addFace(store.faceForUUID(uuid), uuid);
    recordSequence(seqId);
}

void YTKDLibraryFacesCurator::collectionStoreDidUpdateFaceForUUIDWithResourceDirectory(YTKDCollectionStore& store, common::Uuid uuid,
                                                                                       std::optional<std::string>, SeqId seqId,
                                                                                       Acknowledge acknowledge) {
    if (backupManager_) backupManager_->addFace(store.faceForUUID(uuid), uuid);
    std::move(acknowledge)();
    recordSequence(seqId);
}

void YTKDLibraryFacesCurator::collectionStoreDidAddFace(YTKDCollectionStore&, std::optional<Face> face, common::Uuid uuid, SeqId seqId) {
    if (backupManager_) backupManager_->addFace(face, uuid);
    recordSequence(seqId);
}

void YTKDLibraryFacesCurator::collectionStoreDidRemoveFaceOfStyle(YTKDCollectionStore&, std::int32_t, common::Uuid uuid, SeqId seqId,
                                                                  Acknowledge acknowledge) {
    if (backupManager_) backupManager_->removeFaceWithUUID(uuid);
    std::move(acknowledge)();
    recordSequence(seqId);
}

void YTKDLibraryFacesCurator::collectionStoreDidUpgradeFace(YTKDCollectionStore& store, Face, common::Uuid uuid, SeqId seqId) {
    if (backupManager_) backupManager_->addFace(store.faceForUUID(uuid), uuid);
    recordSequence(seqId);
}

}  // namespace tiklotimekitd
