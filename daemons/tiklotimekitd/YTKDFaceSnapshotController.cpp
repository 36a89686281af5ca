/*
 * Keeps the cache of face images in step with the faces in the collection stores. Store callbacks
 * and client requests become blocks on one serial queue, where each face is turned into snapshot
 * objects that are marked stale or fresh. Stale ones are rendered one after another in a round;
 * what arrives meanwhile waits for the next round. Each render updates the image cache, the saved
 * contexts and the list of blank complications, then tells the observers. The queue stays inactive
 * for a start delay, and methods with the prefix "queue" that touch the round state must run on
 * it.
 */
#include "daemons/tiklotimekitd/YTKDFaceSnapshotController.h"

#include <algorithm>
#include <cstdio>

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "daemons/tiklotimekitd/YTKDActivityTracker.h"
#include "daemons/tiklotimekitd/YTKDBusyMarker.h"
#include "daemons/tiklotimekitd/YTKDThrottledActivity.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/DebugSwitches.h"
#include "platform/clockface/Logging.h"
#include "platform/clockface/SnapshotImageCache.h"
#include "platform/ipc/Transaction.h"
#include "platform/notify/NotificationCenter.h"

namespace tiklotimekitd {

namespace {

namespace clockface = platform::clockface;
using clockface::Face;
using clockface::SnapshotContext;

constexpr std::string_view kDelayingMarker = "delaying-snapshots";
constexpr std::string_view kAsyncWorkMarker = "com.tamsor.ytkd.facesnapshotcontroller.asyncwork";
constexpr std::string_view kMappedCacheMarker = "com.tamsor.ytkd.facesnapshotcontroller.asyncmappedimagecachework";
constexpr std::string_view kObserverCallbackMarker = "com.tamsor.ytkd.facesnapshotcontroller.asyncobservercallback";
constexpr std::string_view kSnapshottingActivity = "snapshotting-session-activity";
constexpr std::string_view kCleanSnapshotCacheActivity = "CleanSnapshotCache";
constexpr std::string_view kCleanAllFaceSnapshotsActivity = "CleanAllFaceSnapshots";
// In seconds: 5 × 86400. The log message in queueStartUp names the 5 days on its own, so the two
// change together.
constexpr double kCleanSnapshotCacheInterval = 432000;  // 5 days
constexpr int kStartDelaySeconds = 15;
constexpr std::string_view kContextsFile = "SnapshotContexts.archive";
constexpr std::string_view kBlankComplicationsFile = "SnapshotKeysWithBlankComplications.archive";

const common::Log& snapshotLog() { return clockface::logFor(clockface::LogDomain::Snapshots); }

std::string addressLabel(const char* prefix, const void* object) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%s.%p", prefix, object);
    return buffer;
}

// Blocks can be added at once but are held until activate(), which is how the start delay keeps
// early requests without losing them.
platform::Queue inactiveSerialQueue(std::string label) {
    platform::QueueAttributes attributes;
    attributes.activation = platform::Activation::Inactive;
    return platform::Queue::create(std::move(label), attributes);
}

common::Result<common::prefs::Preferences> daemonPreferences() {
    return common::prefs::Preferences::forDomain(clockface::kDaemonPreferencesDomain);
}

// One key per collection and device, with "(null)" in place of the device when the store has none.
// Changing the format orphans the recorded numbers, and storedSeqId would then find none.
std::string seqIdKey(const YTKDCollectionStore& store) {
    return store.collectionIdentifier() + (store.deviceUUID() ? store.deviceUUID()->string() : std::string("(null)")) + "SnapshotSequenceIdKey";
}

std::optional<SeqId> storedSeqId(const YTKDCollectionStore& store) {
    auto prefs = daemonPreferences();
    auto value = prefs ? prefs->copyValue(seqIdKey(store)) : std::nullopt;
    auto number = value ? value->asUInt64() : std::nullopt;
    // An absent value, one of another type and one beyond 32 bits all count as nothing recorded,
    // so the cast below cannot cut a number short.
    if (!number || *number > UINT32_MAX) return std::nullopt;
    return static_cast<SeqId>(*number);
}

std::filesystem::path cacheFile(std::string_view name) { return common::fs::hostPath(std::string(clockface::kCacheDirectory) + "/" + std::string(name)); }

common::Result<common::Value> readArchive(std::string_view name) {
    TRY_ASSIGN(common::Bytes bytes, common::fs::readFile(cacheFile(name)));
    return common::plist::read(bytes);
}

// Takes a result so that callers can pass on a failed archiving step directly. Such a failure
// skips the write, leaving the earlier file as it is, and ends in the same log message as a failed
// write.
void writeArchive(std::string_view name, const common::Result<common::Value>& archive) {
    auto bytes = archive ? common::plist::writeBinary(*archive) : common::Result<common::Bytes>(common::fail(archive.error()));
    std::error_code ec;
    std::filesystem::create_directories(cacheFile(name).parent_path(), ec);
    auto written = bytes ? common::fs::writeFileAtomically(cacheFile(name), *bytes, 0600) : common::Result<void>(common::fail(bytes.error()));
    if (!written) snapshotLog().error("cannot write %{public}s: %@", std::string(name), written.error());
}

// The two option sets differ in the unadorned key alone; queueSnapshotObjectsForFace pairs each
// with its own cache key.
const common::Dictionary& dailyOptions() {
    static const common::Dictionary options{{std::string(clockface::kSnapshotUIOnlyKey), true}};
    return options;
}
const common::Dictionary& unadornedOptions() {
    static const common::Dictionary options{{std::string(clockface::kSnapshotUIOnlyKey), true},
                                            {std::string(clockface::kSnapshotUnadornedContentKey), true}};
    return options;
}

void runAll(std::vector<common::OnceCallback<void()>> completions) {
    for (auto& completion : completions) std::move(completion)();
}

}  // namespace

