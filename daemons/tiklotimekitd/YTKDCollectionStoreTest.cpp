/*
 * Drives collection stores through their public calls and checks two results: the files a store
 * leaves on disk and what recording observers heard. Changes are queued, so a test waits before it
 * looks, with synchronize for files and flush for observers. Expected numbers come from counting:
 * a new store starts at 0 and each counted step adds one. Sequence order and the manifest are also
 * tested directly, without a store.
 */
#include "daemons/tiklotimekitd/YTKDCollectionStore.h"

#include <gtest/gtest.h>

#include "daemons/tiklotimekitd/test/TimeKitTestSupport.h"

namespace tiklotimekitd::testing {
namespace {

using platform::clockface::Face;

class CollectionStoreTest : public TimeKitFixture {
protected:
    std::shared_ptr<YTKDCollectionStore> open(const std::string& identifier = "LibraryFaces") {
        auto store = YTKDCollectionStore::initWithCollectionIdentifier(identifier, std::nullopt);
        EXPECT_TRUE(store);
        return store;
    }
    // Marks setup complete, without which a reopened store starts empty. This does not advance the
    // counter, so the first change a test makes is number 1.
    std::shared_ptr<YTKDCollectionStore> openCompleted() {
        auto store = open();
        store->markInitialSetupComplete();
        store->synchronize();
        return store;
    }
    SeqId seqOnDisk() { return parseSequenceText(readText(storeHost() / "sequence-id.string")); }
};

TEST(SequenceOrderTest, SerialArithmeticAndItsSortAcrossTheWrap) {
    struct Case {
        SeqId a, b;
        bool older;
    };
    // Order goes by distance, not size: 4294967295 is older than 0, which is one step ahead across
    // the wrap, and 4294967294 is older than 2, four steps ahead. A lead of 2147483647 already
    // counts as behind, so 0 is not older than 2147483647, yet the reverse pair is.
    const Case cases[] = {{5, 6, true}, {6, 5, false}, {4294967295u, 0, true}, {0, 2147483647u, false},
                          {2147483647u, 0, true}, {7, 7, false}, {4294967294u, 2, true}};
    for (const Case& c : cases) EXPECT_EQ(isOlder(c.a, c.b), c.older) << c.a << " vs " << c.b;
    struct Parse {
        const char* text;
        SeqId value;
    };
    // Leading spaces and a plus sign are accepted and trailing text is ignored. Text without
    // digits gives 0, as does 4294967296, one past the range; -1 comes out as 4294967295.
    const Parse texts[] = {{"17", 17}, {"  42xyz", 42}, {"+9", 9}, {"", 0}, {"none", 0}, {"4294967296", 0},
                           {"2147483648", 2147483648u}, {"-1", 4294967295u}};
    for (const Parse& p : texts) EXPECT_EQ(parseSequenceText(p.text), p.value) << p.text;
    // Counted from 4294967294, the distances are 1 for 4294967295, 2 for 0, 3 for 1 and 4 for 2,
    // which is the expected order.
    std::vector<SeqId> pending{2, 0, 4294967295u, 1};
    sortAfter(pending, 4294967294u);
    EXPECT_EQ(pending, (std::vector<SeqId>{4294967295u, 0, 1, 2}));
}

TEST_F(CollectionStoreTest, RestartKeepsTheCounterAndReadsBrokenFilesAsDefaults) {
    struct Case {
        const char* what;
        const char* sequence;
        SeqId next;
    };
    const Case cases[] = {{"an ordinary counter", "17", 18}, {"the last value before the wrap", "4294967295", 0},
                          {"a counter past 2^31", "3000000000", 3000000001u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this marker, opening would start the store afresh and the planted counter would
        // be lost.
        writeText(storeHost() / "setup-complete", "");
        writeText(storeHost() / "sequence-id.string", c.sequence);
        auto store = open();
        store->setSelectedUUID(common::Uuid::random());
        store->synchronize();
        EXPECT_EQ(readText(storeHost() / "sequence-id.string"), sequenceText(c.next));
    }

    // Three kinds of damage: a journal key that is no UUID, a manifest entry without uuid and a
    // selection that is no UUID. The store must still open and treat each as empty.
    writeText(storeHost() / "deleted.plist", "<plist version=\"1.0\"><dict><key>not-a-uuid</key><integer>3</integer></dict></plist>");
    writeText(storeHost() / "manifest.plist", "<plist version=\"1.0\"><array><dict><key>style</key><integer>1</integer></dict></array></plist>");
    writeText(storeHost() / "selected-uuid.string", "garbage");
    auto store = open();
    auto observer = std::make_shared<RecordingObserver>();
    // The counter still stands at 3000000001 from the last case. That is more than half the range
    // ahead of 0 and so counts as behind it, which keeps the selection made in the loop out of
    // this replay.
    store->setSyncObserver(observer, 0);
    flush(*store);
    // No journal to replay, no faces, no selection.
    EXPECT_TRUE(observer->heard.empty());
    EXPECT_TRUE(store->orderedUUIDs().empty());
    EXPECT_EQ(store->selectedUUID(), std::nullopt);
    EXPECT_EQ(readText(storeHost() / "selected-uuid.string"), "garbage");  // stays until the next selection
    store->addFace(faceOfStyle(1), common::Uuid::random());
    store->synchronize();
    EXPECT_NE(readText(storeHost() / "manifest.plist").find("<key>uuid</key>"), std::string::npos);
}

// Contents survive a restart only once setup is complete: here the added face, the counter and the
// manifest file are gone after reopening.
TEST_F(CollectionStoreTest, AStoreWhoseSetupNeverCompletedStartsEmpty) {
    auto first = open();
    first->addFace(faceOfStyle(1), common::Uuid::random());
    first->synchronize();
    first.reset();
    auto again = open();
    EXPECT_TRUE(again->orderedUUIDs().empty());
    EXPECT_EQ(seqOnDisk(), 0u);
    EXPECT_FALSE(std::filesystem::exists(storeHost() / "manifest.plist"));
    EXPECT_FALSE(again->isInitialSetupComplete());
    EXPECT_TRUE(again->isBuildVersionOutdated());
    EXPECT_EQ(again->version(), 0.0f);
    again->setVersion(2);
    again->setBuildVersion("20A100");
    again->synchronize();
    EXPECT_EQ(readText(storeHost() / "version.string"), "2.000000");
    EXPECT_FALSE(again->isBuildVersionOutdated());
}

// The identifier becomes a folder name, so it must be exactly one path component: parent and
// current folder, nested paths and the empty string give a null store.
TEST_F(CollectionStoreTest, IdentifiersThatCannotNameOneFolderGetNoStore) {
    // Opening a store with unfinished setup clears what its folder held, so a file further up
    // shows that none of these identifiers reached outside.
    writeText(common::fs::hostPath(std::string(platform::clockface::kHomeDirectory) + "/keep.txt"), "keep");
    for (const char* identifier : {"..", ".", "a/b", "", "../../x"})
        EXPECT_EQ(YTKDCollectionStore::initWithCollectionIdentifier(identifier, std::nullopt), nullptr) << identifier;
    EXPECT_EQ(readText(common::fs::hostPath(std::string(platform::clockface::kHomeDirectory) + "/keep.txt")), "keep");
}

TEST_F(CollectionStoreTest, ObserversCatchUpByFullLoadOrReplay) {
    auto store = openCompleted();
    common::Uuid a = common::Uuid::random(), b = common::Uuid::random();
    store->addFace(faceOfStyle(1), a);                       // 1
    store->addFace(faceOfStyle(2), b);                       // 2
    store->removeFaceForUUID(b);                             // 3: the last removal
    store->setSelectedUUID(a);                               // 4
    store->updateFaceForUUIDWithConfiguration(a, faceOfStyle(1).configuration());  // 5
    store->synchronize();

    struct Case {
        const char* what;
        std::optional<SeqId> from;
        std::vector<std::string> heard;
    };
    // The counter is at 5. From 2 the removal at 3 was missed, which forces a load; from 3 it was
    // not, so the selection at 4 and the configuration at 5 are replayed.
    const Case cases[] = {
        {"no sequence identifier", std::nullopt, {"load"}},
        {"the current one", 5, {}},
        {"older than the last removal", 2, {"load"}},
        {"after the last removal", 3, {"select", "configure"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto observer = std::make_shared<RecordingObserver>();
        store->addObserverWithSeqId(observer, c.from);
        flush(*store);
        EXPECT_EQ(observer->kinds(), c.heard);
        if (!c.from) {
            ASSERT_EQ(observer->heard.size(), 1u);
            EXPECT_EQ(observer->heard[0].uuids, std::vector<common::Uuid>{a});
            EXPECT_EQ(observer->heard[0].seqId, 5u);
            EXPECT_EQ(observer->heard[0].faces.count(a), 1u);
        }
        store->removeObserver(observer);
    }
}

// A selection, an add, a reorder and a removal, made at 11 to 14, must come back in that order
// although they are gathered from separate files and the journal.
TEST_F(CollectionStoreTest, TheSyncObserverReplaysEveryKindInSequenceOrderAndClearsTheJournal) {
    auto store = openCompleted();
    common::Uuid y = common::Uuid::random(), x = common::Uuid::random();
    store->addFace(faceOfStyle(1), y);
    for (int i = 0; i < 9; ++i) store->addFace(faceOfStyle(2), common::Uuid::random());  // now at 10
    store->setSelectedUUID(y);                         // 11
    store->addFace(faceOfStyle(1), x);                 // 12
    // Names x alone; the other faces stay in the manifest and follow it.
    store->setOrderedUUIDs({x});                       // 13
    store->removeFaceForUUID(y);                       // 14
    store->synchronize();
    ASSERT_EQ(seqOnDisk(), 14u);

    auto sync = std::make_shared<RecordingObserver>();
    store->setSyncObserver(sync, 10);
    flush(*store);
    ASSERT_EQ(sync->kinds(), (std::vector<std::string>{"select", "add", "order", "remove"}));
    EXPECT_EQ(sync->heard[0].seqId, 11u);
    EXPECT_EQ(sync->heard[1].uuid, x);
    EXPECT_EQ(sync->heard[2].seqId, 13u);
    EXPECT_EQ(sync->heard[3].uuid, y);
    EXPECT_EQ(sync->heard[3].style, -1);
    // Registering clears the journal through the given number only.
    EXPECT_NE(readText(storeHost() / "deleted.plist").find(y.string()), std::string::npos);
    // The first registration cleared the journal through 10, so the removal of y at 14 stayed. Now
    // 14 is the current number: nothing is replayed, and the entry goes.
    store->setSyncObserver(sync, 14);
    EXPECT_EQ(readText(storeHost() / "deleted.plist").find(y.string()), std::string::npos);
}

// Both observers follow the same three changes, but for the first two the sync observer hears only
// the numbers 1 and 2.
TEST_F(CollectionStoreTest, ChangesFromThePhoneOnlyTellTheSyncObserverTheirNumber) {
    auto store = openCompleted();
    auto sync = std::make_shared<RecordingObserver>();
    auto plain = std::make_shared<RecordingObserver>();
    store->setSyncObserver(sync, 0);
    store->addObserver(plain);
    common::Uuid uuid = common::Uuid::random();
    store->withoutNotifyingSyncObserverAddFace(faceOfStyle(1), uuid);
    store->withoutNotifyingSyncObserverRemoveFaceForUUID(uuid);
    store->addFace(faceOfStyle(2), common::Uuid::random());
    flush(*store);
    EXPECT_EQ(sync->kinds(), (std::vector<std::string>{"suppressed", "suppressed", "add"}));
    EXPECT_EQ(sync->heard[1].seqId, 2u);
    EXPECT_EQ(plain->kinds(), (std::vector<std::string>{"add", "remove", "add"}));
}

TEST_F(CollectionStoreTest, ResourceDirectoriesAreCopiedInAndOldOnesGoOnlyAfterEveryAcknowledgement) {
    auto store = openCompleted();
    auto observer = std::make_shared<RecordingObserver>();
    store->addObserver(observer);
    const std::string outside = "/private/var/mobile/tmp/photos";
    writeText(common::fs::hostPath(outside + "/image.jpg"), "jpeg");
    Face face = faceOfStyle(22);
    face.setResourceDirectory(outside);
    common::Uuid uuid = common::Uuid::random();
    store->addFace(face, uuid);
    flush(*store);
    ASSERT_EQ(observer->kinds(), std::vector<std::string>{"add"});
    auto installed = observer->heard[0].directory;
    ASSERT_TRUE(installed);
    const std::string resources = std::string(platform::clockface::kHomeDirectory) + "/CollectionStores/GlobalStores/LibraryFaces/Resources/";
    // The reported path is the store's own copy, in a folder named by a UUID under Resources, not
    // the path passed in.
    EXPECT_EQ(installed->rfind(resources, 0), 0u) << *installed;
    EXPECT_TRUE(common::Uuid::parse(installed->substr(resources.size())));
    EXPECT_EQ(readText(common::fs::hostPath(*installed + "/image.jpg")), "jpeg");
    EXPECT_TRUE(std::filesystem::exists(common::fs::hostPath(outside + "/image.jpg")));  // copied, not moved
    EXPECT_EQ(std::filesystem::read_symlink(storeHost() / "Faces" / uuid.string() / "Resources").string(), *installed);

    // From here the observer keeps its acknowledge blocks. The link goes with the change itself,
    // but the directory stays while an observer may still be reading it.
    observer->holdAcknowledgements = true;
    store->updateFaceForUUIDWithResourceDirectory(uuid, std::nullopt);
    flush(*store);
    // symlink_status looks at the link itself; plain exists would follow it and report a dangling
    // link as missing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(storeHost() / "Faces" / uuid.string() / "Resources")));
    EXPECT_TRUE(std::filesystem::exists(common::fs::hostPath(*installed)));
    observer->acknowledgeAll();
    // The acknowledgement only posts work to the store's queue, and the deletion runs there, so
    // the test waits before looking.
    store->synchronize();
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath(*installed)));
}

// A refused removal is no change: the face remains and the counter stays at 1. The sync observer
// hears an add even from a call that otherwise gives it just a number.
TEST_F(CollectionStoreTest, TheLastFaceStaysWhenTheStoreRefusesToDeleteIt) {
    auto store = openCompleted();
    common::Uuid only = common::Uuid::random();
    store->addFace(faceOfStyle(1), only);
    store->setRefusesToDeleteLastFace(true);
    auto sync = std::make_shared<RecordingObserver>();
    // 1 is the current number, so the add heard below does not come from a replay.
    store->setSyncObserver(sync, 1);
    store->withoutNotifyingSyncObserverRemoveFaceForUUID(only);
    flush(*store);
    EXPECT_EQ(sync->kinds(), std::vector<std::string>{"add"});  // the phone hears the face stays
    EXPECT_EQ(store->orderedUUIDs(), std::vector<common::Uuid>{only});
    EXPECT_EQ(seqOnDisk(), 1u);
}

TEST_F(CollectionStoreTest, ResetAdvancesOncePerStepEmptiesTheJournalAndLoadsEveryObserver) {
    auto store = openCompleted();
    common::Uuid old = common::Uuid::random();
    store->addFace(faceOfStyle(1), old);
    store->removeFaceForUUID(old);  // 2, journal holds it
    auto observer = std::make_shared<RecordingObserver>();
    store->addObserver(observer);
    common::Uuid a = common::Uuid::random(), b = common::Uuid::random();
    FacesByUUID faces{{a, faceOfStyle(1)}, {b, faceOfStyle(2)}};
    // The map hands out faces in UUID order, so the opposite order is requested whichever UUID is
    // smaller. Otherwise the reorder step would drop out on some runs and the count below would
    // vary.
    bool aFirst = a < b;
    store->withoutNotifyingSyncObserverResetWithFaces(faces, aFirst ? std::vector<common::Uuid>{b, a} : std::vector<common::Uuid>{a, b}, a);
    flush(*store);
    // The reset, two adds, a reorder (against the adding order) and the selection.
    EXPECT_EQ(seqOnDisk(), 2u + 5u);
    EXPECT_EQ(observer->kinds(), std::vector<std::string>{"load"});
    EXPECT_EQ(readText(storeHost() / "deleted.plist").find(old.string()), std::string::npos);
    EXPECT_EQ(store->faceForUUID(old), std::nullopt);
    store->swapInTheseFaces({});
    flush(*store);
    platform::testkit::Future<void> reset;
    store->flushWithObserverCallback([reset] { reset.set({}); });
    ASSERT_TRUE(reset.get());
    EXPECT_TRUE(store->orderedUUIDs().empty());
    EXPECT_EQ(store->selectedUUID(), std::nullopt);
}

// In this mode no deleted.plist is written, but the number of the last removal still is.
// Registering from 1 replays the removal at 2 out of memory; the add at 1 is not newer than 1 and
// stays out.
TEST_F(CollectionStoreTest, InStoreDemoModeTheJournalIsKeptInMemoryOnly) {
    platform::clockface::setDeviceFactsForTesting({.device = {"Tiklo1,1"}, .buildVersion = "20A100", .storeDemoMode = true});
    auto store = openCompleted();
    common::Uuid uuid = common::Uuid::random();
    store->addFace(faceOfStyle(1), uuid);
    store->removeFaceForUUID(uuid);
    store->synchronize();
    EXPECT_EQ(readText(storeHost() / "last-delete-sequence-id.string"), "2");
    EXPECT_FALSE(std::filesystem::exists(storeHost() / "deleted.plist"));
    auto sync = std::make_shared<RecordingObserver>();
    store->setSyncObserver(sync, 1);
    flush(*store);
    EXPECT_EQ(sync->kinds(), std::vector<std::string>{"remove"});
}

TEST_F(CollectionStoreTest, ValidationHashFollowsFacesOrderSelectionAndTombstonesNotResources) {
    auto store = openCompleted();
    auto hashOf = [&](YTKDCollectionStore& s) {
        platform::testkit::Future<std::string> hash;
        s.flushAndComputeValidationHashWithObserverCallback([hash](std::string h) { hash.set(std::move(h)); });
        auto got = hash.get();
        return got ? *got : std::string();
    };
    // Fixed result for a store without faces or selection; it fails if the way of hashing changes.
    EXPECT_EQ(hashOf(*store), "a4d2f177eb466a7d08f8f2b340b77129");

    common::Uuid a = common::Uuid::random(), b = common::Uuid::random();
    // One face holds complication 3 inside a complication 0, the other holds it directly. Both
    // must hash alike, so the wrapper is looked through.
    Face withTombstone = faceOfStyle(1);
    platform::clockface::Complication held{3, {}, nullptr};
    withTombstone.setComplication({0, {}, std::make_shared<const platform::clockface::Complication>(held)}, "top");
    Face plain = faceOfStyle(1);
    plain.setComplication(held, "top");
    store->addFace(withTombstone, a);
    store->addFace(faceOfStyle(2), b);
    store->setSelectedUUID(a);
    std::string first = hashOf(*store);
    store->setOrderedUUIDs({b, a});
    EXPECT_NE(hashOf(*store), first);
    // With the first order restored the hash returns to its old value, although the counter has
    // moved on by two, so the counter is not part of it.
    store->setOrderedUUIDs({a, b});
    EXPECT_EQ(hashOf(*store), first);
    writeText(common::fs::hostPath("/private/var/mobile/tmp/r/x"), "x");
    store->updateFaceForUUIDWithResourceDirectory(a, "/private/var/mobile/tmp/r");
    EXPECT_EQ(hashOf(*store), first);

    // A different identifier and the unwrapped face, with the same order and selection: neither
    // difference may show in the hash.
    auto other = YTKDCollectionStore::initWithCollectionIdentifier("Other", std::nullopt);
    other->addFace(plain, a);
    other->addFace(faceOfStyle(2), b);
    other->setSelectedUUID(a);
    EXPECT_EQ(hashOf(*other), first);
    // A face that does not load still counts.
    std::filesystem::remove(storeHost("Other") / "Faces" / b.string() / "face.json");
    auto reopened = (other.reset(), YTKDCollectionStore::initWithCollectionIdentifier("Other", std::nullopt));
    EXPECT_NE(hashOf(*reopened), first);
}

// The manifest's calls return whether anything changed. A second add of the same UUID does not,
// and keeps style 3 instead of taking 4.
TEST_F(CollectionStoreTest, ManifestOrderRulesAndFileForms) {
    common::Uuid a = common::Uuid::random(), b = common::Uuid::random(), c = common::Uuid::random(), x = common::Uuid::random();
    YTKDCollectionManifest manifest;
    EXPECT_TRUE(manifest.addUUID(a, 3));
    EXPECT_FALSE(manifest.addUUID(a, 4));
    EXPECT_EQ(manifest.faceStyleForUUID(a), 3);
    manifest.addUUID(b, 1);
    manifest.addUUID(c, 1);
    EXPECT_FALSE(manifest.removeUUID(x));
    // Listed faces move to the front in the given order and the rest follow: a, b, c with {c, a}
    // becomes c, a, b. The list {c} then changes nothing, since c already leads.
    EXPECT_TRUE(manifest.updateOrderWithUUIDs({c, a}));
    EXPECT_EQ(manifest.orderedUUIDs(), (std::vector<common::Uuid>{c, a, b}));
    EXPECT_FALSE(manifest.updateOrderWithUUIDs({c, a, b}));
    EXPECT_FALSE(manifest.updateOrderWithUUIDs({c}));
    // An unknown UUID in the order is added, here at the front, with style -1, which is left out
    // of the file form.
    EXPECT_TRUE(manifest.updateOrderWithUUIDs({x}));
    EXPECT_EQ(manifest.faceStyleForUUID(x), -1);
    EXPECT_FALSE(manifest.plistValue().array()->front().contains("style"));

    struct Case {
        const char* what;
        std::string file;
        bool readable;
        std::size_t entries;
    };
    std::string A = a.string();
    // One bad entry makes the whole file unreadable, not just that entry. A repeated UUID is kept
    // as two entries, and a file that holds no array reads as an empty manifest.
    const Case cases[] = {
        {"an entry without uuid", "[{\"uuid\": \"" + A + "\"}, {\"style\": 1}]", false, 0},
        {"a style that is text", "[{\"uuid\": \"" + A + "\", \"style\": \"1\"}]", false, 0},
        {"a uuid that is no UUID", "[{\"uuid\": \"nope\"}]", false, 0},
        {"twice the same UUID", "[{\"uuid\": \"" + A + "\", \"style\": 1}, {\"uuid\": \"" + A + "\"}]", true, 2},
        {"no array", "{\"uuid\": 1}", true, 0},
    };
    auto folder = common::fs::Directory::open(root_.path() / "manifests", common::fs::Directory::Create::Yes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(folder->writeFileAtomically("manifest.plist", *common::plist::writeXml(*common::plist::readJson(c.file))));
        auto read = YTKDCollectionManifest::initWithContentsOfFile(*folder, "manifest.plist");
        ASSERT_EQ(read.has_value(), c.readable);
        if (read) {
            EXPECT_EQ(read->orderedUUIDs().size(), c.entries);
        }
    }
    // A file that is not there is no failure, unlike one with a bad entry.
    EXPECT_TRUE(YTKDCollectionManifest::initWithContentsOfFile(*folder, "missing.plist"));
}

TEST_F(CollectionStoreTest, EnumerationPutsTheLibraryFirstAndCleanUpFollowsTheDevices) {
    common::Uuid kept = common::Uuid::random(), gone = common::Uuid::random();
    for (const auto& [identifier, device] : std::vector<std::pair<std::string, std::optional<common::Uuid>>>{
             {"AddableFaces", std::nullopt}, {"LibraryFaces", std::nullopt}, {"Zeta", kept}, {"LibraryFaces", kept}, {"LibraryFaces", gone}})
        ASSERT_TRUE(YTKDCollectionStore::initWithCollectionIdentifier(identifier, device));
    std::filesystem::create_directories(storeHost("X", std::nullopt).parent_path().parent_path() / "PerDeviceStores" / "not-a-uuid");
    std::vector<std::string> seen;
    YTKDCollectionStore::enumerateStoreIdentifiersWithBlock([&](const std::string& identifier, const std::optional<common::Uuid>& device) {
        seen.push_back(identifier + "@" + (device ? device->string() : "global"));
    });
    ASSERT_EQ(seen.size(), 5u);
    // LibraryFaces comes first although AddableFaces sorts before it, and global stores come
    // before those of devices.
    EXPECT_EQ(seen[0], "LibraryFaces@global");
    EXPECT_EQ(seen[1], "AddableFaces@global");
    // The UUIDs are random, so the order of the two devices is not fixed. Only the order within
    // the kept device is checked, where LibraryFaces comes right before Zeta.
    for (std::size_t i = 2; i < seen.size(); ++i)
        if (seen[i].rfind("Zeta", 0) == 0) {
            EXPECT_EQ(seen[i - 1], "LibraryFaces@" + kept.string());
        }

    // Only `kept` is named as current, so the store of `gone` is deleted. The global LibraryFaces
    // store goes too, as it belongs to no listed device.
    YTKDCollectionStore::cleanupOrphanedStoresWithCurrentDeviceUUIDs({kept});
    EXPECT_FALSE(std::filesystem::exists(storeHost("LibraryFaces", gone)));
    EXPECT_TRUE(std::filesystem::exists(storeHost("LibraryFaces", kept)));
    EXPECT_FALSE(std::filesystem::exists(storeHost("LibraryFaces")));
}

}  // namespace
}  // namespace tiklotimekitd::testing
