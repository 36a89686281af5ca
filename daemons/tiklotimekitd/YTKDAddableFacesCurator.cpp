/*
 * Maintains the store of faces that can be added, one per style, as the library store changes.
 * Control enters at curateCollectionStore, which either reuses the saved store or leaves it to be
 * rebuilt, then observes the library from the last recorded sequence number. A full library load
 * or a system app change rebuilds the set in one pass, while a single added, removed or edited
 * library face reworks just its own style. Both routes share needAddableFaceOfStyle and
 * uuidForAddableFaceOfStyle, and both do nothing until addableFacesStore_ has been set.
 */
#include "daemons/tiklotimekitd/YTKDAddableFacesCurator.h"

#include <algorithm>
#include <chrono>

#include "common/prefs/Preferences.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/DeviceFacts.h"
#include "platform/clockface/FaceStyles.h"
#include "platform/clockface/Logging.h"
#include "platform/ipc/Transaction.h"
#include "platform/locale/CurrentLocale.h"

namespace tiklotimekitd {

namespace {

namespace clockface = platform::clockface;
using clockface::Face;

// Keys in the daemon's preferences that outlive the process: the last library change handled, and
// the locale the addable faces were last sorted for.
constexpr std::string_view kLibrarySequenceKey = "AddableFacesCuratorLibrarySequenceIdKey";
constexpr std::string_view kPreviousLocaleKey = "AddableFacesCuratorPreviousLocale";

const common::Log& curationLog() { return clockface::logFor(clockface::LogDomain::LibraryCuration); }

// Empty when the domain can't be opened. Callers then carry on as if nothing had been remembered,
// and skip their writes.
std::optional<common::prefs::Preferences> daemonDomain() {
    auto preferences = common::prefs::Preferences::forDomain(clockface::kDaemonPreferencesDomain);
    if (!preferences) return std::nullopt;
    return std::move(*preferences);
}

// Builds that aren't internal answer false before the preference is read, so setting the switch
// there has no effect. On internal builds a missing domain, a missing key or a value that isn't a
// boolean also counts as off.
bool showInternalFaces() {
    if (!clockface::isInternalBuild()) return false;
    auto faces = common::prefs::Preferences::forDomain(clockface::kFacePreferencesDomain);
    auto value = faces ? faces->copyValue(clockface::kFacePreferencesShowInternalFacesKey) : std::nullopt;
    return value && value->asBool().value_or(false);
}

bool isAvailable(std::int32_t style) {
    const auto& styles = clockface::FaceStyles::shared();
    // The pride face is offered only where the framework says it is, whichever path asks.
    if (style == clockface::kPrideFaceStyle && !styles.isPrideFaceAvailable(clockface::currentDevice())) return false;
    return styles.isAvailable(style, clockface::currentDevice());
}

}  // namespace

std::shared_ptr<YTKDAddableFacesCurator> YTKDAddableFacesCurator::sharedInstance() {
    // start() can't be part of the constructor: it calls shared_from_this and weak_from_this,
    // which work only once a shared_ptr owns the object. The constructor is private, hence plain
    // new instead of make_shared. The static initializer runs once even if several threads arrive
    // together, so the registrations in start() are made once.
    static const std::shared_ptr<YTKDAddableFacesCurator> shared = [] {
        std::shared_ptr<YTKDAddableFacesCurator> curator(new YTKDAddableFacesCurator());
        curator->start();
        return curator;
    }();
    return shared;
}

YTKDAddableFacesCurator::YTKDAddableFacesCurator() : curationQueue_(platform::Queue::serial("com.tamsor.tiklotimekitd.addablefacescuration")) {}

void YTKDAddableFacesCurator::start() {
    YTKDCollectionCoordinator::sharedInstance().registerCurator(shared_from_this(), std::string(clockface::kCollectionIdentifierAddableFaces));
    // The long-lived handlers below hold this weak pointer and lock it on each call, so the
    // registrations, which are themselves stored in members, don't form a cycle that keeps the
    // curator alive.
    std::weak_ptr<YTKDAddableFacesCurator> weak = weak_from_this();
    auto internal = platform::notify::registerHandler(clockface::kShowInternalFacesChangedNotification, platform::Queue::main(), [weak] {
        auto self = weak.lock();
        // Ignored while there is no store yet; curateCollectionStore runs the same step itself
        // when it is given one.
        if (self && self->addableFacesStore_) platform::Queue::main().async([self] { self->addOrRemoveInternalFaces(); });
    });
    if (internal) internalFacesRegistration_ = std::move(*internal);
    else curationLog().error("cannot observe the internal faces switch: %@", internal.error());
    // Has to exist before the observers below are added, because their handler calls schedule() on
    // it without a null check.
    appChangeScheduler_ = std::make_unique<clockface::CoalescingScheduler>(platform::Queue::global(), std::chrono::seconds(15), [weak] {
        if (auto self = weak.lock()) self->handleSystemAppChangeNotification();
    });
    auto& center = platform::NotificationCenter::defaultCenter();
    observations_.push_back(center.addObserver(std::string(platform::locale::kCurrentLocaleDidChangeNotification), nullptr, std::nullopt,
                                               [weak](const platform::Notification&) {
                                                   if (auto self = weak.lock()) self->handleLocaleChangeNotification();
                                               }));
    // Both notifications feed the same scheduler, so a burst of app changes is gathered into a
    // rebuild instead of causing one rebuild each.
    for (std::string_view name : {clockface::kSystemAppStateChangedNotification, clockface::kSystemAppStateChangedWhileDaemonNotRunningNotification})
        observations_.push_back(center.addObserver(std::string(name), nullptr, std::nullopt, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->appChangeScheduler_->schedule();
        }));
    if (auto watched = platform::locale::watchCurrentLocale(); !watched)
        curationLog().error("cannot follow the current locale: %@", watched.error());
}

