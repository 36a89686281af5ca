/*
 * Keeps sample templates in three matching places: a file for each template, a manifest saying
 * which clients and families exist, and an in-memory map filled from those two. Reads of stored
 * data wait on the store's serial queue, while changes are queued there and return at once. A
 * change updates memory and files, raises seqId_, stamps what it touched with the new number and
 * then queues the observer notices, in that order. initWithCollectionIdentifier opens the folder
 * and runs load before it hands a store out.
 */
#include "daemons/tiklotimekitd/YTKDComplicationStore.h"

#include <cstdio>
#include <cstdlib>

#include "common/plist/PropertyList.h"
#include "daemons/tiklotimekitd/YTKDBusyMarker.h"
#include "daemons/tiklotimekitd/YTKDCollectionStoreKey.h"
#include "daemons/tiklotimekitd/YTKDStoreFolders.h"
#include "platform/clockface/Logging.h"

namespace tiklotimekitd {

namespace {

using platform::clockface::ComplicationSampleData;
using platform::clockface::ComplicationTemplate;
using platform::clockface::logFor;
using platform::clockface::LogDomain;

const common::Log& complicationLog() { return logFor(LogDomain::Complications); }

std::string addressLabel(const char* prefix, const void* object) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%s%p", prefix, object);
    return buffer;
}

// Returns true when the caller must stop. The identifier becomes one folder name below
// "Complications", and queueRemove deletes that folder, so a value such as "a/b", which would
// reach a nested folder, is turned away before a change builds a path from it.
bool refusedClient(const std::string& client) {
    if (common::fs::isSinglePathComponent(client)) return false;
    complicationLog().error("refusing complication client \"%{public}s\": it cannot name a folder", client);
    return true;
}

std::string familyPath(const std::string& client, const std::string& family, std::string_view file = {}) {
    std::string path = "Complications/" + client + "/" + family;
    if (!file.empty()) path += "/" + std::string(file);
    return path;
}

}  // namespace

std::optional<std::string> familyFolderName(std::int64_t family) {
    auto name = platform::clockface::stringForComplicationFamily(family);
    if (!name || !common::fs::isSinglePathComponent(*name)) return std::nullopt;
    return std::string(*name);
}

std::shared_ptr<YTKDComplicationStore> YTKDComplicationStore::initWithCollectionIdentifier(std::string collectionIdentifier,
                                                                                          std::optional<common::Uuid> deviceUUID) {
    auto relative = storeRelativePath(collectionIdentifier, deviceUUID);
    if (!relative) {
        complicationLog().error("refusing a complication store for identifier \"%{public}s\": it cannot name a folder", collectionIdentifier);
        return nullptr;
    }
    std::optional<common::fs::Directory> directory;
    // Creation and cleanupOrphanedStoresWithCurrentDeviceUUIDs take turns on this shared queue, so
    // a folder is not deleted while it is being made. The block finishes before sync returns,
    // which lets it fill `directory` by reference.
    storeCreationQueue().sync([&] {
        auto root = openHomeFolder(kComplicationStoresFolder);
        if (!root) return;
        auto opened = root->subdirectory(*relative, common::fs::Directory::Create::Yes);
        if (!opened) return;
        (void)opened->makeDirectories("Complications");
        directory = std::move(*opened);
    });
    if (!directory) return nullptr;
    std::shared_ptr<YTKDComplicationStore> store(new YTKDComplicationStore(std::move(collectionIdentifier), deviceUUID, std::move(*directory)));
    // Loading on the store's queue keeps the rule that its state is touched there, and waiting
    // means the first caller already sees the saved contents.
    store->queue_.sync([&] { store->load(); });
    return store;
}

YTKDComplicationStore::YTKDComplicationStore(std::string collectionIdentifier, std::optional<common::Uuid> deviceUUID,
                                             common::fs::Directory directory)
    : collectionIdentifier_(std::move(collectionIdentifier)),
      deviceUUID_(deviceUUID),
      queue_(platform::Queue::serial(addressLabel("com.tamsor.ytkd.complicationstore.", this))),
      checker_(queue_),
      observerQueue_(platform::Queue::serial(addressLabel("com.tamsor.ytkd.complicationstore.observercallback.", this))),
      directory_(std::move(directory)) {}