// Decides whether a request is already covered by a running or pending one. Contexts need not be
// identical: it is enough that the other's would not make this snapshot stale. A face edited
// during its own render compares unequal despite the same key, and so is rendered again.
bool YTKDFaceSnapshotController::SnapshotObject::operator==(const SnapshotObject& other) const {
    return clockface::isEquivalentToFace(face, other.face) && key == other.key && options == other.options &&
           !clockface::snapshotContextIsStale(face, context, other.context) && snapshotStale == other.snapshotStale;
}

std::shared_ptr<YTKDFaceSnapshotController> YTKDFaceSnapshotController::create() {
    // start() uses weak_from_this() and shared_from_this(), which need an owning shared pointer
    // and so cannot be called from the constructor.
    std::shared_ptr<YTKDFaceSnapshotController> controller(new YTKDFaceSnapshotController());
    controller->start();
    return controller;
}

// Just the work queue starts inactive. The observer queues run at once, so clients can connect and
// register during the start delay.
YTKDFaceSnapshotController::YTKDFaceSnapshotController()
    : queue_(inactiveSerialQueue(addressLabel("com.tamsor.ytkd.facesnapshotcontroller", this))),
      checker_(queue_),
      observerCallbackQueue_(platform::Queue::serial(addressLabel("com.tamsor.ytkd.facesnapshotcontroller.observercallback", this))),
      observersGuard_(platform::Queue::serial(addressLabel("com.tamsor.ytkd.facesnapshotcontroller.observers", this))) {}

// A dispatch queue created inactive must be activated before its last release; this covers a
// controller whose queue nothing has activated yet.
YTKDFaceSnapshotController::~YTKDFaceSnapshotController() { queue_.activate(); }

void YTKDFaceSnapshotController::start() {
    const int delay = clockface::isRunningSnapshotTestingTool() ? 0 : kStartDelaySeconds;
    // Begun here and ended in the timer block below, one for one.
    YTKDBeginBusyMarker(kDelayingMarker);
    snapshotLog().log("Delaying snapshots for %is", delay);
    std::weak_ptr<YTKDFaceSnapshotController> weak = weak_from_this();
    platform::Queue::global().after(std::chrono::seconds(delay), [weak] {
        if (auto self = weak.lock()) {
            snapshotLog().log("Snapshot delay elapsed; starting");
            self->queue_.activate();
        }
        // Outside the check, so that the marker ends even when the controller is gone by then.
        YTKDEndBusyMarker(kDelayingMarker);
    });
    // Stores created during the delay are reported through this and wait on the inactive queue;
    // those that exist already are picked up by queueStartUp. A store named by both is sorted out
    // in queueRegisterStore.
    YTKDCollectionCoordinator::sharedInstance().addCollectionLifecycleObserver(weak);
    // The first block of the inactive queue: it runs before every request held meanwhile.
    onQueueAsync([](YTKDFaceSnapshotController& self) { self.queueStartUp(); });
}

// Callable from any thread. The block holds a strong pointer, so the controller outlives its
// queued work, and `work` receives the controller as an argument instead of capturing it.
void YTKDFaceSnapshotController::onQueueAsync(common::OnceCallback<void(YTKDFaceSnapshotController&)> work) {
    YTKDAsyncWithBusyMarker(queue_, kAsyncWorkMarker, [self = shared_from_this(), work = std::move(work)]() mutable { std::move(work)(*self); });
}

// Observers.

void YTKDFaceSnapshotController::addObserver(std::weak_ptr<YTKDFaceSnapshotControllerObserver> observer) {
    observersGuard_.sync([&] { observers_.push_back(std::move(observer)); });
}

void YTKDFaceSnapshotController::removeObserver(const YTKDFaceSnapshotControllerObserver* observer) {
    observersGuard_.sync([&] {
        // Expired observers are swept out along the way, so one that vanished without removing
        // itself does not stay in the list for good.
        std::erase_if(observers_, [&](const auto& weak) {
            auto strong = weak.lock();
            return !strong || strong.get() == observer;
        });
    });
}

