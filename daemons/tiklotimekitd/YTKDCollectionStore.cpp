/*
 * Opens a collection store's folder, reads its saved state into memory and gives ordered access to
 * its simple properties. Opening prepares the folder on the shared creation queue, then builds the
 * object and loads it before anyone else can see it. From then on getters run synchronously on the
 * store's own queue and setters are queued there, so a getter sees the setters called before it on
 * the same thread. Listing and cleaning up stores work on the folders alone and use the same
 * creation queue as opening, which keeps them from meeting a half-prepared folder.
 */
#include "daemons/tiklotimekitd/YTKDCollectionStore.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/plist/PropertyList.h"
#include "daemons/tiklotimekitd/YTKDBusyMarker.h"
#include "daemons/tiklotimekitd/YTKDStoreFolders.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/DeviceFacts.h"
#include "platform/clockface/Logging.h"

namespace tiklotimekitd {

namespace {

using platform::clockface::logFor;
using platform::clockface::LogDomain;

const common::Log& storeLog() { return logFor(LogDomain::CollectionStore); }

std::string text(const common::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The object's address tells apart the queues of several stores in logs and debuggers. snprintf
// cuts an overlong label instead of overrunning the buffer.
std::string addressLabel(const char* prefix, const void* object) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%s%p", prefix, object);
    return buffer;
}

// The library comes first in a listing of collections.
void libraryFirst(std::vector<std::string>& identifiers) {
    // A swap, not a rotation: with the library third, [A, B, library] becomes [library, B, A], so
    // the others do not keep their order. A list without the library stays as it is.
    auto it = std::find(identifiers.begin(), identifiers.end(), platform::clockface::kCollectionIdentifierLibraryFaces);
    if (it != identifiers.end()) std::iter_swap(identifiers.begin(), it);
}

}  // namespace

// Returns null both for an identifier that cannot name a folder and for a folder that cannot be
// opened, so callers must check the result.
std::shared_ptr<YTKDCollectionStore> YTKDCollectionStore::initWithCollectionIdentifier(std::string collectionIdentifier,
                                                                                      std::optional<common::Uuid> deviceUUID) {
    auto relative = storeRelativePath(collectionIdentifier, deviceUUID);
    if (!relative) {
        storeLog().error("refusing a collection store for identifier \"%{public}s\": it cannot name a folder", collectionIdentifier);
        return nullptr;
    }
    std::optional<common::fs::Directory> directory;
    bool setupComplete = false;
    // Checking the marker, wiping and creating happen in one block on the creation queue, so
    // another opening, listing or cleanup that uses the queue cannot come between the steps.
    storeCreationQueue().sync([&] {
        auto root = openHomeFolder(kCollectionStoresFolder);
        if (!root) return;
        // Must be read before the folder is wiped or created, since the answer decides on the wipe
        // and becomes the store's initial setup state.
        setupComplete = root->exists(*relative + "/setup-complete");
        // A setup that never completed starts over; the wipe stays beneath the store root.
        if (!setupComplete) (void)root->remove(*relative);
        auto opened = root->subdirectory(*relative, common::fs::Directory::Create::Yes);
        if (!opened) {
            logFor(LogDomain::StoreFiles).error("cannot open the store folder %{public}s: %@", *relative, opened.error());
            return;
        }
        (void)opened->makeDirectories("Faces");
        (void)opened->makeDirectories("Resources");
        // Filled only on full success; every early return above leaves it empty, and that is how
        // the failure is noticed after the block.
        directory = std::move(*opened);
    });
    if (!directory) return nullptr;
    // The constructor is private, so std::make_shared cannot reach it. The shared pointer must own
    // the object from the start because queued work calls shared_from_this.
    std::shared_ptr<YTKDCollectionStore> store(new YTKDCollectionStore(std::move(collectionIdentifier), deviceUUID,
                                                                       std::move(*directory), homeFolderPath(kCollectionStoresFolder) + "/" + *relative));
    // Set directly, without the queue, because no other thread has the store yet. It comes before
    // load, which logs it.
    store->initialSetupComplete_ = setupComplete;
    store->load();
    return store;
}

// Members are initialised in the order the class declares them, and checker_ needs queue_ to exist
// already, so the two must keep their order there.
YTKDCollectionStore::YTKDCollectionStore(std::string collectionIdentifier, std::optional<common::Uuid> deviceUUID,
                                         common::fs::Directory directory, std::string devicePath)
    : collectionIdentifier_(std::move(collectionIdentifier)),
      deviceUUID_(deviceUUID),
      queue_(platform::Queue::serial(addressLabel("com.tamsor.ytkd.collectionstore.", this))),
      checker_(queue_),
      directory_(std::move(directory)),
      devicePath_(std::move(devicePath)),
      observerQueue_(platform::Queue::serial(addressLabel("com.tamsor.ytkd.collectionstore.observercallback.", this))) {}

YTKDCollectionStore::~YTKDCollectionStore() = default;

// Runs on the opening thread before the store is handed out, hence without the queue. Each file is
// read on its own: a missing or unreadable one leaves that part at its empty default and does not
// stop the others.
void YTKDCollectionStore::load() {
    seqId_ = readSequenceFile(directory_, "sequence-id.string");
    // A malformed manifest yields none and is replaced by an empty one, so the store still opens,
    // but with no faces in its order.
    manifest_ = YTKDCollectionManifest::initWithContentsOfFile(directory_, "manifest.plist").value_or(YTKDCollectionManifest());
    if (auto selected = directory_.readFile("selected-uuid.string", 4096)) {
        selectedUUID_ = common::Uuid::parse(text(*selected));
        if (!selectedUUID_)
            logFor(LogDomain::StoreFiles).log("Error reading selected UUID at path %{public}s: string could not be converted to UUID: %{public}s",
                                              devicePath_ + "/selected-uuid.string", text(*selected));
    }
    if (directory_.exists("deleted.plist")) {
        // Returns the reason for a failure, or nothing on success. Entries gather in a local map
        // that is moved into removals_ only at the end, so one bad key or number leaves removals_
        // empty instead of half filled.
        auto reason = [&]() -> std::optional<std::string> {
            auto bytes = directory_.readFile("deleted.plist");
            if (!bytes) return bytes.error().localizedDescription();
            auto value = common::plist::read(*bytes);
            if (!value) return value.error().localizedDescription();
            if (!value->dictionary()) return "expected a dictionary (instead found " + plistClassName(&*value) + ")";
            std::map<common::Uuid, SeqId> removals;
            for (const auto& [key, number] : *value->dictionary()) {
                auto uuid = common::Uuid::parse(key);
                if (!uuid) return "string could not be converted to UUID: " + key;
                // Booleans are ruled out first, so a stored true is reported as the wrong type and
                // not taken for a sequence number.
                auto n = number.isBool() ? std::nullopt : number.asInt64();
                if (!n) return "expected a number for key '" + key + "' (instead found " + plistClassName(&number) + ")";
                removals[*uuid] = static_cast<SeqId>(*n);
            }
            removals_ = std::move(removals);
            return std::nullopt;
        }();
        if (reason)
            logFor(LogDomain::StoreFiles).error("Unable to read removals dictionary at path %{public}s: %{public}s",
                                                devicePath_ + "/deleted.plist", *reason);
    }
    storeLog().log("store<%{public}s,%{public}s> created with setupComplete: %{public}s, seqId: %u, manifest: %{public}s",
                   collectionIdentifier_, deviceText(deviceUUID_), initialSetupComplete_ ? "yes" : "no", seqId_, manifest_.description());
}

// Names are collected on the creation queue, but the block is called outside it, so the block may
// itself open a store, which enters that queue. The names are a snapshot: a store may be gone by
// the time its turn comes.
void YTKDCollectionStore::enumerateStoreIdentifiersWithBlock(
    const std::function<void(const std::string&, const std::optional<common::Uuid>&)>& block) {
    std::vector<std::string> globals;
    std::vector<common::Uuid> devices;
    storeCreationQueue().sync([&] {
        if (auto root = openHomeFolder(kCollectionStoresFolder)) {
            globals = root->list(kGlobalStoresFolder).value_or(std::vector<std::string>{});
            devices = deviceFoldersIn(*root);
        }
    });
    libraryFirst(globals);
    for (const std::string& identifier : globals) block(identifier, std::nullopt);
    for (const common::Uuid& device : devices) {
        std::vector<std::string> identifiers;
        // Enters the queue anew for each device. If the device's folder has been removed since the
        // first listing, the list is empty and the device is passed over.
        storeCreationQueue().sync([&] {
            if (auto root = openHomeFolder(kCollectionStoresFolder))
                identifiers = root->list(std::string(kPerDeviceStoresFolder) + "/" + device.string()).value_or(std::vector<std::string>{});
        });
        libraryFirst(identifiers);
        for (const std::string& identifier : identifiers) block(identifier, device);
    }
}

void YTKDCollectionStore::cleanupOrphanedStoresWithCurrentDeviceUUIDs(const std::set<common::Uuid>& deviceUUIDs) {
    storeCreationQueue().sync([&] {
        auto root = openHomeFolder(kCollectionStoresFolder);
        if (!root) return;
        storeLog().log("Cleaning up orphaned face collection stores...");
        for (const common::Uuid& device : deviceFoldersIn(*root)) {
            if (deviceUUIDs.count(device)) continue;
            storeLog().log("...deleting face collection stores for device uuid %{public}@", device);
            (void)root->remove(std::string(kPerDeviceStoresFolder) + "/" + device.string());
        }
        // Lists the folders again after the deletions. With folders for A and B and only A given,
        // B is deleted, A remains and the global stores go too; with only B on disk nothing
        // remains and the global stores stay.
        if (!deviceFoldersIn(*root).empty()) {
            storeLog().log("...deleting GLOBAL face collection stores");
            (void)root->remove(kGlobalStoresFolder);
        }
    });
}

std::string YTKDCollectionStore::description() const { return collectionIdentifier_ + ":" + deviceText(deviceUUID_); }

// The captured shared pointer keeps the store alive until the work has run, even if every other
// owner lets go. It also means this cannot be called from the constructor, where shared_from_this
// has no owner to share.
void YTKDCollectionStore::onQueueAsync(common::OnceCallback<void(YTKDCollectionStore&)> work) {
    YTKDAsyncWithBusyMarker(queue_, "com.tamsor.ytkd.collectionstore.asyncwork",
                            [self = shared_from_this(), work = std::move(work)]() mutable { std::move(work)(*self); });
}

// Unlike onQueueAsync this holds no reference to the store, so the work must itself capture
// whatever it needs to keep alive.
void YTKDCollectionStore::onObserverQueueAsync(common::OnceCallback<void()> work) {
    YTKDAsyncWithBusyMarker(observerQueue_, "com.tamsor.ytkd.collectionstore.asyncobservercallback", std::move(work));
}

// Reads the file on every call. A missing file gives 0, and so does text that does not start with
// a number, because strtof then converts nothing.
float YTKDCollectionStore::version() const {
    return queue_.syncValue([&] {
        auto bytes = directory_.readFile("version.string", 4096);
        return bytes ? std::strtof(text(*bytes).c_str(), nullptr) : 0.0f;
    });
}

void YTKDCollectionStore::setVersion(float version) {
    onQueueAsync([version](YTKDCollectionStore& store) {
        storeLog().log("store<%{public}s,%{public}s> set version: %f", store.collectionIdentifier_, deviceText(store.deviceUUID_),
                       static_cast<double>(version));
        // Large enough for any finite float: the greatest has 39 digits before the point, and
        // sign, point and six decimals bring it to 47 characters. 1.5 is stored as "1.500000".
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(version));
        (void)store.directory_.writeFileAtomically("version.string", std::string_view(buffer), 0644);
    });
}

