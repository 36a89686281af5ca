#pragma once
// The sample templates of the complications of one complication collection and device: per
// complication client and family, the latest template the client supplied, numbered by a
// sequence identifier, with a journal of removals for the sync observer.
//
// Layout under "<home>/ComplicationCollectionStores" ("GlobalStores/<identifier>" or
// "PerDeviceStores/<UUID>/<identifier>"): "sequence-id.string", "version.string",
// "manifest.plist", "deleted.plist", "last-delete-sequence-id.string" and
// "Complications/<client>/<family name>/{sample-template, sample-template-sequence-id.string}".
// Client identifiers and family names must each name one folder; other requests are refused
// and logged. Every path is opened beneath the store root.
//
// Threads: state lives on the store's queue; observers hear each change on the observer
// callback queue, in order, and may call the store's synchronous operations from there.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/fs/Directory.h"
#include "daemons/tiklotimekitd/YTKDComplicationManifest.h"
#include "daemons/tiklotimekitd/YTKDSequence.h"
#include "platform/clockface/Complications.h"
#include "platform/dispatch/QueueChecker.h"

namespace tiklotimekitd {

class YTKDComplicationStore;
using SampleDataByClient = std::map<std::string, platform::clockface::ComplicationSampleData>;

class YTKDComplicationStoreObserver {
public:
    virtual ~YTKDComplicationStoreObserver() = default;
    virtual void complicationStoreLoadFullCollectionWithLocalizableSampleTemplates(YTKDComplicationStore& store,
                                                                                   SampleDataByClient templates, SeqId seqId) = 0;
    virtual void complicationStoreDidUpdateLocalizableSampleTemplate(YTKDComplicationStore& store,
                                                                     platform::clockface::ComplicationTemplate sample,
                                                                     std::string clientIdentifier, std::int64_t family,
                                                                     SeqId seqId) = 0;
    virtual void complicationStoreDidRemoveComplicationForClientIdentifier(YTKDComplicationStore& store,
                                                                           std::string clientIdentifier, SeqId seqId) = 0;
};

class YTKDComplicationStoreSyncObserver : public YTKDComplicationStoreObserver {
public:
    virtual void complicationStoreDidSuppressNotificationForSeqId(YTKDComplicationStore& store, SeqId seqId) = 0;
};

class YTKDComplicationStore : public std::enable_shared_from_this<YTKDComplicationStore> {
public:
    // None when the identifier cannot name a folder.
    static std::shared_ptr<YTKDComplicationStore> initWithCollectionIdentifier(std::string collectionIdentifier,
                                                                              std::optional<common::Uuid> deviceUUID);
    // Deletes the per-device stores of devices not given.
    static void cleanupOrphanedStoresWithCurrentDeviceUUIDs(const std::set<common::Uuid>& deviceUUIDs);

    const std::string& collectionIdentifier() const { return collectionIdentifier_; }
    const std::optional<common::Uuid>& deviceUUID() const { return deviceUUID_; }
    std::string description() const;

    void addObserverWithSeqId(std::weak_ptr<YTKDComplicationStoreObserver> observer, std::optional<SeqId> seqId);
    void removeObserver(const std::shared_ptr<YTKDComplicationStoreObserver>& observer);
    void setSyncObserver(std::shared_ptr<YTKDComplicationStoreSyncObserver> observer, std::optional<SeqId> seqId);
    void clearSyncObserver();

    float version() const;
    void setVersion(float version);
    std::vector<std::string> clients() const;
    std::optional<platform::clockface::ComplicationSampleData> complicationSampleDataForClientID(const std::optional<std::string>& client);
    std::optional<platform::clockface::ComplicationTemplate> sampleTemplateForClientIdentifier(const std::optional<std::string>& client,
                                                                                              std::int64_t family);

    void updateLocalizableSampleDataTemplate(platform::clockface::ComplicationTemplate sample, std::string clientIdentifier,
                                             std::int64_t family);
    void withoutNotifyingUpdateLocalizableSampleDataTemplate(platform::clockface::ComplicationTemplate sample,
                                                             std::string clientIdentifier, std::int64_t family);
    void withoutNotifyingSyncObserverSetComplicationSampleData(std::optional<platform::clockface::ComplicationSampleData> sampleData,
                                                               std::optional<std::string> clientIdentifier);
    void removeComplicationForClientIdentifier(std::string clientIdentifier);
    void withoutNotifyingSyncObserverRemoveComplicationForClientIdentifier(std::string clientIdentifier);
    void synchronize() const;
    // Runs `callback` on the observer callback queue after everything queued before it.
    void flushForTesting(common::OnceCallback<void()> callback);

private:
    YTKDComplicationStore(std::string collectionIdentifier, std::optional<common::Uuid> deviceUUID, common::fs::Directory directory);
    void load();
    void onQueueAsync(common::OnceCallback<void(YTKDComplicationStore&)> work);
    void onObserverQueueAsync(common::OnceCallback<void()> work);

    void queueFaultInAllClientData();
    std::optional<platform::clockface::ComplicationTemplate> readTemplateFile(const std::string& client, std::int64_t family);
    void writeTemplateFile(const std::string& client, std::int64_t family, const platform::clockface::ComplicationTemplate& sample);
    std::optional<platform::clockface::ComplicationTemplate> queueSampleTemplate(const std::string& client, std::int64_t family);
    void queueUpdate(platform::clockface::ComplicationTemplate sample, const std::string& client, std::int64_t family, bool suppress);
    void queueRemove(const std::string& client, bool suppress);
    void queueIncrementSeqId();
    void queueNotifyUpdate(const platform::clockface::ComplicationTemplate& sample, const std::string& client, std::int64_t family,
                           bool suppress);
    void queueNotifyRemoval(const std::string& client, bool suppress);
    std::vector<std::shared_ptr<YTKDComplicationStoreObserver>> liveObservers();
    void queueFullLoad(std::weak_ptr<YTKDComplicationStoreObserver> observer);
    void queuePlayback(std::weak_ptr<YTKDComplicationStoreObserver> observer, SeqId from);
    void queueClearRemovalsThroughSeqId(std::optional<SeqId> seqId);
    void writeRemovals() const;

    const std::string collectionIdentifier_;
    const std::optional<common::Uuid> deviceUUID_;
    platform::Queue queue_;
    platform::QueueChecker checker_;
    platform::Queue observerQueue_;
    common::fs::Directory directory_;
    SeqId seqId_ = 0;
    std::vector<std::weak_ptr<YTKDComplicationStoreObserver>> observers_;
    std::shared_ptr<YTKDComplicationStoreSyncObserver> syncObserver_;
    YTKDComplicationManifest manifest_;
    SampleDataByClient clientIDtoSampleData_;
    std::map<std::string, SeqId> removals_;
};

// The folder of a family within a client's ("ModularSmall"); none for a number that is no family.
std::optional<std::string> familyFolderName(std::int64_t family);

}  // namespace tiklotimekitd
