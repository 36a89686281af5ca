/*
 * Drives a complication store through its public calls and checks two outcomes: what observers
 * hear and which files are left in the collection's folder. The thread through the tests is the
 * sequence number: each change that takes effect uses the next one, it is kept on disk, and an
 * observer that joins with a number is told what came after it. Tests call `synchronize()` before
 * reading files a change has written, and `flush` before looking at what an observer heard.
 * Several tests drop the store, edit its files and open it again to see how it reads them back.
 */
#include "daemons/tiklotimekitd/YTKDComplicationStore.h"

#include <gtest/gtest.h>

#include "daemons/tiklotimekitd/test/TimeKitTestSupport.h"

namespace tiklotimekitd::testing {
namespace {

using platform::clockface::ComplicationSampleData;
using platform::clockface::ComplicationTemplate;

// Observer entries carry these numbers, as in "update:c0/0@0", while on disk family 0 is the
// folder ModularSmall.
constexpr std::int64_t kModularSmall = 0, kCircularSmall = 4;

// The text is all that tells two samples apart, so comparing with sample("two") shows which update
// won.
ComplicationTemplate sample(const char* text) { return ComplicationTemplate(common::Dictionary{{"text", text}}); }

// Flattens each callback into one string, so a single vector comparison checks kind, order and
// sequence number together. The template of an update is not recorded; tests read it back from the
// store instead.
class RecordingComplicationObserver final : public YTKDComplicationStoreSyncObserver {
public:
    std::vector<std::string> heard;  // "load:<n>@seq", "update:<client>/<family>@seq", "remove:<client>@seq", "suppressed@seq"
    SampleDataByClient lastLoad;

