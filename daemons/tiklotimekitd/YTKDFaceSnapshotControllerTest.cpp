// The face snapshot controller with the real stores and coordinator in a device root, started
// as the snapshot testing tool (no start delay): what goes stale, what is rendered and stored
// and told, the blank-complication list, update-all's order and cleaning, unreadable
// archives, and library snapshots. The controller posts on the main queue, so waits here run
// the main loop.

#include "daemons/tiklotimekitd/YTKDFaceSnapshotController.h"

#include <gtest/gtest.h>

#include "common/archive/ArchivedDictionary.h"
#include "common/archive/ArchivedString.h"
#include "common/archive/KeyedArchive.h"
#include "common/log/Capture.h"
#include "common/prefs/Preferences.h"
#include "daemons/tiklotimekitd/test/TimeKitTestSupport.h"
#include "platform/clockface/SnapshotImageCache.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ipc/Transaction.h"
#include "platform/testkit/Watched.h"

namespace tiklotimekitd::testing {
namespace {

namespace clockface = platform::clockface;
using clockface::FaceSnapshotter;

// Collects the told keys in the order they arrive. The controller tells observers on their own
// queue while the test reads on its thread, so the list sits in a Watched and is read as a
// snapshot. The controller takes observers as weak pointers, so the test must keep the recorder
// alive itself.
class KeyRecorder final : public YTKDFaceSnapshotControllerObserver {
public:
    platform::testkit::Watched<std::vector<std::string>> keys;
    void faceSnapshotChangedForKey(const std::string& key) override {
        keys.update([&](std::vector<std::string>& all) { all.push_back(key); });
    }
};

// Runs the main loop until `holds` is true.
template <class P>
bool runMainUntil(P holds, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    // The condition is tested before the deadline, so one that already holds returns without
    // running the loop. A timeout only returns false, so callers have to assert on the result. The
    // condition runs on the calling thread between slices of 5 ms.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        platform::RunLoop::main().runFor(std::chrono::milliseconds(5));
    }
    return true;
}

class FaceSnapshotControllerTest : public TimeKitFixture {
protected:
    void SetUp() override {
        TimeKitFixture::SetUp();
        // Has to be set before a controller is created: without the testing tool setting, requests
        // are held for the first 15 seconds, which would use up most of a 20-second wait.
        ASSERT_TRUE(facePrefs().setValue("DebugSnapshotTestingTool", true));
        // The process runs the tests themselves, so the clean-exit action does nothing until
        // TearDown puts the default back with nullptr.
        platform::ipc::setCleanExitActionForTesting([] {});
        // Checked out before any controller exists, so a test can fill the library first and have
        // its faces reach the controller through the load at registration.
        store_ = checkoutLibraryStore(device_);
        ASSERT_TRUE(store_);
    }
    void TearDown() override {
        // Lets running rounds end before the controller is released and the exit action is
        // restored. The pointer is null when a test never got as far as start().
        if (controller_) settle();
        controller_.reset();
        platform::ipc::setCleanExitActionForTesting(nullptr);
    }
    static common::prefs::Preferences facePrefs() { return *common::prefs::Preferences::forDomain(clockface::kFacePreferencesDomain); }
    static common::prefs::Preferences daemonPrefs() { return *common::prefs::Preferences::forDomain(clockface::kDaemonPreferencesDomain); }