// None means that no build was ever recorded or that the file could not be read; an empty file
// gives an empty string instead.
std::optional<std::string> YTKDCollectionStore::buildVersion() const {
    return queue_.syncValue([&]() -> std::optional<std::string> {
        auto bytes = directory_.readFile("build-version.string", 4096);
        if (!bytes) return std::nullopt;
        return text(*bytes);
    });
}

void YTKDCollectionStore::setBuildVersion(std::string buildVersion) {
    onQueueAsync([buildVersion = std::move(buildVersion)](YTKDCollectionStore& store) {
        storeLog().log("store<%{public}s,%{public}s> set build version: %{public}s", store.collectionIdentifier_,
                       deviceText(store.deviceUUID_), buildVersion);
        (void)store.directory_.writeFileAtomically("build-version.string", buildVersion, 0644);
    });
}

// A store with no recorded build counts as outdated. buildVersion waits for the store's queue, so
// calling this from work already on that queue would never return.
bool YTKDCollectionStore::isBuildVersionOutdated() const {
    auto stored = buildVersion();
    return !stored || *stored != platform::clockface::buildVersion();
}

bool YTKDCollectionStore::isInitialSetupComplete() const { return queue_.syncValue([&] { return initialSetupComplete_; }); }

void YTKDCollectionStore::markInitialSetupComplete() {
    onQueueAsync([](YTKDCollectionStore& store) {
        storeLog().log("store<%{public}s,%{public}s> mark initial setup complete", store.collectionIdentifier_, deviceText(store.deviceUUID_));
        // Marking again does nothing, so the marker is not rewritten. The file is empty because
        // only its existence matters: the next opening looks for it and wipes the folder when it
        // is not there.
        if (store.initialSetupComplete_) return;
        store.initialSetupComplete_ = true;
        (void)store.directory_.writeFileAtomically("setup-complete", std::string_view(), 0644);
    });
}

bool YTKDCollectionStore::refusesToDeleteLastFace() const { return queue_.syncValue([&] { return refusesToDeleteLastFace_; }); }

// Kept in memory only. Each new store object starts with false, so the setting has to be made
// again after the store is reopened.
void YTKDCollectionStore::setRefusesToDeleteLastFace(bool refuses) {
    onQueueAsync([refuses](YTKDCollectionStore& store) { store.refusesToDeleteLastFace_ = refuses; });
}

// An empty block on a serial queue runs only after everything queued earlier. It does not wait for
// observer calls, which run on a queue of their own, and it must not be called from the store's
// queue, where it would wait for itself.
void YTKDCollectionStore::synchronize() const { queue_.sync([] {}); }

}  // namespace tiklotimekitd