// Remembers how far the library's changes have been applied; curateCollectionStore hands the
// number back when it observes the library after a restart. A failed write is ignored, which
// leaves an older number in place.
void YTKDAddableFacesCurator::recordLibrarySequence(SeqId seqId) {
    if (auto domain = daemonDomain()) (void)domain->setValue(kLibrarySequenceKey, common::Value::uint32(seqId));
}

// Curation.

void YTKDAddableFacesCurator::curateCollectionStore(std::shared_ptr<YTKDCollectionStore> store, common::OnceCallback<void()> completion) {
    // Set before the library is observed, since the notification methods reach the store through
    // this member and skip their work while it is null.
    addableFacesStore_ = store;
    YTKDCollectionCoordinator::sharedInstance().checkoutStore(store);
    std::optional<SeqId> seqId;
    // Reuse needs both conditions. The saved faces are then tidied and the caller is answered at
    // once, without waiting for the library. Otherwise the completion is parked in
    // curationCompleteHandler_ until collectionStoreLoadOrderedUUIDs has filled the store.
    if (store->isInitialSetupComplete() && !store->isBuildVersionOutdated()) {
        removeUnavailableFacesFromStore(*store);
        sortAddableFacesIfNecessary(*store);
        std::move(completion)();
        if (auto domain = daemonDomain())
            if (auto value = domain->copyValue(kLibrarySequenceKey); value && value->asUInt64()) seqId = static_cast<SeqId>(*value->asUInt64());
    } else {
        // A new store, or one of an older build: it is rebuilt from the library's full load.
        curationCompleteHandler_ = std::move(completion);
    }
    // seqId is still empty here for a store that is being rebuilt, or if no number was ever
    // recorded. With a recorded 41, for example, the observer is added with 41. The callback holds
    // a strong reference, so the curator lives at least until the library store arrives.
    YTKDCollectionCoordinator::sharedInstance().checkoutStoreForCollectionIdentifier(
        std::string(clockface::kCollectionIdentifierLibraryFaces), std::nullopt,
        [self = shared_from_this(), seqId](std::shared_ptr<YTKDCollectionStore> library) {
            if (library) library->addObserverWithSeqId(self, seqId);
        });
    addOrRemoveInternalFaces();
}