// The manifest has to be read before queueFaultInAllClientData, which walks its clients. A
// manifest that cannot be loaded is replaced by an empty one, and so gives no clients.
void YTKDComplicationStore::load() {
    seqId_ = readSequenceFile(directory_, "sequence-id.string");
    manifest_ = YTKDComplicationManifest::initWithContentsOfFile(directory_, "manifest.plist").value_or(YTKDComplicationManifest());
    if (auto bytes = directory_.readFile("deleted.plist")) {
        auto value = common::plist::read(*bytes);
        std::optional<std::string> reason;
        // Entries are gathered here first and adopted only if all of them are numbers. With 5 for
        // one client and true for another, the loop stops with a reason and removals_ stays empty
        // instead of half filled.
        std::map<std::string, SeqId> removals;
        if (!value || !value->dictionary()) reason = "the removals are not a dictionary";
        else
            for (const auto& [client, number] : *value->dictionary()) {
                auto n = number.isBool() ? std::nullopt : number.asInt64();
                if (!n) {
                    reason = "the removal of " + client + " is not a number";
                    break;
                }
                removals[client] = static_cast<SeqId>(*n);
            }
        if (reason) logFor(LogDomain::CollectionStore).log("Error reading removals dictionary at path %{public}s: %{public}s", "deleted.plist", *reason);
        else removals_ = std::move(removals);
    }
    queueFaultInAllClientData();
}

// Deletes only below the per-device folder, so global stores are left alone. An empty set matches
// no device and therefore removes every device folder found.
void YTKDComplicationStore::cleanupOrphanedStoresWithCurrentDeviceUUIDs(const std::set<common::Uuid>& deviceUUIDs) {
    storeCreationQueue().sync([&] {
        logFor(LogDomain::CollectionStore).log("Cleaning up orphaned complication stores...");
        auto root = openHomeFolder(kComplicationStoresFolder);
        if (!root) return;
        for (const common::Uuid& device : deviceFoldersIn(*root)) {
            if (deviceUUIDs.count(device)) continue;
            logFor(LogDomain::CollectionStore).log("...deleting complication stores for device uuid %{public}@", device);
            (void)root->remove(std::string(kPerDeviceStoresFolder) + "/" + device.string());
        }
    });
}

std::string YTKDComplicationStore::description() const { return collectionIdentifier_ + ":" + deviceText(deviceUUID_); }

// The block holds a strong reference, so the store outlives its queued work even if every outside
// owner lets go. The use of shared_from_this rules out calling this from the constructor.
void YTKDComplicationStore::onQueueAsync(common::OnceCallback<void(YTKDComplicationStore&)> work) {
    YTKDAsyncWithBusyMarker(queue_, "com.tamsor.ytkd.complicationstore.asyncwork",
                            [self = shared_from_this(), work = std::move(work)]() mutable { std::move(work)(*self); });
}

void YTKDComplicationStore::onObserverQueueAsync(common::OnceCallback<void()> work) {
    YTKDAsyncWithBusyMarker(observerQueue_, "com.tamsor.ytkd.complicationstore.asyncobservercallback", std::move(work));
}

// Templates on disk and in memory.

std::optional<ComplicationTemplate> YTKDComplicationStore::readTemplateFile(const std::string& client, std::int64_t family) {
    auto name = familyFolderName(family);
    if (!name) return std::nullopt;
    auto bytes = directory_.readFile(familyPath(client, *name, "sample-template"));
    if (!bytes) return std::nullopt;
    auto archive = common::plist::read(*bytes);
    auto sample = archive ? platform::clockface::unarchiveTemplate(*archive) : common::Result<ComplicationTemplate>(common::fail(archive.error()));
    if (!sample) {
        // A file that will not decode is deleted, so later lookups stop at the missing file
        // instead of logging the error again. The manifest still lists the family, so callers must
        // accept a listed family without a template.
        logFor(LogDomain::Complications).error("Error decoding sample complication template for family %{public}s: %@", *name, sample.error());
        (void)directory_.remove(familyPath(client, *name, "sample-template"));
        return std::nullopt;
    }
    return std::move(*sample);
}

// A failed write is logged but not reported to the caller: the new template stays in memory and
// the change still gets its number.
void YTKDComplicationStore::writeTemplateFile(const std::string& client, std::int64_t family, const ComplicationTemplate& sample) {
    auto name = familyFolderName(family);
    if (!name) return;
    (void)directory_.makeDirectories(familyPath(client, *name));
    auto archive = platform::clockface::archiveTemplate(sample);
    auto bytes = archive ? common::plist::writeBinary(*archive) : common::Result<common::Bytes>(common::fail(archive.error()));
    if (!bytes || !directory_.writeFileAtomically(familyPath(client, *name, "sample-template"), *bytes, 0644))
        logFor(LogDomain::StoreFiles).error("cannot write the template of %{public}s for family %{public}s", client, *name);
}

// try_emplace leaves a client that is already in memory alone, so this can be run again before a
// read: only families still without a template go to disk.
void YTKDComplicationStore::queueFaultInAllClientData() {
    for (const std::string& client : manifest_.clientIds()) {
        const std::vector<std::int64_t>* families = manifest_.familiesWithSampleTemplateForClientIdentifier(client);
        auto [it, inserted] = clientIDtoSampleData_.try_emplace(client, families ? *families : std::vector<std::int64_t>{});
        for (std::int64_t family : it->second.supportedFamilies())
            if (!it->second.templateForFamily(family))
                if (auto sample = readTemplateFile(client, family)) it->second.setTemplate(std::move(*sample), family);
    }
}