    void start() {
        controller_ = YTKDFaceSnapshotController::create();
        controller_->addObserver(recorder_);
        settle();
    }
    // Everything queued on the controller so far has run, and its rounds are over.
    void settle() {
        // A plain bool is enough, because the block runs on the main queue, which this thread
        // itself runs inside runMainUntil. In the second wait below, a dirty flag that was never
        // written counts as not dirty.
        bool done = false;
        controller_->performAfterCompletingCurrentlyPendingSnapshots([&done] { done = true; });
        ASSERT_TRUE(runMainUntil([&] { return done; }));
        // A round that started meanwhile ends with the dirty flag back to NO.
        ASSERT_TRUE(runMainUntil([] { return daemonPrefs().copyValue(kFaceSnapshotsAreDirtyKey) != common::Value(true); }));
    }
    // The count is a total since the fixture was made, not since the last call, so a test passes 3
    // and later 6 for two batches of three. More keys than asked for also satisfy it; only an
    // exact comparison of keys() after settle() shows extras.
    bool told(std::size_t count) {
        return runMainUntil([&] { return recorder_->keys.snapshot().size() >= count; });
    }
    std::vector<std::string> keys() const { return recorder_->keys.snapshot(); }
    static std::vector<std::string> cachedKeys() {
        auto keys = clockface::SnapshotImageCache::shared().allKeys();
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    static std::filesystem::path cacheFile(const std::string& name) {
        return common::fs::hostPath(std::string(clockface::kCacheDirectory) + "/" + name);
    }
    // A missing file, an unreadable property list and an archive that doesn't decode all give an
    // empty map, so a test that expects an entry fails in each of these cases.
    static std::map<std::string, clockface::SnapshotContext> storedContexts() {
        auto bytes = common::fs::readFile(cacheFile("SnapshotContexts.archive"));
        auto archive = bytes ? common::plist::read(*bytes) : common::Result<common::Value>(common::fail(bytes.error()));
        auto contexts = archive ? clockface::unarchiveSnapshotContexts(*archive) : common::Result<std::map<std::string, clockface::SnapshotContext>>({});
        return contexts ? *contexts : std::map<std::string, clockface::SnapshotContext>{};
    }

    const common::Uuid device_ = common::Uuid::random();
    std::shared_ptr<YTKDCollectionStore> store_;
    std::shared_ptr<KeyRecorder> recorder_ = std::make_shared<KeyRecorder>();
    std::shared_ptr<YTKDFaceSnapshotController> controller_;
};

TEST_F(FaceSnapshotControllerTest, AnAddedFaceIsRenderedStoredAndToldAndACurrentOneIsLeftAlone) {
    start();
    const auto face = faceOfStyle(2);
    const std::string key = clockface::dailySnapshotKey(face);
    store_->addFace(face, common::Uuid::random());
    // The store reports the new face on its own observer queue, so settle() alone could return
    // before the controller has heard of it. Waiting for the key first ensures that the round has
    // begun.
    ASSERT_TRUE(told(1));
    settle();
    EXPECT_EQ(keys(), std::vector<std::string>{key});
    // The image must equal a direct render with the UI-only option set, which shows that the round
    // passes this option on as well as storing under the right key.
    EXPECT_EQ(clockface::SnapshotImageCache::shared().imageForKey(key),
              FaceSnapshotter::render(face, {{std::string(clockface::kSnapshotUIOnlyKey), true}}, clockface::SnapshotContext::current()));
    EXPECT_EQ(storedContexts().count(key), 1u);
    EXPECT_TRUE(daemonPrefs().copyValue("LibraryFaces" + device_.string() + "SnapshotSequenceIdKey").has_value());
    EXPECT_EQ(daemonPrefs().copyValue(kFaceSnapshotsAreDirtyKey), common::Value(false));

    common::log::Capture capture;
    // The count is taken after the first render has settled, so an equal count afterwards means
    // that the stored image and its matching context were enough to skip rendering.
    const auto renders = FaceSnapshotter::renderCount();
    controller_->updateSnapshotForFace(face);
    settle();
    EXPECT_TRUE(capture.contains("No update needed."));
    EXPECT_EQ(FaceSnapshotter::renderCount(), renders);
}

TEST_F(FaceSnapshotControllerTest, AFaceWithAResourceDirectoryGetsItsUnadornedPictureToo) {
    start();
    auto face = faceOfStyle(2);
    face.setResourceDirectory("/var/mobile/Library/TikloTimeKit/photos");
    controller_->updateSnapshotForFace(face);
    // The face without a resource directory in the test before gave one key; this one gives two
    // from a single request, the daily picture before the unadorned one.
    ASSERT_TRUE(told(2));
    EXPECT_EQ(keys(), (std::vector<std::string>{clockface::dailySnapshotKey(face), clockface::unadornedSnapshotKey(face)}));
}

TEST_F(FaceSnapshotControllerTest, ChangesDuringARoundWaitAsOneNextRoundAndAFaceBeingRenderedAddsNothing) {
    start();
    // Begun after start() has settled, so that messages from start-up rounds don't add to the two
    // counted at the end.
    common::log::Capture capture;
    auto photos = faceOfStyle(2);
    photos.setResourceDirectory("/var/mobile/Library/TikloTimeKit/photos");
    // Its daily and unadorned pictures make one round, held at its first post on the main queue
    // until the main loop runs; the requests after it arrive while that round runs.
    controller_->updateSnapshotForFace(photos);
    controller_->updateSnapshotForFace(faceOfStyle(7));
    controller_->updateSnapshotForFace(faceOfStyle(26));
    // This face is in the running round, so the request must add nothing: 2 keys from the first
    // round plus 1 each for styles 7 and 26 make 4, where a repeat would make 6.
    controller_->updateSnapshotForFace(photos);
    ASSERT_TRUE(told(4));
    // Gives a wrongly queued further round time to finish, so its keys would show up in the exact
    // comparison.
    settle();
    EXPECT_EQ(keys(), (std::vector<std::string>{clockface::dailySnapshotKey(photos), clockface::unadornedSnapshotKey(photos),
                                                clockface::dailySnapshotKey(faceOfStyle(7)), clockface::dailySnapshotKey(faceOfStyle(26))}));
    // Two rounds rendered: the first, and the two waiting faces together.
    EXPECT_EQ(capture.count({.text = "Setting daemon to exit when clean"}), 2u);
}

TEST_F(FaceSnapshotControllerTest, ABlankComplicationKeepsTheSnapshotStaleUntilARenderWithout) {
    start();
    const auto face = faceOfStyle(2);
    const std::string key = clockface::dailySnapshotKey(face);
    // Makes renders of style 2 count as having a blank complication. The first two renders keep
    // the key listed, the third runs because it is still listed and takes it off, and the fourth
    // request renders nothing, leaving 3 keys.
    ASSERT_TRUE(facePrefs().setValue(clockface::kDebugSnapshotBlankComplicationStylesKey, common::Value(common::Array{common::Value(2)})));
    controller_->updateSnapshotForFace(face);
    ASSERT_TRUE(told(1));
    settle();
    EXPECT_TRUE(std::filesystem::exists(cacheFile("SnapshotKeysWithBlankComplications.archive")));
    // Image and context are current, yet it is rendered again while listed.
    controller_->updateSnapshotForFace(face);
    ASSERT_TRUE(told(2));
    ASSERT_TRUE(facePrefs().setValue(clockface::kDebugSnapshotBlankComplicationStylesKey, common::Value(common::Array{})));
    controller_->updateSnapshotForFace(face);
    ASSERT_TRUE(told(3));
    // The third round must be over before the last request. Otherwise that request could be
    // dropped because its face is still being rendered, and the count would stay at 3 without
    // proving that the key left the list.
    settle();
    controller_->updateSnapshotForFace(face);
    settle();
    EXPECT_EQ(keys().size(), 3u);
}

TEST_F(FaceSnapshotControllerTest, UpdateAllRendersTheLibrarysSelectedFaceFirstAndRemovesKeysNoFaceUses) {
    const auto a = common::Uuid::random(), b = common::Uuid::random(), c = common::Uuid::random();
    store_->withoutNotifyingSyncObserverAddFace(faceOfStyle(1), a);
    store_->withoutNotifyingSyncObserverAddFace(faceOfStyle(2), b);
    store_->withoutNotifyingSyncObserverAddFace(faceOfStyle(7), c);
    store_->withoutNotifyingSyncObserverSetOrderedUUIDs({a, b, c});
    store_->withoutNotifyingSyncObserverSetSelectedUUID(c);
    flush(*store_);
    bool stored = false;
    // Puts an image in the cache that belongs to no face, and waits until it is stored, so that
    // the cleaning after update-all has something to remove.
    clockface::SnapshotImageCache::shared().setImage(common::Bytes{1}, "unused-key", [&stored] { stored = true; });
    ASSERT_TRUE(runMainUntil([&] { return stored; }));
    start();
    // The full load at registration renders all three.
    ASSERT_TRUE(told(3));
    settle();
    // A new locale makes the three stored contexts stale. Without it the update would find every
    // snapshot current and tell no further keys.
    ASSERT_TRUE(common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain)->setValue("TamsorLocale", "fr_FR"));
    controller_->updateAllSnapshots();
    ASSERT_TRUE(told(6)) << keys().size();
    settle();
    const std::vector<std::string> all = keys();
    // The first three keys come from the load at registration and are left out. The update's own
    // order is the selected face c (style 7), then b (2), then a (1).
    EXPECT_EQ(std::vector<std::string>(all.begin() + 3, all.end()),
              (std::vector<std::string>{clockface::dailySnapshotKey(faceOfStyle(7)), clockface::dailySnapshotKey(faceOfStyle(2)),
                                        clockface::dailySnapshotKey(faceOfStyle(1))}));
    std::vector<std::string> expected{all.begin() + 3, all.end()};
    std::sort(expected.begin(), expected.end());
    // Both lists are sorted, so this compares content only: the three faces' keys remain and
    // "unused-key" is gone.
    EXPECT_EQ(cachedKeys(), expected);
    EXPECT_EQ(storedContexts().size(), 3u);
    EXPECT_EQ(storedContexts().begin()->second.locale, "fr_FR");
}

TEST_F(FaceSnapshotControllerTest, StoredContextsOfAnotherLocaleOrBuildMakeTheStartUpdateAll) {
    const auto uuid = common::Uuid::random();
    store_->withoutNotifyingSyncObserverAddFace(faceOfStyle(2), uuid);
    store_->withoutNotifyingSyncObserverSetOrderedUUIDs({uuid});
    flush(*store_);
    start();
    ASSERT_TRUE(told(1));
    settle();
    for (const char* locale : {"de_DE", "it_IT"}) {
        common::log::Capture capture;
        // Changed before the new controller is created, because the stored contexts are compared
        // at start-up. Each pass uses a locale other than the previous one, so the contexts
        // written in the first pass are stale again in the second.
        ASSERT_TRUE(common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain)->setValue("TamsorLocale", locale));
        controller_.reset();
        start();
        EXPECT_TRUE(capture.contains("Updating snapshots for library first")) << locale;
    }
}

