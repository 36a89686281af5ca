/*
 * Exercises the shared photo library from outside: tests store assets and albums through change
 * requests, fetch them back, and check the records, the copied files and the changes told to
 * observers. Fetched records are snapshots, so a test keeps one from before a change and compares
 * it with a new fetch or passes it to changeDetails. Closing the library midway makes the next
 * fetch read what was stored rather than what was in memory. Tests that script failures or write
 * to the database directly do so under the fixture's temporary device root.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/photos/PhotosFixture.h"
#include "platform/sqlite/Database.h"

namespace platform::photos {
namespace {

namespace fs = std::filesystem;

class PhotoLibraryTest : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the library is closed while the
    // temporary root still exists. The library is one shared instance, and the next test must not
    // find it open on this root.
    void TearDown() override { library.closeForTesting(); }

    fs::path file(const std::string& name, const std::string& content) {
        const fs::path path = root.path() / name;
        // The stream is a temporary, so the content is flushed and the file closed by the end of
        // this statement, before the path reaches the library. A name used twice is overwritten.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // A still photo (and its paired video when live) under `uuid`.
    std::shared_ptr<const Asset> addPhoto(const common::Uuid& uuid, double created, bool live = false) {
        // The UUID in the content lets a test tell whose bytes a copied resource holds.
        const fs::path photo = file(uuid.string() + ".jpg", "jpeg " + uuid.string());
        const fs::path video = file(uuid.string() + ".mov", "movie");
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so
        // compiles only in functions returning void.
        EXPECT_TRUE(library.performChangesAndWait([&](ChangeRequests& changes) {
            auto& request = changes.createAsset(uuid);
            request.addResource(ResourceType::Photo, photo);
            if (live) request.addResource(ResourceType::PairedVideo, video);
            request.setCreationDate(common::Date{created});
        }));
        // Fetched after the commit, so the record carries the object id and device paths the
        // library assigned.
        return find(uuid);
    }

    // Searches a fetch that includes hidden assets, since a default fetch leaves them out. Null
    // means either a failed fetch or no match; when two assets share the UUID, the first in fetch
    // order is returned.
    std::shared_ptr<const Asset> find(const common::Uuid& uuid) {
        auto all = library.fetchAssets({.includeHiddenAssets = true});
        if (!all) return nullptr;
        for (const auto& asset : *all)
            if (asset->uuid == uuid) return asset;
        return nullptr;
    }

    common::testing::TempDeviceRoot root;
    PhotoLibrary& library = PhotoLibrary::shared();
};

// Copies each change into a list so that a test can examine it after the callback has returned.
// The mutex covers callbacks arriving on a thread other than the test's.
struct RecordingObserver : ChangeObserver {
    void photoLibraryDidChange(const Change& change) override {
        std::lock_guard lock(mutex);
        changes.push_back(std::make_shared<Change>(change));
    }
    // Returns a copy of the list and leaves the recorded changes in place, so index 0 is still the
    // first change heard after registration.
    std::vector<std::shared_ptr<Change>> taken() {
        std::lock_guard lock(mutex);
        return changes;
    }
    std::mutex mutex;
    std::vector<std::shared_ptr<Change>> changes;
};

TEST_F(PhotoLibraryTest, CreatedAssetsKeepTheirUUIDCopiedResourcesAndDatesAcrossReopening) {
    const common::Uuid still = common::Uuid::random(), live = common::Uuid::random();
    // The later date goes in first, so the ascending fetch below has to reorder: 100 (still)
    // before 200 (live).
    addPhoto(live, 200, true);
    addPhoto(still, 100);
    // Without this the fetch could be answered from memory and would prove nothing about the
    // stored form.
    library.closeForTesting();

    auto images = library.fetchAssets({.mediaType = MediaType::Image, .sortDescriptors = {{SortKey::CreationDate, true}}});
    ASSERT_TRUE(images);
    ASSERT_EQ(images->count(), 2u);
    const Asset& first = (*images)[0];
    EXPECT_EQ(first.uuid, still);
    EXPECT_EQ(first.localIdentifier, still.string() + "/L0/001");
    EXPECT_EQ(uuidFromLocalIdentifier(first.localIdentifier), still.string());
    EXPECT_EQ(first.creationDate, common::Date{100});
    EXPECT_FALSE(first.isFlickra());
    ASSERT_EQ(first.resources.size(), 1u);
    std::ifstream copied(first.resources[0].hostPath());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "jpeg " + still.string());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(first.resources[0].devicePath.rfind("/private/var/mobile/Media/DCIM/", 0), 0u);

    const Asset& second = (*images)[1];
    EXPECT_TRUE(second.isFlickra());
    ASSERT_EQ(second.resources.size(), 2u);
    EXPECT_EQ(second.resources[0].type, ResourceType::Photo);
    EXPECT_EQ(second.resources[1].type, ResourceType::PairedVideo);
    EXPECT_TRUE(fs::exists(second.resources[1].hostPath()));

    // Newest first with a limit of one must leave the asset dated 200.
    auto limited = library.fetchAssets({.sortDescriptors = {{SortKey::CreationDate, false}}, .fetchLimit = 1});
    ASSERT_TRUE(limited);
    ASSERT_EQ(limited->count(), 1u);
    EXPECT_EQ((*limited)[0].uuid, live);
}

TEST_F(PhotoLibraryTest, InvalidCreationsChangeNothingAndLeaveNoFiles) {
    const common::Uuid taken = common::Uuid::random();
    // The baseline: one asset with one resource file, which the counts at the end must find
    // unchanged.
    addPhoto(taken, 1);
    const fs::path photo = file("p.jpg", "jpeg"), empty = file("e.jpg", ""), video = file("v.mov", "movie");
    struct Case {
        const char* name;
        std::vector<std::pair<ResourceType, fs::path>> resources;
        std::optional<common::Uuid> uuid;
        PhotosError code;
    };
    // Each row is meant to fail for one reason. The last has a valid photo, so only its UUID,
    // already held by the baseline asset, can cause the refusal.
    const std::vector<Case> cases = {
        {"no resources", {}, std::nullopt, PhotosError::InvalidResource},
        {"paired video alone", {{ResourceType::PairedVideo, video}}, std::nullopt, PhotosError::InvalidResource},
        {"photo and video", {{ResourceType::Photo, photo}, {ResourceType::Video, video}}, std::nullopt, PhotosError::InvalidResource},
        {"empty file", {{ResourceType::Photo, empty}}, std::nullopt, PhotosError::InvalidResource},
        {"missing file", {{ResourceType::Photo, root.path() / "none.jpg"}}, std::nullopt, PhotosError::InvalidResource},
        {"UUID in use", {{ResourceType::Photo, photo}}, taken, PhotosError::IdentifierInUse},
    };
    for (const Case& c : cases) {
        // Adds the row's name to failure messages, which would otherwise all point at the same
        // lines.
        SCOPED_TRACE(c.name);
        auto created = library.performChangesAndWait([&](ChangeRequests& changes) {
            auto& request = changes.createAsset(c.uuid);
            for (const auto& [type, path] : c.resources) request.addResource(type, path);
        });
        ASSERT_FALSE(created);
        EXPECT_TRUE(created.error().is(kPhotosErrorDomain, static_cast<std::int64_t>(c.code))) << created.error().description();
    }
    // A failing request undoes the ones before it in the same change.
    auto mixed = library.performChangesAndWait([&](ChangeRequests& changes) {
        // This request is valid by itself; the next has no resources and fails like the first row
        // above, and must take this one down with it.
        changes.createAsset().addResource(ResourceType::Photo, photo);
        changes.createAsset();
    });
    EXPECT_FALSE(mixed);
    EXPECT_EQ(library.fetchAssets()->count(), 1u);
    std::size_t files = 0;
    // Counts regular files at any depth. One means the baseline's photo is there and the refused
    // creations left no copies behind.
    for (const auto& entry : fs::recursive_directory_iterator(common::fs::hostPath("/private/var/mobile/Media/DCIM")))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);

    // With the setting on, the UUID refused above is accepted, so two assets now share it and the
    // count goes from 1 to 2.
    ASSERT_TRUE(PhotosForTesting::setAllowDuplicateUUIDs(true));
    addPhoto(taken, 2);
    EXPECT_EQ(library.fetchAssets()->count(), 2u);
}

TEST_F(PhotoLibraryTest, AdjustmentReplacesRenderedContentAndChangeDetailsTellContentFromMetadata) {
    const common::Uuid uuid = common::Uuid::random();
    auto asset = addPhoto(uuid, 10, true);
    auto observer = std::make_shared<RecordingObserver>();
    library.registerChangeObserver(observer);
    // Taken before the first change, because changeDetails on a fetch result compares it with the
    // state after that change.
    auto before = library.fetchAssets();
    ASSERT_TRUE(before);

    const AdjustmentData adjustment{"com.example.render", "1.0", common::Bytes{'-'}};
    ASSERT_TRUE(library.performChangesAndWait([&](ChangeRequests& changes) {
        auto& request = changes.changeAsset(*asset);
        request.setAdjustmentData(adjustment, file("r.jpg", "rendered"), file("r.mov", "rendered movie"));
        request.setModificationDate(common::Date{20});
    }));
    auto adjusted = find(uuid);
    EXPECT_EQ(adjusted->adjustment, adjustment);
    EXPECT_EQ(adjusted->modificationDate, common::Date{20});
    // The adjustment alters the asset in place: same object, new content.
    EXPECT_EQ(adjusted->objectID, asset->objectID);
    ASSERT_TRUE(adjusted->renderedPhotoPath);
    EXPECT_TRUE(fs::exists(common::fs::hostPath(*adjusted->renderedPhotoPath)));

    ASSERT_TRUE(library.performChangesAndWait([&](ChangeRequests& changes) {
        // No video is given this time, so the earlier rendered video must go rather than linger
        // beside the new photo.
        changes.changeAsset(*adjusted).setAdjustmentData(adjustment, file("r2.jpg", "again"), std::nullopt);
    }));
    auto readjusted = find(uuid);
    EXPECT_FALSE(fs::exists(common::fs::hostPath(*adjusted->renderedPhotoPath)));  // the old rendering is gone
    EXPECT_FALSE(readjusted->renderedVideoComplementPath);
    // The older record still holds the replaced paths, which is what lets the test look for the
    // deleted files.
    EXPECT_FALSE(fs::exists(common::fs::hostPath(*adjusted->renderedVideoComplementPath)));

    // Visibility is metadata, so this third change must be reported without contentChanged, unlike
    // the first.
    ASSERT_TRUE(library.performChangesAndWait([&](ChangeRequests& changes) {
        changes.changeAsset(*readjusted).setFlickraVisibilityState(kFlickraVisibilityNotPlayable);
    }));
    auto changes = observer->taken();
    ASSERT_EQ(changes.size(), 3u);
    // Each change is asked about the record from just before it: the original asset for change 0,
    // the readjusted one for change 2.
    auto content = changes[0]->changeDetails(*asset);
    ASSERT_TRUE(content);
    EXPECT_TRUE(content->contentChanged);
    auto metadata = changes[2]->changeDetails(*readjusted);
    ASSERT_TRUE(metadata);
    EXPECT_FALSE(metadata->contentChanged);
    EXPECT_EQ(metadata->objectAfterChanges->flickraVisibilityState, kFlickraVisibilityNotPlayable);
    EXPECT_FALSE(flickraVideoIsPlayable(metadata->objectAfterChanges->flickraVisibilityState, true));
    auto details = changes[0]->changeDetails(*before);
    ASSERT_TRUE(details);
    // The earlier fetch held a single asset, so the altered one is at index 0, with nothing
    // removed or inserted.
    EXPECT_EQ(details->changedIndexes, std::vector<std::size_t>{0});
    EXPECT_TRUE(details->removedIndexes.empty());
    EXPECT_TRUE(details->insertedIndexes.empty());
}

TEST_F(PhotoLibraryTest, APairedVideoMakesAPhotoLiveOnceAndSurvivesReopening) {
    const common::Uuid still = common::Uuid::random();
    auto photo = addPhoto(still, 10);
    ASSERT_FALSE(photo->isFlickra());
    ASSERT_TRUE(library.performChangesAndWait([&](ChangeRequests& changes) { changes.changeAsset(*photo).addPairedVideo(file("v.mov", "movie"), 1.5); }));
    // The paired video and its still time must come back from the store, not from the open
    // library.
    library.closeForTesting();
    auto live = find(still);
    ASSERT_TRUE(live);
    EXPECT_TRUE(live->isFlickra());
    const Resource* video = live->resource(ResourceType::PairedVideo);
    ASSERT_TRUE(video);
    EXPECT_TRUE(fs::exists(video->hostPath()));
    EXPECT_GT(live->contentVersion, photo->contentVersion);
    // Exact comparison works because 1.5 has an exact binary form. The record fetched before the
    // change still has no time, as snapshots are not updated.
    EXPECT_EQ(live->stillDisplayTime, 1.5);
    EXPECT_FALSE(photo->stillDisplayTime);

    // A photo that is live already, made so or born so, takes no second video: nothing changes.
    const common::Uuid other = common::Uuid::random();
    auto alreadyLive = addPhoto(other, 20, true);
    // Covers both ways of being live: a video added later and a video given at creation. Each
    // asset has two resources and must still have two after the refusal.
    for (const auto& asset : {live, alreadyLive}) {
        auto refused = library.performChangesAndWait([&](ChangeRequests& changes) { changes.changeAsset(*asset).addPairedVideo(file("w.mov", "other"), 0); });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code(), static_cast<std::int64_t>(PhotosError::InvalidResource));
        EXPECT_EQ(find(asset->uuid)->resources.size(), asset->resources.size());
    }
}

TEST_F(PhotoLibraryTest, ALibraryStoredBeforeStillDisplayTimesKeepsItsAssetsAndTakesOne) {
    const common::Uuid uuid = common::Uuid::random();
    addPhoto(uuid, 10);
    // Closed before the file is altered through a second connection, so that find() below has to
    // open the altered store.
    library.closeForTesting();
    // The file as the first version of the store left it.
    Queue other = Queue::serial("first version");
    // The database is bound to this queue through its options, so it is opened, used and destroyed
    // inside one block on that queue, before the library opens the file again.
    other.sync([&] {
        sqlite::DatabaseOptions options;
        options.queue = other;
        sqlite::Database db("/private/var/mobile/Media/PhotoData/Photos.sqlite", std::move(options));
        // Removes the column and sets SQLite's application-defined version number back to 1, so
        // the next open meets the older layout and has to supply the column itself.
        ASSERT_TRUE(db.executeScript("ALTER TABLE asset DROP COLUMN still_display_time; PRAGMA user_version = 1;"));
    });
    auto photo = find(uuid);
    ASSERT_TRUE(photo);
    // The asset survives with no still time; the change below then shows that the restored column
    // can be written.
    EXPECT_FALSE(photo->stillDisplayTime);
    ASSERT_TRUE(library.performChangesAndWait([&](ChangeRequests& changes) { changes.changeAsset(*photo).addPairedVideo(file("v.mov", "movie"), 0.25); }));
    EXPECT_EQ(find(uuid)->stillDisplayTime, 0.25);
}

TEST_F(PhotoLibraryTest, FetchResultDetailsListRemovalsInsertionsAndMovesAndNothingForUnrelatedChanges) {
    const common::Uuid a = common::Uuid::random(), b = common::Uuid::random(), c = common::Uuid::random();
    auto assetA = addPhoto(a, 1);
    auto assetB = addPhoto(b, 2);
    auto observer = std::make_shared<RecordingObserver>();
    library.registerChangeObserver(observer);
    // By ascending date this result is [a, b], the starting point for the details below.
    auto byDate = library.fetchAssets({.sortDescriptors = {{SortKey::CreationDate, true}}});
    ASSERT_TRUE(byDate);

    // One change both deletes and creates, taking the result from [a, b] to [b, c].
    ASSERT_TRUE(library.performChangesAndWait([&](ChangeRequests& changes) {
        changes.deleteAssets({assetA});
        changes.createAsset(c).addResource(ResourceType::Photo, file("c.jpg", "c"));
    }));
    ASSERT_TRUE(library.performChangesAndWait([&](ChangeRequests& changes) { changes.createCollection("unrelated"); }));
    // The large date moves b behind c, turning [b, c] into [c, b].
    ASSERT_TRUE(library.performChangesAndWait([&](ChangeRequests& changes) { changes.changeAsset(*assetB).setCreationDate(common::Date{1e9}); }));
    ASSERT_TRUE(library.performChangesAndWait([&](ChangeRequests& changes) { changes.changeAsset(*find(c)).setHidden(true); }));
    auto changes = observer->taken();
    ASSERT_EQ(changes.size(), 4u);

    auto first = changes[0]->changeDetails(*byDate);
    ASSERT_TRUE(first);
    // Removed indexes count in the old result and inserted ones in the new: a was at 0 of [a, b],
    // c is at 1 of [b, c].
    EXPECT_EQ(first->removedIndexes, std::vector<std::size_t>{0});
    EXPECT_EQ(first->removedObjects[0]->uuid, a);
    EXPECT_EQ(first->insertedIndexes, std::vector<std::size_t>{1});
    EXPECT_EQ(first->insertedObjects[0]->uuid, c);
    // b slides from 1 to 0 only because a left, which does not count as a move.
    EXPECT_FALSE(first->hasMoves);
    EXPECT_FALSE(fs::exists(assetA->resources[0].hostPath()));  // a deleted asset's files go with it

    // Details are chained: each change is asked about the result the previous one produced. The
    // album creation touches no asset and so gives no details, leaving this result current for the
    // date change.
    const auto& afterFirst = first->fetchResultAfterChanges;
    EXPECT_FALSE(changes[1]->changeDetails(afterFirst));
    auto moved = changes[2]->changeDetails(afterFirst);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(moved->hasMoves);
    EXPECT_EQ(moved->fetchResultAfterChanges[0].uuid, c);
    auto hidden = changes[3]->changeDetails(moved->fetchResultAfterChanges);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->removedIndexes, std::vector<std::size_t>{0});  // hidden assets leave the fetch
    EXPECT_EQ(hidden->fetchResultAfterChanges.count(), 1u);
}

TEST_F(PhotoLibraryTest, ObserversHearEachChangeInCommitOrderBeforeAnyLaterCompletion) {
    // Logs the number of assets after each change. The library starts empty and each change adds
    // one asset, so the third creation logs "change 3" and can be matched with "done 3".
    struct OrderObserver : ChangeObserver {
        void photoLibraryDidChange(const Change& change) override {
            std::lock_guard lock(*mutex);
            events->push_back("change " + std::to_string(change.after()->assets.size()));
        }
        std::mutex* mutex;
        std::vector<std::string>* events;
    };
    std::mutex mutex;
    std::vector<std::string> events;
    auto observer = std::make_shared<OrderObserver>();
    // Both pointers are set before registration, since a callback may use them from then on.
    observer->mutex = &mutex;
    observer->events = &events;
    library.registerChangeObserver(observer);
    const int kChanges = 8;
    Semaphore done;
    for (int i = 1; i <= kChanges; ++i) {
        const fs::path photo = file("o" + std::to_string(i) + ".jpg", "x");
        // The path is captured by value because performChanges does not wait and the variable ends
        // with this loop pass. The completion copies i for the same reason; the locals it takes by
        // reference outlive it thanks to the waits below.
        library.performChanges([photo](ChangeRequests& changes) { changes.createAsset().addResource(ResourceType::Photo, photo); },
                               [&, i](bool success, std::optional<common::Error> error) {
                                   EXPECT_TRUE(success);
                                   EXPECT_FALSE(error);
                                   {
                                       std::lock_guard lock(mutex);
                                       events.push_back("done " + std::to_string(i));
                                   }
                                   // Signalled after the event is logged, so once all eight waits
                                   // return, all eight "done" entries are in the list.
                                   done.signal();
                               });
    }
    for (int i = 0; i < kChanges; ++i) done.wait();
    std::lock_guard lock(mutex);
    // An event not in the list gets the position events.size(), so a change that was never heard
    // fails the "less than" checks below.
    auto position = [&](const std::string& event) { return std::find(events.begin(), events.end(), event) - events.begin(); };
    for (int i = 1; i <= kChanges; ++i) {
        EXPECT_LT(position("change " + std::to_string(i)), position("done " + std::to_string(i)));
        if (i > 1) {
            EXPECT_LT(position("change " + std::to_string(i - 1)), position("change " + std::to_string(i)));
        }
        // For i = 1 this checks "change 1" against "done 2" to "done 8"; the check above covers
        // "done 1".
        for (int later = i + 1; later <= kChanges; ++later)
            EXPECT_LT(position("change " + std::to_string(i)), position("done " + std::to_string(later)));
    }
}

TEST_F(PhotoLibraryTest, AlbumsKeepOrderedMembersThatLeaveWithDeletedAssets) {
    auto a = addPhoto(common::Uuid::random(), 1), b = addPhoto(common::Uuid::random(), 2), c = addPhoto(common::Uuid::random(), 3);
    std::string placeholder;
    // The placeholder is read inside the block, before the album is stored, yet must find the
    // album once the change has committed.
    ASSERT_TRUE(library.performChangesAndWait([&](ChangeRequests& changes) { placeholder = changes.createCollection("Holiday").placeholderLocalIdentifier(); }));
    auto albums = library.fetchCollections(CollectionType::Album, CollectionSubtype::AlbumRegular, std::set<std::string>{placeholder});
    ASSERT_TRUE(albums);
    ASSERT_EQ(albums->count(), 1u);
    EXPECT_EQ((*albums)[0].title, "Holiday");
    EXPECT_EQ(placeholder.substr(placeholder.size() - 7), "/L0/040");

    // a is given twice. After a is removed and b deleted only c may remain, so no second entry for
    // a can survive the removal.
    ASSERT_TRUE(library.performChangesAndWait([&](ChangeRequests& changes) { changes.changeCollection((*albums)[0]).addAssets({c, a, b, a}); }));
    ASSERT_TRUE(library.performChangesAndWait([&](ChangeRequests& changes) { changes.changeCollection((*albums)[0]).removeAssets({a}); }));
    ASSERT_TRUE(library.performChangesAndWait([&](ChangeRequests& changes) { changes.deleteAssets({b}); }));
    // The member list is checked after reopening, so the additions and removals must all have been
    // stored.
    library.closeForTesting();
    auto album = library.fetchCollections(CollectionType::Album, CollectionSubtype::Any)->objectAt(0);
    auto members = library.fetchAssetsInCollection(*album);
    ASSERT_TRUE(members);
    ASSERT_EQ(members->count(), 1u);
    EXPECT_EQ((*members)[0].uuid, c->uuid);

    ASSERT_TRUE(library.performChangesAndWait([&](ChangeRequests& changes) { changes.deleteCollections({album}); }));
    EXPECT_TRUE(library.fetchCollections(CollectionType::Album, CollectionSubtype::Any)->empty());
    // Three assets were made and b was deleted, so a and c remain even though their album is gone.
    EXPECT_EQ(library.fetchAssets()->count(), 2u);  // the album's assets stay
}

TEST_F(PhotoLibraryTest, ScriptedFailures) {
    const common::Uuid uuid = common::Uuid::random();
    auto asset = addPhoto(uuid, 1);
    const fs::path render = file("render.jpg", "r");
    // Scripted for this asset's UUID, so its adjustment fails, while hiding the same asset further
    // down still succeeds.
    ASSERT_TRUE(PhotosForTesting::setOrientationErrorUUIDs({uuid.string()}));
    auto adjusted = library.performChangesAndWait([&](ChangeRequests& changes) {
        changes.changeAsset(*asset).setAdjustmentData({"f", "1", {}}, render, std::nullopt);
    });
    ASSERT_FALSE(adjusted);
    EXPECT_TRUE(adjusted.error().is(kPhotosErrorDomain, 3102));
    EXPECT_EQ(adjusted.error().localizedDescription(), "Invalid image orientation");
    EXPECT_TRUE(library.performChangesAndWait([&](ChangeRequests& changes) { changes.changeAsset(*asset).setHidden(true); }));

    ASSERT_TRUE(PhotosForTesting::setFailingChanges({"DeleteAssets"}));
    auto deleted = library.performChangesAndWait([&](ChangeRequests& changes) { changes.deleteAssets({asset}); });
    ASSERT_FALSE(deleted);
    EXPECT_TRUE(deleted.error().is(kPhotosErrorDomain, static_cast<std::int64_t>(PhotosError::ChangeFailed)));
    // The asset was hidden above, so only a fetch that includes hidden assets, as find() makes,
    // can show that it was not deleted.
    EXPECT_TRUE(find(uuid));

    Semaphore completed;
    // Starts as true so that the callback has to change it. It turns false only when the change
    // reports failure and also supplies an error.
    bool succeeded = true;
    library.performChanges([&](ChangeRequests& changes) { changes.deleteAssets({asset}); },
                           [&](bool success, std::optional<common::Error> error) {
                               succeeded = success || !error;
                               completed.signal();
                           });
    // Keeps the locals captured by reference alive until the completion has used them.
    completed.wait();
    EXPECT_FALSE(succeeded);

    ASSERT_TRUE(PhotosForTesting::setUnobtainable(true));
    // Closed after the setting is stored, so obtain() cannot simply hand back a library that is
    // already open.
    library.closeForTesting();
    auto obtained = library.obtain();
    ASSERT_FALSE(obtained);
    EXPECT_TRUE(obtained.error().is(kPhotosErrorDomain, static_cast<std::int64_t>(PhotosError::LibraryUnavailable)));
    // The fetch itself fails here, which differs from succeeding with no assets.
    EXPECT_FALSE(library.fetchAssets());
}

TEST_F(PhotoLibraryTest, AChangeByAnotherConnectionIsReadAndToldAsNotIncremental) {
    const common::Uuid uuid = common::Uuid::random();
    addPhoto(uuid, 1);
    auto observer = std::make_shared<RecordingObserver>();
    library.registerChangeObserver(observer);
    auto before = library.fetchAssets();
    ASSERT_TRUE(before);
    Queue other = Queue::serial("other connection");
    other.sync([&] {
        sqlite::DatabaseOptions options;
        options.queue = other;
        sqlite::Database db("/private/var/mobile/Media/PhotoData/Photos.sqlite", std::move(options));
        // Writes the row directly, without a change request, so the library has to discover the
        // change by itself.
        ASSERT_TRUE(db.execute("UPDATE asset SET hidden = 1"));
    });
    // This fetch must already see the row as hidden, and hence come back empty, and the observer
    // must have heard of the change by the time it returns.
    auto after = library.fetchAssets();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty());
    auto changes = observer->taken();
    ASSERT_EQ(changes.size(), 1u);
    // The library knows only that the store changed, not which requests did it. Details still
    // supply the new result, but without incremental changes a caller has to reload instead of
    // applying indexes.
    EXPECT_FALSE(changes[0]->isIncremental());
    auto details = changes[0]->changeDetails(*before);
    ASSERT_TRUE(details);
    EXPECT_FALSE(details->hasIncrementalChanges);
    EXPECT_TRUE(details->fetchResultAfterChanges.empty());
}

}  // namespace
}  // namespace platform::photos