// Keeps the store's order. The style is compared before the face is loaded, so faces of other
// styles are never decoded here, and a matching face that fails to load is left out of the result.
YTKDAddableFacesCurator::Faces YTKDAddableFacesCurator::loadFacesOfStyle(std::int32_t style, YTKDCollectionStore& store) {
    Faces faces;
    for (const common::Uuid& uuid : store.orderedUUIDs())
        if (store.faceStyleForUUID(uuid) == style)
            if (auto face = store.faceForUUID(uuid)) faces.push_back(std::move(*face));
    return faces;
}

// Expects existingLibraryFaces to hold faces of this one style, which is why looking at the first
// is enough. No library face means an addable one is wanted; a singular one means the user already
// has the sole instance. The empty test must come first, as front() on an empty vector is
// undefined.
bool YTKDAddableFacesCurator::needAddableFaceOfStyle(std::int32_t style, const Faces& existingLibraryFaces) {
    if (!isAvailable(style)) return false;
    return existingLibraryFaces.empty() || !existingLibraryFaces.front().isSingular();
}

// Returns the UUID of the style's addable face, creating the face if need be, and sets its
// configuration apart from the library's faces. Dereferences addableFacesStore_ unchecked, so
// callers test it first.
common::Uuid YTKDAddableFacesCurator::uuidForAddableFaceOfStyle(std::int32_t style, const Faces& existingLibraryFaces, bool recomputeFace) {
    YTKDCollectionStore& store = *addableFacesStore_;
    std::optional<common::Uuid> uuid;
    std::optional<Face> face;
    // Reuse takes the first face of the style and keeps its UUID. With recomputeFace the search is
    // skipped and a second face of the style is added under a new UUID; the old one stays in the
    // store until the caller's removal pass.
    if (!recomputeFace) {
        for (const common::Uuid& candidate : store.orderedUUIDs())
            if (store.faceStyleForUUID(candidate) == style) {
                uuid = candidate;
                face = store.faceForUUID(candidate);
                break;
            }
    }
    // Also reached when a UUID was found but its face doesn't load; a fresh default face then
    // takes over under a new UUID.
    if (!uuid || !face) {
        uuid = common::Uuid::random();
        face = Face::defaultFaceOfStyle(style, clockface::currentDevice());
        if (face) store.addFace(*face, *uuid);
    }
    if (face) {
        // The adjustment is made on the local copy and compared with what it was, so a face that
        // is already distinct causes no store update.
        clockface::FaceConfiguration before = face->configuration();
        face->applyUniqueConfigurationWithExistingFaces(existingLibraryFaces);
        if (!(face->configuration() == before)) store.updateFaceForUUIDWithConfiguration(*uuid, face->configuration());
    }
    return *uuid;
}

// Moves one face to its place by style rank and leaves the others in their present relative order.
void YTKDAddableFacesCurator::fixAddableFaceOrder(const common::Uuid& uuid, std::int32_t style) {
    YTKDCollectionStore& store = *addableFacesStore_;
    auto order = store.orderedUUIDs();
    // Taken out first, so a face that is already listed is moved and not listed twice.
    std::erase(order, uuid);
    auto available = clockface::FaceStyles::shared().allAvailable(clockface::currentDevice());
    auto rank = [&](std::int32_t s) {
        auto it = std::find(available.begin(), available.end(), s);
        // A style missing from the available list ranks after all listed ones, so such a face goes
        // to the end.
        return it == available.end() ? available.size() : static_cast<std::size_t>(it - available.begin());
    };
    std::size_t own = rank(style);
    // Inserts before the first face of a higher rank. If the available styles are 1, 2, 7, 22, 26
    // and the store shows 1, 2, 22, 26, a face of style 7 has rank 2, the first higher one is 22
    // with rank 3, and the result is 1, 2, 7, 22, 26.
    auto position = std::find_if(order.begin(), order.end(), [&](const common::Uuid& other) { return rank(store.faceStyleForUUID(other)) > own; });
    order.insert(position, uuid);
    store.setOrderedUUIDs(order);
}