TEST_F(FaceSnapshotControllerTest, AContextsArchiveHoldingAnotherClassIsDeletedAndEveryFaceRenderedAgain) {
    const auto face = faceOfStyle(2);
    // The face is given no place in the library's order; the load at start is still expected to
    // render it.
    store_->withoutNotifyingSyncObserverAddFace(face, common::Uuid::random());
    flush(*store_);
    common::archive::ArchivedDictionary wrong(common::archive::Mutability::Mutable);
    // The archive is well formed and uses the face's real key, but holds a string where a context
    // belongs, so reading the file succeeds and only the decoding of the contexts fails.
    wrong.append(std::make_shared<common::archive::ArchivedString>(clockface::dailySnapshotKey(face)),
                 std::make_shared<common::archive::ArchivedString>("not a context"));
    auto archive = common::archive::archive(wrong);
    ASSERT_TRUE(archive);
    // No controller has run yet, so the cache directory may not exist. The name "x" serves only to
    // get its parent path.
    std::filesystem::create_directories(cacheFile("x").parent_path());
    ASSERT_TRUE(common::fs::writeFileAtomically(cacheFile("SnapshotContexts.archive"), *common::plist::writeBinary(*archive)));
    common::log::Capture capture;
    start();
    ASSERT_TRUE(told(1));
    settle();
    EXPECT_TRUE(capture.contains("Error decoding face snapshot contexts"));
    EXPECT_EQ(storedContexts().count(clockface::dailySnapshotKey(face)), 1u);
}