void YTKDFaceSnapshotController::notifyFaceSnapshotChangedForKey(const std::string& key) {
    std::vector<std::weak_ptr<YTKDFaceSnapshotControllerObserver>> observers;
    // The list is copied under the guard and called outside it, so an observer may add or remove
    // itself from within its callback without a deadlock. One removed after the copy can still get
    // this key while it is alive. The callback queue is serial, so changes reach observers in the
    // order they were announced.
    observersGuard_.sync([&] { observers = observers_; });
    for (const auto& weak : observers)
        YTKDAsyncWithBusyMarker(observerCallbackQueue_, kObserverCallbackMarker, [weak, key] {
            if (auto observer = weak.lock()) observer->faceSnapshotChangedForKey(key);
        });
}

// Requests.

void YTKDFaceSnapshotController::updateAllSnapshots() {
    onQueueAsync([](YTKDFaceSnapshotController& self) { self.queueUpdateAllSnapshots(); });
}

void YTKDFaceSnapshotController::updateSnapshotForFace(Face face) { checkFace(std::move(face)); }

// Goes straight to the snapshotter and not through the work queue: the start delay does not hold
// it, and neither the cache nor the contexts change. The completion moves to a global queue so
// that a slow one does not hold up the snapshotter's callback.
void YTKDFaceSnapshotController::snapshotFace(Face face, common::Dictionary options, SnapshotImageCompletion completion) {
    snapshotter_.provideSnapshotOfFace(face, options, [completion = std::move(completion)](bool, std::optional<common::Bytes> image) mutable {
        platform::Queue::global().async([completion = std::move(completion), image = std::move(image)]() mutable {
            std::move(completion)(std::move(image));
        });
    });
}

void YTKDFaceSnapshotController::snapshotLibrarySelectedFaceForDeviceUUID(std::optional<common::Uuid> deviceUUID, common::Dictionary options,
                                                                          SnapshotImageCompletion completion) {
    auto& coordinator = YTKDCollectionCoordinator::sharedInstance();
    coordinator.checkoutStoreForCollectionIdentifier(
        std::string(clockface::kCollectionIdentifierLibraryFaces), deviceUUID,
        [self = shared_from_this(), deviceUUID, options = std::move(options), completion = std::move(completion)](
            std::shared_ptr<YTKDCollectionStore> store) mutable {
            std::optional<Face> face;
            if (store) {
                face = store->faceForUUID(store->selectedUUID());
                auto ordered = store->orderedUUIDs();
                // Without a usable selection the first face in order stands in. No image is
                // reported only when neither yields a face, which includes a missing store.
                if (!face && !ordered.empty()) face = store->faceForUUID(ordered.front());
                // Given back before the rendering starts, since `face` is held by value and the
                // store is no longer needed.
                YTKDCollectionCoordinator::sharedInstance().relinquishStore(store);
            }
            if (!face) {
                snapshotLog().error("Library (%@) for deviceUUID (%@) doesn't have any faces. Nothing to snapshot.",
                                    std::string(clockface::kCollectionIdentifierLibraryFaces),
                                    deviceUUID ? deviceUUID->string() : std::string("(null)"));
                return std::move(completion)(std::nullopt);
            }
            self->snapshotFace(std::move(*face), std::move(options), std::move(completion));
        });
}

void YTKDFaceSnapshotController::performAfterCompletingCurrentlyPendingSnapshots(common::OnceCallback<void()> block) {
    // Passing through the work queue puts the block behind work queued earlier, and during the
    // start delay it waits for the activation too. An empty block is accepted and does nothing.
    onQueueAsync([block = std::move(block)](YTKDFaceSnapshotController&) mutable {
        if (block) platform::Queue::main().async(std::move(block));
    });
}

void YTKDFaceSnapshotController::createFaceForPerformanceTesting(std::int32_t style) {
    snapshotLog().debug("trace 0x2BC000C4 (734003396) style %d", style);
    // Waits until the main queue has built the view controller, so calling this on the main thread
    // would deadlock. A style with no default face builds nothing.
    platform::Queue::main().sync([&] {
        if (auto face = Face::defaultFaceOfStyle(style, clockface::currentDevice())) snapshotter_.viewControllerForFace(*face, {});
    });
    snapshotLog().debug("trace 0x2BC000C8 (734003400) style %d", style);
}

// Stores.

void YTKDFaceSnapshotController::collectionStoreHasBeenCreated(std::shared_ptr<YTKDCollectionStore> store) {
    onQueueAsync([store = std::move(store)](YTKDFaceSnapshotController& self) { self.queueRegisterStore(store); });
}

void YTKDFaceSnapshotController::collectionStoreWillBePurged(std::shared_ptr<YTKDCollectionStore> store) {
    onQueueAsync([store = std::move(store)](YTKDFaceSnapshotController& self) {
        // The pointer is just a key in the set. It is erased while the block still holds the
        // store, so a later store at the same address can register again.
        self.registeredStores_.erase(store.get());
        store->removeObserver(self.shared_from_this());
    });
}