// Brings one style up to date after a library change. When a face is wanted, the existing one is
// reused and only its configuration and position may change; when it isn't, every addable face of
// the style is removed.
void YTKDAddableFacesCurator::updateAddableFaceOfStyle(std::int32_t style, const Faces& existingLibraryFaces) {
    if (!addableFacesStore_) return;
    if (needAddableFaceOfStyle(style, existingLibraryFaces)) {
        common::Uuid uuid = uuidForAddableFaceOfStyle(style, existingLibraryFaces, false);
        fixAddableFaceOrder(uuid, style);
        return;
    }
    for (const common::Uuid& uuid : addableFacesStore_->orderedUUIDs())
        if (addableFacesStore_->faceStyleForUUID(uuid) == style) addableFacesStore_->removeFaceForUUID(uuid);
}

void YTKDAddableFacesCurator::updateAddableFacesFromLibraryFaces(const Faces& libraryFaces, bool recomputeAllFaces) {
    // Runs synchronously because the captures are references and callers go on to use the finished
    // store. It must not be called from work already on curationQueue_, since a serial queue
    // waiting for itself never proceeds.
    curationQueue_.sync([&] {
        if (!addableFacesStore_) return;
        const auto& styles = clockface::FaceStyles::shared();
        std::vector<common::Uuid> order;
        for (std::int32_t style : styles.allAvailable(clockface::currentDevice())) {
            if (style == clockface::kPrideFaceStyle && !styles.isPrideFaceAvailable(clockface::currentDevice())) continue;
            // Each style is judged against its own library faces only, as needAddableFaceOfStyle
            // expects.
            Faces ofStyle;
            std::copy_if(libraryFaces.begin(), libraryFaces.end(), std::back_inserter(ofStyle),
                         [style](const Face& face) { return face.faceStyle() == style; });
            if (needAddableFaceOfStyle(style, ofStyle)) order.push_back(uuidForAddableFaceOfStyle(style, ofStyle, recomputeAllFaces));
        }
        // Whatever the pass above didn't choose goes. If styles 1, 2 and 7 are available and the
        // library holds a singular 7, order has the faces for 1 and 2, and an addable 7 is dropped
        // here. After a recompute this also clears the faces that the new ones replace.
        for (const common::Uuid& uuid : addableFacesStore_->orderedUUIDs())
            if (std::find(order.begin(), order.end(), uuid) == order.end()) addableFacesStore_->removeFaceForUUID(uuid);
        addableFacesStore_->setOrderedUUIDs(order);
    });
}

// Needed on the reuse path, where a saved store may still hold a style that is no longer
// available.
void YTKDAddableFacesCurator::removeUnavailableFacesFromStore(YTKDCollectionStore& store) {
    for (const common::Uuid& uuid : store.orderedUUIDs())
        if (!isAvailable(store.faceStyleForUUID(uuid))) store.removeFaceForUUID(uuid);
}

void YTKDAddableFacesCurator::sortAddableFacesIfNecessary(YTKDCollectionStore& store) {
    std::string current = platform::locale::currentLocaleIdentifier();
    auto domain = daemonDomain();
    std::optional<std::string> previous;
    if (domain)
        if (auto value = domain->copyValue(kPreviousLocaleKey); value && value->string()) previous = *value->string();
    // With no remembered locale previous is empty and differs from any string, so the first run
    // sorts. An unchanged locale returns here and leaves the saved order alone.
    if (previous == current) return;
    curationLog().log("current locale (%{public}s) does not match last sorted locale (%{public}@)--sorting addable faces", current, previous);
    const auto& styles = clockface::FaceStyles::shared();
    auto order = store.orderedUUIDs();
    std::map<common::Uuid, std::string> names;
    // Names are looked up once per face, not once per comparison. In fr_FR, styles 1, 2, 7, 22, 26
    // (Modulaire, Basique, Astronomie, Photos, Fierté) become 7, 2, 26, 1, 22.
    for (const common::Uuid& uuid : order) names[uuid] = styles.localizedName(store.faceStyleForUUID(uuid), current);
    std::stable_sort(order.begin(), order.end(), [&](const common::Uuid& a, const common::Uuid& b) {
        return platform::locale::localizedStandardCompare(names[a], names[b], current) < 0;
    });
    store.setOrderedUUIDs(order);
    // Recorded after the new order is set. If the write fails, the next start still sees a
    // difference and sorts again.
    if (domain) (void)domain->setValue(kPreviousLocaleKey, current);
}