// Looks in memory first, then on disk. A template found on disk is kept in the map, and a client
// not yet there gets an entry listing the manifest's families, so later fault-ins know what else
// to look for. The result is a copy, because the map may change once the queue moves on.
std::optional<ComplicationTemplate> YTKDComplicationStore::queueSampleTemplate(const std::string& client, std::int64_t family) {
    auto it = clientIDtoSampleData_.find(client);
    if (it != clientIDtoSampleData_.end())
        if (const ComplicationTemplate* sample = it->second.templateForFamily(family)) return *sample;
    auto sample = readTemplateFile(client, family);
    if (!sample) return std::nullopt;
    if (it == clientIDtoSampleData_.end()) {
        const std::vector<std::int64_t>* families = manifest_.familiesWithSampleTemplateForClientIdentifier(client);
        it = clientIDtoSampleData_.try_emplace(client, families ? *families : std::vector<std::int64_t>{}).first;
    }
    it->second.setTemplate(*sample, family);
    return sample;
}

// Reads.

float YTKDComplicationStore::version() const {
    return queue_.syncValue([&] {
        // strtof needs a terminated string, hence the copy of the bytes. A missing file and text
        // that does not start with a number both read as 0.
        auto bytes = directory_.readFile("version.string", 4096);
        return bytes ? std::strtof(std::string(bytes->begin(), bytes->end()).c_str(), nullptr) : 0.0f;
    });
}

void YTKDComplicationStore::setVersion(float version) {
    onQueueAsync([version](YTKDComplicationStore& store) {
        // The largest float prints as 39 digits, a point and six decimals, 46 characters; with a
        // sign and the terminator that is 48, which fits. A version of 2.5 is stored as
        // "2.500000".
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(version));
        (void)store.directory_.writeFileAtomically("version.string", std::string_view(buffer), 0644);
    });
}

std::vector<std::string> YTKDComplicationStore::clients() const { return queue_.syncValue([&] { return manifest_.clientIds(); }); }

std::optional<ComplicationSampleData> YTKDComplicationStore::complicationSampleDataForClientID(const std::optional<std::string>& client) {
    if (!client) return std::nullopt;
    return queue_.syncValue([&]() -> std::optional<ComplicationSampleData> {
        queueFaultInAllClientData();
        auto it = clientIDtoSampleData_.find(*client);
        if (it == clientIDtoSampleData_.end()) return std::nullopt;
        return it->second;
    });
}

std::optional<ComplicationTemplate> YTKDComplicationStore::sampleTemplateForClientIdentifier(const std::optional<std::string>& client,
                                                                                            std::int64_t family) {
    if (!client) return std::nullopt;
    return queue_.syncValue([&] { return queueSampleTemplate(*client, family); });
}

// The queue is serial, so this empty block runs after the changes queued before it, and the caller
// returns when they are done. Observer callbacks may still be pending; flushForTesting waits for
// those.
void YTKDComplicationStore::synchronize() const { queue_.sync([] {}); }

void YTKDComplicationStore::flushForTesting(common::OnceCallback<void()> callback) {
    // Two hops are needed: the first waits for earlier changes, and by then their notices are
    // already on the observer queue, so the second lands behind them.
    onQueueAsync([callback = std::move(callback)](YTKDComplicationStore& store) mutable { store.onObserverQueueAsync(std::move(callback)); });
}

// Changes.

void YTKDComplicationStore::queueIncrementSeqId() {
    seqId_ = nextSeqId(seqId_);
    writeSequenceFile(directory_, "sequence-id.string", seqId_);
}

void YTKDComplicationStore::queueUpdate(ComplicationTemplate sample, const std::string& client, std::int64_t family, bool suppress) {
    checker_.assertCurrent();
    auto name = familyFolderName(family);
    if (refusedClient(client)) return;
    if (!name) {
        complicationLog().error("refusing a template of %{public}s for family %lld: no such family", client, static_cast<long long>(family));
        return;
    }
    auto [it, inserted] = clientIDtoSampleData_.try_emplace(client, std::vector<std::int64_t>{});
    it->second.setTemplate(sample, family);
    bool appended = manifest_.addClientId(client, family);
    writeTemplateFile(client, family, sample);
    if (appended) manifest_.writeToFile(directory_, "manifest.plist");
    queueIncrementSeqId();
    // Must follow the increment, since the file has to hold this change's own number:
    // queuePlayback compares it with an observer's number to decide whether to replay the
    // template.
    writeSequenceFile(directory_, familyPath(client, *name, "sample-template-sequence-id.string"), seqId_);
    queueNotifyUpdate(sample, client, family, suppress);
}