void YTKDFaceSnapshotController::queueRegisterStore(const std::shared_ptr<YTKDCollectionStore>& store) {
    checker_.assertCurrent();
    // The coordinator names the stores it had before this controller asked as well.
    if (!registeredStores_.insert(store.get()).second) return;
    // Hands over the number noteSeqId last recorded for this store, or none, in which case the
    // store learns that nothing is known here.
    store->addObserverWithSeqId(weak_from_this(), storedSeqId(*store));
}

// Called first in each store callback below, so the number records that the change was received
// and not that its image is done. A failed write is logged and the callback goes on.
void YTKDFaceSnapshotController::noteSeqId(const YTKDCollectionStore& store, SeqId seqId) {
    if (auto prefs = daemonPreferences(); !prefs || !prefs->setValue(seqIdKey(store), common::Value::uint32(seqId)))
        snapshotLog().error("cannot record sequence number %u of %@", seqId, store.collectionIdentifier());
}

// No face is allowed: it gives no snapshot objects, and when nothing is running that makes an
// empty round that starts and ends at once.
void YTKDFaceSnapshotController::checkFace(std::optional<Face> face) {
    onQueueAsync([face = std::move(face)](YTKDFaceSnapshotController& self) {
        self.queueUpdateSnapshots(self.queueSnapshotObjectsForFace(face), nullptr);
    });
}

void YTKDFaceSnapshotController::collectionStoreLoadOrderedUUIDs(YTKDCollectionStore& store, std::vector<common::Uuid>, std::optional<common::Uuid>,
                                                                 FacesByUUID faces, SeqId seqId, Acknowledge acknowledge) {
    noteSeqId(store, seqId);
    snapshotLog().log("Updating snapshots due to loading all faces for collection store");
    // The acknowledgement below follows the queuing and does not wait for images. If nothing is
    // running, the first stale face starts a round; since rendering finishes in a later block, the
    // stale faces after it collect in the pending list and share the next round.
    onQueueAsync([faces = std::move(faces)](YTKDFaceSnapshotController& self) {
        for (const auto& [uuid, face] : faces) self.queueUpdateSnapshots(self.queueSnapshotObjectsForFace(face), nullptr);
    });
    std::move(acknowledge)();
}

void YTKDFaceSnapshotController::collectionStoreDidUpdateSelectedUUID(YTKDCollectionStore& store, std::optional<common::Uuid> selectedUUID,
                                                                      SeqId seqId) {
    noteSeqId(store, seqId);
    snapshotLog().log("Updating snapshot due to updating selected UUID for face %@", selectedUUID ? selectedUUID->string() : std::string("(null)"));
    checkFace(store.faceForUUID(selectedUUID));
}

// The order of faces changes no image, so recording the number is enough.
void YTKDFaceSnapshotController::collectionStoreDidUpdateOrderedUUIDs(YTKDCollectionStore& store, std::vector<common::Uuid>, SeqId seqId) {
    noteSeqId(store, seqId);
}

void YTKDFaceSnapshotController::collectionStoreDidUpdateFaceForUUIDWithConfiguration(YTKDCollectionStore& store, common::Uuid uuid,
                                                                                      clockface::FaceConfiguration, SeqId seqId) {
    noteSeqId(store, seqId);
    snapshotLog().log("Updating snapshot due to face configuration change for face %@", uuid.string());
    checkFace(store.faceForUUID(uuid));
}

void YTKDFaceSnapshotController::collectionStoreDidUpdateFaceForUUIDWithResourceDirectory(YTKDCollectionStore& store, common::Uuid uuid,
                                                                                          std::optional<std::string>, SeqId seqId,
                                                                                          Acknowledge acknowledge) {
    noteSeqId(store, seqId);
    std::move(acknowledge)();
    snapshotLog().log("Updating snapshot due to face resource directory change for face %@", uuid.string());
    checkFace(store.faceForUUID(uuid));
}

void YTKDFaceSnapshotController::collectionStoreDidAddFace(YTKDCollectionStore& store, std::optional<Face> face, common::Uuid uuid, SeqId seqId) {
    noteSeqId(store, seqId);
    snapshotLog().log("Updating snapshot due to face added for face %@", uuid.string());
    checkFace(std::move(face));
}

void YTKDFaceSnapshotController::collectionStoreDidUpgradeFace(YTKDCollectionStore& store, Face face, common::Uuid uuid, SeqId seqId) {
    noteSeqId(store, seqId);
    snapshotLog().log("Updating snapshot due to upgrade for face %@", uuid.string());
    checkFace(std::move(face));
}

// There is no face left to check. Its context stays as well until queueCleanCacheExcludingKeys
// finds the key unused.
void YTKDFaceSnapshotController::collectionStoreDidRemoveFaceOfStyle(YTKDCollectionStore& store, std::int32_t, common::Uuid, SeqId seqId,
                                                                     Acknowledge acknowledge) {
    noteSeqId(store, seqId);
    // The image goes at the next cleaning of the cache.
    std::move(acknowledge)();
}

// Start-up work.