// The library's notifications.

void YTKDAddableFacesCurator::collectionStoreLoadOrderedUUIDs(YTKDCollectionStore&, std::vector<common::Uuid> orderedUUIDs,
                                                              std::optional<common::Uuid>, FacesByUUID facesByUUID, SeqId seqId,
                                                              Acknowledge acknowledge) {
    // Rebuilt as a list in library order; a UUID that came without a face is skipped.
    Faces faces;
    for (const common::Uuid& uuid : orderedUUIDs)
        if (auto it = facesByUUID.find(uuid); it != facesByUUID.end()) faces.push_back(it->second);
    // Passing false keeps addable faces that already exist, along with their UUIDs.
    updateAddableFacesFromLibraryFaces(faces, false);
    if (addableFacesStore_) {
        addableFacesStore_->markInitialSetupComplete();
        addableFacesStore_->synchronize();
    }
    recordLibrarySequence(seqId);
    // The handler is set only while a store is being rebuilt. The build version is stamped after
    // the faces are in place and synchronized, so an old store isn't marked current ahead of its
    // contents, and the waiting caller gets a filled one. Clearing the handler makes later loads
    // skip this block.
    if (curationCompleteHandler_ && addableFacesStore_) {
        addableFacesStore_->setBuildVersion(clockface::buildVersion());
        std::move(curationCompleteHandler_)();
        curationCompleteHandler_ = nullptr;
    }
    std::move(acknowledge)();
}

// Selection, order and upgrades don't decide which styles need an addable face, so this method and
// the next two just move the recorded sequence forward.
void YTKDAddableFacesCurator::collectionStoreDidUpdateSelectedUUID(YTKDCollectionStore&, std::optional<common::Uuid>, SeqId seqId) {
    recordLibrarySequence(seqId);
}

void YTKDAddableFacesCurator::collectionStoreDidUpdateOrderedUUIDs(YTKDCollectionStore&, std::vector<common::Uuid>, SeqId seqId) {
    recordLibrarySequence(seqId);
}

void YTKDAddableFacesCurator::collectionStoreDidUpgradeFace(YTKDCollectionStore&, Face, common::Uuid, SeqId seqId) {
    recordLibrarySequence(seqId);
}

void YTKDAddableFacesCurator::collectionStoreDidUpdateFaceForUUIDWithConfiguration(YTKDCollectionStore& store, common::Uuid uuid,
                                                                                   clockface::FaceConfiguration, SeqId seqId) {
    std::int32_t style = store.faceStyleForUUID(uuid);
    // A library face that was edited may now look like the addable one, so the style is worked
    // through again to keep the two apart.
    updateAddableFaceOfStyle(style, loadFacesOfStyle(style, store));
    if (addableFacesStore_) addableFacesStore_->synchronize();
    // Recorded after the store is synchronized: if the daemon stops in between, the older number
    // remains and the change isn't counted as handled.
    recordLibrarySequence(seqId);
}