void YTKDComplicationStore::updateLocalizableSampleDataTemplate(ComplicationTemplate sample, std::string clientIdentifier, std::int64_t family) {
    onQueueAsync([sample = std::move(sample), client = std::move(clientIdentifier), family](YTKDComplicationStore& store) {
        store.queueUpdate(sample, client, family, false);
    });
}

void YTKDComplicationStore::withoutNotifyingUpdateLocalizableSampleDataTemplate(ComplicationTemplate sample, std::string clientIdentifier,
                                                                               std::int64_t family) {
    onQueueAsync([sample = std::move(sample), client = std::move(clientIdentifier), family](YTKDComplicationStore& store) {
        store.queueUpdate(sample, client, family, true);
    });
}

// Stores a whole set in one step. Unlike queueUpdate it replaces the client's in-memory entry
// outright, and one increment covers the set: if the number goes from 11 to 12, three families all
// store 12 and the sync observer gets three notices carrying 12.
void YTKDComplicationStore::withoutNotifyingSyncObserverSetComplicationSampleData(std::optional<ComplicationSampleData> sampleData,
                                                                                 std::optional<std::string> clientIdentifier) {
    if (!sampleData || !clientIdentifier) return;
    onQueueAsync([data = std::move(*sampleData), client = std::move(*clientIdentifier)](YTKDComplicationStore& store) {
        if (refusedClient(client)) return;
        std::vector<std::int64_t> written;
        bool appended = false;
        for (std::int64_t family : data.supportedFamilies()) {
            const ComplicationTemplate* sample = data.templateForFamily(family);
            // Families skipped here are also left out of `written`, which is why the result of
            // familyFolderName can be dereferenced without a check below.
            if (!sample || !familyFolderName(family)) continue;
            // The call stands first so that it runs for each family; with the operands swapped, ||
            // would skip it once `appended` is true.
            appended = store.manifest_.addClientId(client, family) || appended;
            store.writeTemplateFile(client, family, *sample);
            written.push_back(family);
        }
        if (appended) store.manifest_.writeToFile(store.directory_, "manifest.plist");
        // Lookups answer from the new templates at once.
        store.clientIDtoSampleData_[client] = data;
        store.queueIncrementSeqId();
        for (std::int64_t family : written)
            writeSequenceFile(store.directory_, familyPath(client, *familyFolderName(family), "sample-template-sequence-id.string"), store.seqId_);
        for (std::int64_t family : written) store.queueNotifyUpdate(*data.templateForFamily(family), client, family, true);
    });
}

void YTKDComplicationStore::queueRemove(const std::string& client, bool suppress) {
    checker_.assertCurrent();
    if (refusedClient(client)) return;
    // An unknown client ends here, so it uses up no number and causes no notice.
    if (!manifest_.removeClientId(client)) return;
    clientIDtoSampleData_.erase(client);
    (void)directory_.remove("Complications/" + client);
    manifest_.writeToFile(directory_, "manifest.plist");
    queueIncrementSeqId();
    // If seqId_ went from 40 to 41, both this file and the journal entry hold 41. An ordinary
    // observer joining at 39 is then given a full load, while a sync observer at 39 has the
    // removal replayed from the journal.
    writeSequenceFile(directory_, "last-delete-sequence-id.string", seqId_);
    removals_[client] = seqId_;
    writeRemovals();
    queueNotifyRemoval(client, suppress);
}

void YTKDComplicationStore::removeComplicationForClientIdentifier(std::string clientIdentifier) {
    onQueueAsync([client = std::move(clientIdentifier)](YTKDComplicationStore& store) { store.queueRemove(client, false); });
}

void YTKDComplicationStore::withoutNotifyingSyncObserverRemoveComplicationForClientIdentifier(std::string clientIdentifier) {
    onQueueAsync([client = std::move(clientIdentifier)](YTKDComplicationStore& store) { store.queueRemove(client, true); });
}

void YTKDComplicationStore::writeRemovals() const {
    common::Dictionary journal;
    for (const auto& [client, seq] : removals_) journal[client] = common::Value::uint32(seq);
    auto bytes = common::plist::writeXml(common::Value(std::move(journal)));
    if (!bytes || !directory_.writeFileAtomically("deleted.plist", *bytes, 0644))
        logFor(LogDomain::StoreFiles).error("cannot write the complication removals of %{public}s", description());
}

// Called with the number the sync observer gives on joining, since removals it already knows need
// no replay. The file is rewritten only if an entry was dropped.
void YTKDComplicationStore::queueClearRemovalsThroughSeqId(std::optional<SeqId> seqId) {
    // No number counts as 0.
    if (dropEntriesThrough(removals_, seqId.value_or(0))) writeRemovals();
}

}  // namespace tiklotimekitd