void YTKDFaceSnapshotController::queueStartUp() {
    checker_.assertCurrent();
    // Stores are registered first, then the archives are loaded, then cleaning and the outdated
    // check follow. The last two work on snapshotContexts_, and cleaning also saves it, so running
    // it before the load would act on an empty map.
    YTKDCollectionCoordinator::sharedInstance().enumerateAllStoresWithHandler(
        [this](const std::shared_ptr<YTKDCollectionStore>& store) { queueRegisterStore(store); });
    queueLoadArchives();
    // queueCleanCacheExcludingKeys records this same activity name, also when a full update calls
    // it, so the two ways of cleaning share one record.
    YTKDPerformThrottledActivity(kCleanSnapshotCacheActivity, [this] {
        snapshotLog().log("Clean snapshot caches due not having been cleaned in the last %lu days", 5ul);
        queueCleanCache();
    }, kCleanSnapshotCacheInterval);
    const SnapshotContext current = SnapshotContext::current();
    // One context from another locale or build is enough to check the stores' faces; which of them
    // are rendered is still decided face by face. With no contexts at all this is false, and no
    // full update starts here.
    const bool outdated = std::any_of(snapshotContexts_.begin(), snapshotContexts_.end(), [&](const auto& entry) {
        return !entry.second.localeMatchesContext(current) || !entry.second.buildVersionMatchesContext(current);
    });
    if (outdated) queueUpdateAllSnapshots();
}

void YTKDFaceSnapshotController::queueLoadArchives() {
    checker_.assertCurrent();
    snapshotContexts_.clear();
    // Without contexts the daily snapshots count as stale, so skipping the file is all that
    // regenerating needs. The file itself stays until the next save replaces it.
    if (!clockface::regeneratesAllSnapshots() && std::filesystem::exists(cacheFile(kContextsFile))) {
        auto archive = readArchive(kContextsFile);
        auto contexts = archive ? clockface::unarchiveSnapshotContexts(*archive) : common::Result<std::map<std::string, SnapshotContext>>(common::fail(archive.error()));
        if (contexts) {
            snapshotContexts_ = std::move(*contexts);
        } else {
            snapshotLog().error("Error decoding face snapshot contexts: %@", contexts.error());
            // Removed so that the next start does not fail on the same file. The map stays empty,
            // which costs new renders but no wrong images.
            std::filesystem::remove(cacheFile(kContextsFile));
        }
    }
    snapshotKeysWithBlankComplications_.clear();
    if (std::filesystem::exists(cacheFile(kBlankComplicationsFile))) {
        auto archive = readArchive(kBlankComplicationsFile);
        auto keys = archive ? clockface::unarchiveSnapshotKeys(*archive) : common::Result<std::vector<std::string>>(common::fail(archive.error()));
        if (keys) {
            snapshotKeysWithBlankComplications_ = std::move(*keys);
        } else {
            snapshotLog().log("Error decoding snapshot keys with blank complications: %@", keys.error());
            std::filesystem::remove(cacheFile(kBlankComplicationsFile));
        }
    }
}

// Writes the complete map each time. queueDidRender calls it after each image, so a process that
// ends in the middle of a round keeps the contexts of what it has rendered.
void YTKDFaceSnapshotController::queueSaveContexts() {
    checker_.assertCurrent();
    snapshotLog().log("Persisting snapshot contexts");
    writeArchive(kContextsFile, clockface::archiveSnapshotContexts(snapshotContexts_));
}

void YTKDFaceSnapshotController::queueSaveKeysWithBlankComplications() {
    checker_.assertCurrent();
    snapshotLog().log("Persisting snapshot keys with blank complications");
    writeArchive(kBlankComplicationsFile, clockface::archiveSnapshotKeys(snapshotKeysWithBlankComplications_));
}

// Which snapshots are stale.