    void complicationStoreLoadFullCollectionWithLocalizableSampleTemplates(YTKDComplicationStore&, SampleDataByClient templates,
                                                                           SeqId seq) override {
        // The size has to be taken before the next line moves the map away.
        heard.push_back("load:" + std::to_string(templates.size()) + "@" + std::to_string(seq));
        lastLoad = std::move(templates);
    }
    void complicationStoreDidUpdateLocalizableSampleTemplate(YTKDComplicationStore&, ComplicationTemplate, std::string client,
                                                             std::int64_t family, SeqId seq) override {
        heard.push_back("update:" + client + "/" + std::to_string(family) + "@" + std::to_string(seq));
    }
    void complicationStoreDidRemoveComplicationForClientIdentifier(YTKDComplicationStore&, std::string client, SeqId seq) override {
        heard.push_back("remove:" + client + "@" + std::to_string(seq));
    }
    void complicationStoreDidSuppressNotificationForSeqId(YTKDComplicationStore&, SeqId seq) override {
        heard.push_back("suppressed@" + std::to_string(seq));
    }
};

class ComplicationStoreTest : public TimeKitFixture {
protected:
    std::filesystem::path host(const std::string& relative = "") const {
        auto base = common::fs::hostPath(std::string(platform::clockface::kHomeDirectory) + "/ComplicationCollectionStores/GlobalStores/faces");
        // Appending an empty path would add a trailing separator, so the folder itself is returned
        // as it is.
        return relative.empty() ? base : base / relative;
    }
    // The identifier is fixed and no device is given, so a test that resets its store and calls
    // this again reads the same files.
    std::shared_ptr<YTKDComplicationStore> open() {
        auto store = YTKDComplicationStore::initWithCollectionIdentifier("faces", std::nullopt);
        EXPECT_TRUE(store);
        return store;
    }
    // Waits until the store has run a callback handed to it now; the tests count on earlier
    // notifications having been delivered by then. It returns void because ASSERT_TRUE needs that,
    // and a failure leaves only this function, not the calling test.
    static void flush(YTKDComplicationStore& store) {
        platform::testkit::Future<void> done;
        store.flushForTesting([done] { done.set({}); });
        ASSERT_TRUE(done.get());
    }
    // What an observer joining with `seqId` hears.
    std::vector<std::string> joining(YTKDComplicationStore& store, std::optional<SeqId> seqId) {
        auto observer = std::make_shared<RecordingComplicationObserver>();
        store.addObserverWithSeqId(observer, seqId);
        // Flushing before the removal lets the replay arrive before `heard` is copied.
        flush(store);
        store.removeObserver(observer);
        return observer->heard;
    }
};

TEST_F(ComplicationStoreTest, AFreshStoreLoadsEmptyAndUpdatesReplayOnceWithTheirLatestNumber) {
    auto store = open();
    EXPECT_EQ(store->version(), 0.0f);
    // Zero is already the current number, so there is nothing to replay. Joining without a number
    // asks for the full collection instead, which is sent even when it is empty.
    EXPECT_TRUE(joining(*store, 0).empty());
    EXPECT_EQ(joining(*store, std::nullopt), std::vector<std::string>{"load:0@0"});

    store->updateLocalizableSampleDataTemplate(sample("one"), "com.example.provider", kModularSmall);
    store->updateLocalizableSampleDataTemplate(sample("two"), "com.example.provider", kModularSmall);
    store->synchronize();
    EXPECT_EQ(readText(host("sequence-id.string")), "2");
    EXPECT_EQ(readText(host("Complications/com.example.provider/ModularSmall/sample-template-sequence-id.string")), "2");
    // The second update took number 2 and replaced the first, so joining at 0 replays one entry at
    // 2, not one at 1 and another at 2.
    EXPECT_EQ(joining(*store, 0), std::vector<std::string>{"update:com.example.provider/0@2"});
    EXPECT_EQ(store->sampleTemplateForClientIdentifier("com.example.provider", kModularSmall), sample("two"));

    // Reopened, it reads the manifest and the template files back.
    store.reset();
    auto reopened = open();
    EXPECT_EQ(reopened->clients(), std::vector<std::string>{"com.example.provider"});
    EXPECT_EQ(reopened->sampleTemplateForClientIdentifier("com.example.provider", kModularSmall), sample("two"));
}

TEST_F(ComplicationStoreTest, RemovalsAreJournalledUntilTheSyncObserverTakesThemIn) {
    auto store = open();
    store->removeComplicationForClientIdentifier("com.example.absent");
    store->synchronize();
    EXPECT_FALSE(std::filesystem::exists(host("sequence-id.string")));  // nothing to remove: no change

    store->updateLocalizableSampleDataTemplate(sample("a"), "com.example.provider", kModularSmall);  // 1
    store->removeComplicationForClientIdentifier("com.example.provider");                          // 2
    store->synchronize();
    EXPECT_FALSE(std::filesystem::exists(host("Complications/com.example.provider")));
    EXPECT_NE(readText(host("deleted.plist")).find("com.example.provider"), std::string::npos);
    // An ordinary observer that is behind a removal gets the whole collection again, here empty,
    // and not the removal itself. The sync observer below, joining at the same number, hears the
    // removal by name.
    EXPECT_EQ(joining(*store, 1), std::vector<std::string>{"load:0@2"});  // before the last removal

    auto sync = std::make_shared<RecordingComplicationObserver>();
    store->setSyncObserver(sync, 1);
    flush(*store);
    EXPECT_EQ(sync->heard, std::vector<std::string>{"remove:com.example.provider@2"});
    // The journal keeps what the sync observer has not confirmed: it is cleared through the
    // number it registers with.
    EXPECT_NE(readText(host("deleted.plist")).find("com.example.provider"), std::string::npos);
    // The file is read next without a flush, so the journal must be rewritten by the time this
    // call returns.
    store->setSyncObserver(sync, 2);
    EXPECT_EQ(readText(host("deleted.plist")).find("com.example.provider"), std::string::npos);
    // The client is already gone, so this uses no number. The update after it takes 3, and the
    // sync observer learns only that number.
    store->withoutNotifyingSyncObserverRemoveComplicationForClientIdentifier("com.example.provider");
    store->withoutNotifyingUpdateLocalizableSampleDataTemplate(sample("b"), "com.example.other", kCircularSmall);
    flush(*store);
    EXPECT_EQ(sync->heard.back(), "suppressed@3");
}

TEST_F(ComplicationStoreTest, PlaybackSortsAcrossTheWrap) {
    auto store = open();
    // Neither this order of creation nor the alphabet matches the expected playback, so only
    // sorting by sequence number can pass.
    const char* clients[] = {"c2", "c0", "cmax", "c1"};
    for (const char* client : clients) store->updateLocalizableSampleDataTemplate(sample(client), client, kModularSmall);
    store->synchronize();
    store.reset();
    const std::pair<const char*, const char*> numbers[] = {{"c2", "2"}, {"c0", "0"}, {"cmax", "4294967295"}, {"c1", "1"}};
    for (const auto& [client, number] : numbers)
        writeText(host(std::string("Complications/") + client + "/ModularSmall/sample-template-sequence-id.string"), number);
    // The store's current number must agree with its newest template, c2 at 2.
    writeText(host("sequence-id.string"), "2");
    auto reopened = open();
    auto sync = std::make_shared<RecordingComplicationObserver>();
    // Numbers wrap from 4294967295 to 0, so order is the distance from the observer's number: cmax
    // is 1 step ahead, c0 2, c1 3 and c2 4. A plain comparison would put cmax last, or take 0, 1
    // and 2 for old changes.
    reopened->setSyncObserver(sync, 4294967294u);
    flush(*reopened);
    EXPECT_EQ(sync->heard, (std::vector<std::string>{"update:cmax/0@4294967295", "update:c0/0@0", "update:c1/0@1", "update:c2/0@2"}));
}

TEST_F(ComplicationStoreTest, ACorruptTemplateIsDroppedAndNamesMustBeOneFolder) {
    auto store = open();
    store->updateLocalizableSampleDataTemplate(sample("a"), "com.example.provider", kModularSmall);
    store->synchronize();
    store.reset();
    writeText(host("Complications/com.example.provider/ModularSmall/sample-template"), "not an archive");
    auto reopened = open();
    // Unreadable data counts as no template, and the file is deleted as well.
    EXPECT_EQ(reopened->sampleTemplateForClientIdentifier("com.example.provider", kModularSmall), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(host("Complications/com.example.provider/ModularSmall/sample-template")));

    writeText(common::fs::hostPath(std::string(platform::clockface::kHomeDirectory) + "/x/keep"), "keep");
    // None of these is a single folder name: two contain "..", one has a separator and one is
    // empty. Both the update and the removal must ignore them.
    for (const char* client : {"../../x", "..", "a/b", ""}) {
        reopened->updateLocalizableSampleDataTemplate(sample("bad"), client, kModularSmall);
        reopened->removeComplicationForClientIdentifier(client);
    }
    reopened->updateLocalizableSampleDataTemplate(sample("bad"), "com.example.provider", 5);  // no such family
    reopened->synchronize();
    EXPECT_EQ(readText(common::fs::hostPath(std::string(platform::clockface::kHomeDirectory) + "/x/keep")), "keep");
    // Only the first update counted: dropping the corrupt template and refusing the names and the
    // family used no number.
    EXPECT_EQ(readText(host("sequence-id.string")), "1");
}

TEST_F(ComplicationStoreTest, WholeSampleDataReplacesTheEntryUnderOneNumber) {
    auto store = open();
    store->updateLocalizableSampleDataTemplate(sample("old"), "com.example.provider", kModularSmall);
    ComplicationSampleData data({kModularSmall, kCircularSmall});
    data.setTemplate(sample("new small"), kModularSmall);
    data.setTemplate(sample("new circular"), kCircularSmall);
    store->withoutNotifyingSyncObserverSetComplicationSampleData(data, std::nullopt);  // ignored
    auto observer = std::make_shared<RecordingComplicationObserver>();
    // Joining at 1, the current number, replays nothing, so whatever is heard comes from the next
    // call.
    store->addObserverWithSeqId(observer, 1);
    store->withoutNotifyingSyncObserverSetComplicationSampleData(data, std::string("com.example.provider"));
    flush(*store);
    // Both families carry number 2 because the whole entry is one change. Only the sync observer
    // is passed over; an ordinary observer still hears an update for each family.
    EXPECT_EQ(observer->heard, (std::vector<std::string>{"update:com.example.provider/0@2", "update:com.example.provider/4@2"}));
    EXPECT_EQ(store->sampleTemplateForClientIdentifier("com.example.provider", kModularSmall), sample("new small"));
    auto whole = store->complicationSampleDataForClientID("com.example.provider");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->supportedFamilies().size(), 2u);
}

}  // namespace
}  // namespace tiklotimekitd::testing