TEST_F(FaceSnapshotControllerTest, ALibrarySnapshotShowsTheSelectedOrElseTheFirstFaceAndNothingForAnEmptyLibrary) {
    start();
    auto snapshot = [&] {
        std::optional<std::optional<common::Bytes>> image;
        platform::testkit::Watched<int> done;
        // The completion runs on a global queue, so the wait is on a Watched and not on the main
        // loop. The image is assigned before the count goes up, so it is complete once the wait
        // returns.
        controller_->snapshotLibrarySelectedFaceForDeviceUUID(device_, {}, [&, done](std::optional<common::Bytes> bytes) {
            image = std::move(bytes);
            done.update([](int& n) { return ++n; });
        });
        // EXPECT and not ASSERT, because an ASSERT can't be used in a function that returns a
        // value.
        EXPECT_TRUE(done.waitUntil([](int n) { return n == 1; }));
        return image ? *image : std::nullopt;
    };
    common::log::Capture capture;
    EXPECT_EQ(snapshot(), std::nullopt);
    // The message tells an empty library apart from a render that gave no image, since both would
    // return none.
    EXPECT_TRUE(capture.contains("doesn't have any faces. Nothing to snapshot."));
    const auto first = common::Uuid::random(), second = common::Uuid::random();
    store_->withoutNotifyingSyncObserverAddFace(faceOfStyle(1), first);
    store_->withoutNotifyingSyncObserverAddFace(faceOfStyle(2), second);
    store_->withoutNotifyingSyncObserverSetOrderedUUIDs({first, second});
    flush(*store_);
    // Nothing is selected yet, so the first face in the order, style 1, is shown. The options are
    // empty here, unlike the UI-only option used for cached snapshots.
    EXPECT_EQ(snapshot(), FaceSnapshotter::render(faceOfStyle(1), {}, clockface::SnapshotContext::current()));
    store_->withoutNotifyingSyncObserverSetSelectedUUID(second);
    flush(*store_);
    EXPECT_EQ(snapshot(), FaceSnapshotter::render(faceOfStyle(2), {}, clockface::SnapshotContext::current()));
}

}  // namespace
}  // namespace tiklotimekitd::testing