bool YTKDFaceSnapshotController::queueSnapshotExistsForKey(const std::string& key) const {
    // A context alone does not prove that an image is there, since it is saved without waiting for
    // the image to be stored; hence the question to the cache itself.
    auto keys = clockface::SnapshotImageCache::shared().allKeys();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Returns one object for the daily image and a second one if the face wants an unadorned image.
// Fresh ones are returned too, because queueUpdateAllSnapshots needs their keys to know what to
// keep; queueUpdateSnapshots drops them before rendering.
std::vector<YTKDFaceSnapshotController::SnapshotObject> YTKDFaceSnapshotController::queueSnapshotObjectsForFace(const std::optional<Face>& face) {
    checker_.assertCurrent();
    if (!face) return {};
    snapshotLog().log("Maybe need updated snapshot for face %@", face->description());
    const std::string dailyKey = clockface::dailySnapshotKey(*face);
    const std::string unadornedKey = clockface::unadornedSnapshotKey(*face);
    const SnapshotContext current = SnapshotContext::current();
    const bool wantsUnadorned = clockface::wantsUnadornedSnapshot(*face);
    bool dailyStale = false, unadornedStale = false;
    // With snapshotting disabled both stay fresh, so nothing is rendered but the keys are still
    // reported and their images survive a cleaning.
    if (!clockface::isSnapshottingDisabled()) {
        auto stored = snapshotContexts_.find(dailyKey);
        // Any of four reasons is enough: no context, no image, an outdated context, or a last
        // render with blank complications. The last one repeats at each check until a render comes
        // out without blanks.
        dailyStale = stored == snapshotContexts_.end() || !queueSnapshotExistsForKey(dailyKey) ||
                     clockface::snapshotContextIsStale(*face, stored->second, current) ||
                     std::find(snapshotKeysWithBlankComplications_.begin(), snapshotKeysWithBlankComplications_.end(), dailyKey) !=
                         snapshotKeysWithBlankComplications_.end();
        // Follows the daily image and has no context check of its own. If the daily image is fresh
        // and just the unadorned one is gone, that one alone is rendered.
        unadornedStale = wantsUnadorned && (dailyStale || !queueSnapshotExistsForKey(unadornedKey));
    }
    std::vector<SnapshotObject> objects{{*face, dailyOptions(), dailyKey, current, dailyStale}};
    if (wantsUnadorned) objects.push_back({*face, unadornedOptions(), unadornedKey, current, unadornedStale});
    if (!dailyStale && !unadornedStale) snapshotLog().log("No update needed.");
    return objects;
}

std::vector<YTKDFaceSnapshotController::SnapshotObject> YTKDFaceSnapshotController::queueAllSnapshotObjects() {
    checker_.assertCurrent();
    std::vector<Face> libraryFaces, otherFaces;
    YTKDCollectionCoordinator::sharedInstance().enumerateAllStoresWithHandler([&](const std::shared_ptr<YTKDCollectionStore>& store) {
        std::vector<common::Uuid> ordered = store->orderedUUIDs();
        if (auto selected = store->selectedUUID()) {
            auto it = std::find(ordered.begin(), ordered.end(), *selected);
            // Brings the selected face to the front so that it is rendered first. The swap moves
            // the former first face to its place: A, B, C with C selected becomes C, B, A. A
            // selection missing from the order changes nothing.
            if (it != ordered.end()) std::iter_swap(ordered.begin(), it);
        }
        auto& faces = store->collectionIdentifier() == clockface::kCollectionIdentifierLibraryFaces ? libraryFaces : otherFaces;
        for (const common::Uuid& uuid : ordered)
            if (auto face = store->faceForUUID(uuid)) faces.push_back(std::move(*face));
    });
    // A round renders in list order, so putting the library's objects first makes its images ready
    // before those of other collections.
    std::vector<SnapshotObject> objects;
    snapshotLog().log("Updating snapshots for library first");
    for (const Face& face : libraryFaces)
        for (SnapshotObject& object : queueSnapshotObjectsForFace(face)) objects.push_back(std::move(object));
    snapshotLog().log("Updating snapshots for other collections");
    for (const Face& face : otherFaces)
        for (SnapshotObject& object : queueSnapshotObjectsForFace(face)) objects.push_back(std::move(object));
    return objects;
}

// Rounds.

void YTKDFaceSnapshotController::queueUpdateAllSnapshots() {
    checker_.assertCurrent();
    std::vector<SnapshotObject> objects = queueAllSnapshotObjects();
    std::set<std::string> keys;
    // Collected before the list moves on, and from fresh objects as well. Taking the stale ones
    // alone would make the cleaning below delete images that are still good.
    for (const SnapshotObject& object : objects) keys.insert(object.key);
    // Cleaning waits for the completion, so old images remain available while the new ones are
    // being rendered.
    queueUpdateSnapshots(std::move(objects), [this, keys = std::move(keys)] {
        queueCleanCacheExcludingKeys(keys);
        YTKDRecordActivityPerformed(kCleanAllFaceSnapshotsActivity);
    });
}

// Starts a round when none is running and otherwise files the objects for later. At most one round
// runs at a time, and a non-empty currentSnapshots_ is what marks it as running. The completion is
// attached to the round that renders what its caller asked for.
void YTKDFaceSnapshotController::queueUpdateSnapshots(std::vector<SnapshotObject> objects, Completion completion) {
    checker_.assertCurrent();
    std::erase_if(objects, [](const SnapshotObject& object) { return !object.snapshotStale; });
    if (currentSnapshots_.empty()) {
        queueStartSnapshottingActivity();
        // Copied, because the list itself moves into the rendering chain while this copy answers
        // whether a later request is already covered.
        currentSnapshots_ = objects;
        // Nothing stale and nothing running: the round ends on the spot and its completion runs
        // before this returns.
        if (objects.empty()) return queueEndRound(false, std::move(completion));
        return queueSnapshotFaces(std::move(objects), 0, [this, completion = std::move(completion)]() mutable {
            queueSaveContexts();
            queueEndRound(true, std::move(completion));
        });
    }
    // Nothing to add, but the completion still waits for the running round instead of overtaking
    // it.
    if (objects.empty()) {
        if (completion) currentSnapshotCompletions_.push_back(std::move(completion));
        return;
    }
    bool pending = false, running = false;
    for (SnapshotObject& object : objects) {
        // An object equal to a running one is not queued again. The comparison covers all of the
        // current round, including objects that are already rendered.
        if (std::find(currentSnapshots_.begin(), currentSnapshots_.end(), object) != currentSnapshots_.end()) {
            running = true;
            continue;
        }
        if (std::find(pendingSnapshots_.begin(), pendingSnapshots_.end(), object) == pendingSnapshots_.end())
            pendingSnapshots_.push_back(std::move(object));
        // Already pending counts too: its completion waits for the round that renders it.
        pending = true;
    }
    if (!completion) return;
    // The later round wins when a request is split. With A and B running, a request for B and C
    // waits for the next round because of C, while a request for B alone ends with the current
    // one.
    if (pending) pendingSnapshotCompletions_.push_back(std::move(completion));
    else if (running) currentSnapshotCompletions_.push_back(std::move(completion));
}

// Renders the object at `index`; queueDidRender then calls back here with the next index until the
// list is done. The list must not be empty, which queueUpdateSnapshots has checked.
void YTKDFaceSnapshotController::queueSnapshotFaces(std::vector<SnapshotObject> objects, std::size_t index, Completion completion) {
    checker_.assertCurrent();
    const SnapshotObject& object = objects[index];
    const std::uint64_t started = common::uptimeNanos();
    // Copied out, because `objects` moves into the callback below, and how long that lives is up
    // to the snapshotter.
    const Face face = object.face;
    const common::Dictionary options = object.options;
    snapshotter_.provideSnapshotOfFace(face, options, [self = shared_from_this(), objects = std::move(objects), index, started,
                                                       completion = std::move(completion)](bool blank, std::optional<common::Bytes> image) mutable {
        // Back to the work queue, as the contexts and the round state may be touched only there.
        self->onQueueAsync([objects = std::move(objects), index, started, completion = std::move(completion), blank,
                            image = std::move(image)](YTKDFaceSnapshotController& self) mutable {
            self.queueDidRender(std::move(objects), index, std::move(completion), blank, std::move(image), started);
        });
    });
}

void YTKDFaceSnapshotController::queueDidRender(std::vector<SnapshotObject> objects, std::size_t index, Completion completion,
                                                bool blankComplication, std::optional<common::Bytes> image, std::uint64_t startedNanos) {
    checker_.assertCurrent();
    const SnapshotObject& object = objects[index];
    auto listed = std::find(snapshotKeysWithBlankComplications_.begin(), snapshotKeysWithBlankComplications_.end(), object.key);
    const bool isListed = listed != snapshotKeysWithBlankComplications_.end();
    // Listed and blank again, or unlisted and not blank, changes nothing, so the file is written
    // just when a key enters or leaves the list.
    if (isListed && !blankComplication) {
        snapshotKeysWithBlankComplications_.erase(listed);
        queueSaveKeysWithBlankComplications();
    } else if (!isListed && blankComplication) {
        snapshotKeysWithBlankComplications_.push_back(object.key);
        queueSaveKeysWithBlankComplications();
    }

    // At most four writes in flight: a fifth holds the queue until one is done.
    setImageForKeyOperationsCount_.wait();
    // The marker and the slot taken above are both released in the cache's callback. A path that
    // skipped the signal would use up a slot for good, and after four of those the work queue
    // would stand still.
    YTKDBeginBusyMarker(kMappedCacheMarker);
    auto& cache = clockface::SnapshotImageCache::shared();
    // Taken before `image` is moved into the cache call below. Empty unless the debug switch asks
    // for PNG files.
    std::optional<common::Bytes> png = clockface::writesSnapshotsToDiskAsPNGs() ? image : std::nullopt;
    cache.setImage(std::move(image), object.key,
                   [self = shared_from_this(), key = object.key, label = object.face.className(), startedNanos, png = std::move(png)] {
        if (png) (void)common::fs::writeFileAtomically(common::fs::hostPath("/tmp/" + key + ".png"), *png, 0600);
        // The cache is told of the change before the observers are, so a client that reacts by
        // fetching the image asks a cache that already knows. The slot is released last.
        clockface::SnapshotImageCache::shared().noteExternalChangeForKey(key);
        self->notifyFaceSnapshotChangedForKey(key);
        YTKDEndBusyMarker(kMappedCacheMarker);
        snapshotLog().log("%@: rendered and stored in %.1f ms", label, static_cast<double>(common::uptimeNanos() - startedNanos) / 1e6);
        self->setImageForKeyOperationsCount_.signal();
    });
    // Stores the context captured when the object was made and not the current one, so a change
    // during the render still shows up as stale at the next check. The write may still be in
    // flight; if the image never arrives, queueSnapshotExistsForKey finds it missing.
    snapshotContexts_[object.key] = object.context;
    queueSaveContexts();
    // Holds the work queue until the main queue has posted this. For that reason the main thread
    // must not wait synchronously on the work queue, or both would block.
    platform::Queue::main().sync([] { platform::NotificationCenter::defaultCenter().post(std::string(clockface::kClearCacheRequestNotification)); });

    // With two objects, index 1 is the last, since 1 + 1 == 2. Otherwise the next render begins;
    // its result arrives in a new block, so a long list does not deepen the stack.
    if (index + 1 == objects.size()) return std::move(completion)();
    queueSnapshotFaces(std::move(objects), index + 1, std::move(completion));
}

// Closes the round before anyone hears of it: the activity ends and currentSnapshots_ is emptied
// first, so a completion already sees the controller idle. The round's own completion runs ahead
// of those that joined it.
void YTKDFaceSnapshotController::queueEndRound(bool snapshotsTaken, Completion completion) {
    checker_.assertCurrent();
    queueEndSnapshottingActivity(snapshotsTaken);
    currentSnapshots_.clear();
    // Taken out and cleared before anything is called, so completions added during the calls
    // belong to a later round and are not run now.
    auto taken = std::move(currentSnapshotCompletions_);
    currentSnapshotCompletions_.clear();
    if (completion) std::move(completion)();
    runAll(std::move(taken));
    if (pendingSnapshots_.empty()) return;
    auto objects = std::move(pendingSnapshots_);
    auto completions = std::move(pendingSnapshotCompletions_);
    pendingSnapshots_.clear();
    pendingSnapshotCompletions_.clear();
    // A block of its own, so blocks queued earlier come first. If one of them starts a round,
    // queueUpdateSnapshots files these objects as pending again and their completions wait along
    // with them.
    onQueueAsync([objects = std::move(objects), completions = std::move(completions)](YTKDFaceSnapshotController& self) mutable {
        // The waiting completions are bundled into one for the new round. The objects keep the
        // stale mark from when they were requested and are not judged again.
        self.queueUpdateSnapshots(std::move(objects), [completions = std::move(completions)]() mutable { runAll(std::move(completions)); });
    });
}

void YTKDFaceSnapshotController::queueStartSnapshottingActivity() {
    YTKDActivityTracker::sharedInstance().beginActivity(std::string(kSnapshottingActivity));
    // Stays true in the preferences if the process ends before the round does;
    // queueEndSnapshottingActivity sets it back.
    if (auto prefs = daemonPreferences()) (void)prefs->setValue(kFaceSnapshotsAreDirtyKey, true);
}

// Counterpart of queueStartSnapshottingActivity, called once per round, also for an empty one.
// Asking to exit when clean is tied to having rendered something, so rounds that find everything
// fresh leave the process running.
void YTKDFaceSnapshotController::queueEndSnapshottingActivity(bool snapshotsTaken) {
    if (auto prefs = daemonPreferences()) (void)prefs->setValue(kFaceSnapshotsAreDirtyKey, false);
    YTKDActivityTracker::sharedInstance().endActivity(std::string(kSnapshottingActivity));
    if (snapshotsTaken) {
        snapshotLog().log("Setting daemon to exit when clean");
        platform::ipc::exitWhenClean();
    } else {
        snapshotLog().log("No snapshots taken. Not setting daemon to exit when clean");
    }
}

// Cleaning.

void YTKDFaceSnapshotController::queueCleanCache() {
    // Works out the keys in use without judging staleness or rendering. They must be formed just
    // as in queueSnapshotObjectsForFace, including the condition for the unadorned one, or images
    // still in use would be deleted.
    checker_.assertCurrent();
    std::set<std::string> keep;
    YTKDCollectionCoordinator::sharedInstance().enumerateAllStoresWithHandler([&](const std::shared_ptr<YTKDCollectionStore>& store) {
        for (const common::Uuid& uuid : store->orderedUUIDs())
            if (auto face = store->faceForUUID(uuid)) {
                keep.insert(clockface::dailySnapshotKey(*face));
                if (clockface::wantsUnadornedSnapshot(*face)) keep.insert(clockface::unadornedSnapshotKey(*face));
            }
    });
    queueCleanCacheExcludingKeys(keep);
}

// Removes images and contexts whose keys are not in `keep`. An empty set therefore clears the
// cache and the contexts completely.
void YTKDFaceSnapshotController::queueCleanCacheExcludingKeys(const std::set<std::string>& keep) {
    checker_.assertCurrent();
    snapshotLog().log("Cleaning snapshot cache");
    auto& cache = clockface::SnapshotImageCache::shared();
    for (const std::string& key : cache.allKeys()) {
        if (keep.count(key)) continue;
        // Begun for each removal and ended in its callback, as removals may finish after this
        // method has returned.
        YTKDBeginBusyMarker(kMappedCacheMarker);
        cache.removeImageForKey(key, [key] {
            snapshotLog().log("Removing snapshot for key: %@", key);
            YTKDEndBusyMarker(kMappedCacheMarker);
        });
    }
    for (auto it = snapshotContexts_.begin(); it != snapshotContexts_.end();) {
        if (keep.count(it->first)) {
            ++it;
            continue;
        }
        // erase() returns the next entry, so the loop advances here by itself; incrementing the
        // erased iterator would be undefined.
        it = snapshotContexts_.erase(it);
        queueSaveContexts();
    }
    // Recorded when the removals have been requested, without waiting for their callbacks.
    YTKDRecordActivityPerformed(kCleanSnapshotCacheActivity);
}

}  // namespace tiklotimekitd