void YTKDAddableFacesCurator::collectionStoreDidUpdateFaceForUUIDWithResourceDirectory(YTKDCollectionStore& store, common::Uuid uuid,
                                                                                       std::optional<std::string>, SeqId seqId,
                                                                                       Acknowledge acknowledge) {
    std::int32_t style = store.faceStyleForUUID(uuid);
    updateAddableFaceOfStyle(style, loadFacesOfStyle(style, store));
    std::move(acknowledge)();
    if (addableFacesStore_) addableFacesStore_->synchronize();
    recordLibrarySequence(seqId);
}

void YTKDAddableFacesCurator::collectionStoreDidAddFace(YTKDCollectionStore& store, std::optional<Face> face, common::Uuid, SeqId seqId) {
    if (face) updateAddableFaceOfStyle(face->faceStyle(), loadFacesOfStyle(face->faceStyle(), store));
    if (addableFacesStore_) addableFacesStore_->synchronize();
    recordLibrarySequence(seqId);
}

void YTKDAddableFacesCurator::collectionStoreDidRemoveFaceOfStyle(YTKDCollectionStore& store, std::int32_t style, common::Uuid, SeqId seqId,
                                                                  Acknowledge acknowledge) {
    // The style comes as an argument, so the removed UUID needn't be looked up. The faces still in
    // the library decide: removing the last singular one brings the addable face back.
    updateAddableFaceOfStyle(style, loadFacesOfStyle(style, store));
    std::move(acknowledge)();
    if (addableFacesStore_) addableFacesStore_->synchronize();
    recordLibrarySequence(seqId);
}

// Locale, system apps and internal faces.

void YTKDAddableFacesCurator::handleLocaleChangeNotification() {
    curationLog().log("received locale change notification; setting daemon to exit when clean; addable faces will be sorted when daemon restarts");
    // Nothing is sorted here. The remembered locale still names the old one, so
    // sortAddableFacesIfNecessary sees the difference when the daemon next starts.
    platform::ipc::exitWhenClean();
}

void YTKDAddableFacesCurator::handleSystemAppChangeNotification() {
    curationLog().log("received system app cache change notification--rebuilding addable faces");
    YTKDCollectionCoordinator::sharedInstance().checkoutStoreForCollectionIdentifier(
        std::string(clockface::kCollectionIdentifierLibraryFaces), std::nullopt,
        [self = shared_from_this()](std::shared_ptr<YTKDCollectionStore> library) {
            if (!library) return;
            Faces faces;
            for (const common::Uuid& uuid : library->orderedUUIDs()) {
                auto face = library->faceForUUID(uuid);
                if (!face) {
                    curationLog().error("library face %{public}@ does not load; this must never happen", uuid);
                    continue;
                }
                faces.push_back(std::move(*face));
            }
            // Passing true replaces each addable face with a new default of its style under a new
            // UUID, where a library load would reuse what is there.
            self->updateAddableFacesFromLibraryFaces(faces, true);
        });
}

// Matches the internal styles to the switch. A style that is shown and already present, or hidden
// and absent, is left alone, so repeated calls change nothing and don't synchronize.
void YTKDAddableFacesCurator::addOrRemoveInternalFaces() {
    if (!addableFacesStore_) return;
    YTKDCollectionStore& store = *addableFacesStore_;
    bool shown = showInternalFaces();
    bool changed = false;
    for (std::int32_t style : clockface::FaceStyles::shared().availableInternal(clockface::currentDevice())) {
        std::vector<common::Uuid> ofStyle;
        for (const common::Uuid& uuid : store.orderedUUIDs())
            if (store.faceStyleForUUID(uuid) == style) ofStyle.push_back(uuid);
        if (shown && ofStyle.empty()) {
            auto face = Face::defaultFaceOfStyle(style, clockface::currentDevice());
            if (!face) continue;
            common::Uuid uuid = common::Uuid::random();
            store.addFace(*face, uuid);
            fixAddableFaceOrder(uuid, style);
            changed = true;
        } else if (!shown && !ofStyle.empty()) {
            for (const common::Uuid& uuid : ofStyle) store.removeFaceForUUID(uuid);
            changed = true;
        }
    }
    if (changed) store.synchronize();
}

}  // namespace tiklotimekitd
