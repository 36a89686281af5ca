// tiklophotosd as the phone meets it: the real launcher in a temporary device root with the
// paired-device link and the device simulator; the phone scripted on the photos channel; the
// photo library, the synced-album list, the recorded photos-app calls and the daemon's files
// read back here.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>

#include "common/archive/ArchivedData.h"
#include "common/archive/ArchivedDictionary.h"
#include "common/archive/ArchivedNumber.h"
#include "common/archive/ArchivedString.h"
#include "common/archive/KeyedArchive.h"
#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "daemons/tiklophotosd/sync/YPTOBraskSyncDaemon.h"
#include "daemons/tiklophotosd/utilities/YPTOTransaction.h"
#include "libs/messages/photos/PhotoSyncMessageIDs.h"
#include "libs/messages/photos/PhotoSyncViews.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/device/Device.h"
#include "platform/notecenter/NoteCenter.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/photos/PhotosFixture.h"
#include "platform/photosui/RidarCollections.h"
#include "platform/shell/SnapshotService.h"
#include "platform/simfeed/Feed.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/phone/PhonePeer.h"

namespace tiklophotosd {
namespace {

namespace companion = platform::companion;
namespace photos = platform::photos;
using photosync::YPTOSyncRequest;
using platform::testkit::Succeeded;

constexpr const char* kLabel = "com.tamsor.tiklophotosd";

// uuidNumbered(3) is 5A, fourteen zero bytes and 03. Assets and albums draw on the same 256
// values, so the cases number albums from 50 to keep them apart from their assets.
common::Uuid uuidNumbered(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = 0x5A;
    bytes[15] = n;
    return common::Uuid(bytes);
}

// One asset of the phone's library.
struct PhoneAsset {
    std::uint8_t number;
    // Sent as the asset's creation date; a case expects it back as the modification date too. A
    // higher value under the same number stands for a newer version of the photo.
    double date;
    bool live = false;
};

// One phone album: its number, its assets by position in the library, and its targets.
struct PhoneAlbum {
    std::uint8_t number;
    // Positions in the asset list given to requestOf(), not asset numbers: in a list of assets 2
    // and 3, index 0 means asset 2. Nothing checks the range here, so a case can send one outside
    // the list.
    std::vector<int> indexes;
    std::vector<int> targets;
    std::string title;
};

// Builds the message the phone sends: the asset list, the albums that point into it by position,
// and a separate map from album UUID to target. The order of `assets` gives the indexes their
// meaning, so it is kept as passed.
std::shared_ptr<YPTOSyncRequest> requestOf(const std::vector<PhoneAsset>& assets, const std::vector<PhoneAlbum>& albums) {
    auto library = std::make_shared<photosync::YPTOLibrary>();
    for (const PhoneAsset& asset : assets) {
        auto message = std::make_shared<photosync::YPTOAsset>();
        photosync::setUuidAsUUID(*message, uuidNumbered(asset.number));
        photosync::setDateAsDate(*message, common::Date{asset.date});
        library->addAssets(message);
    }
    auto map = std::make_shared<photosync::YPTOCollectionTargetMap>();
    for (const PhoneAlbum& album : albums) {
        auto collection = std::make_shared<photosync::YPTOAssetCollection>();
        photosync::setUuidAsUUID(*collection, uuidNumbered(album.number));
        collection->setTitle(album.title);
        for (int index : album.indexes) collection->addAssetIndexes(index);
        library->addAssetCollections(collection);
        // Makes one map entry for each target: album 50 with targets {1, 2} gives two entries
        // under one UUID. With no targets the album is still in the library but absent from the
        // map.
        for (int target : album.targets) {
            auto entry = std::make_shared<photosync::YPTOCollectionTargetMapEntry>();
            photosync::setUuidAsUUID(*entry, uuidNumbered(album.number));
            entry->setCollectionTarget(target);
            map->addCollectionTargetMapEntries(entry);
        }
    }
    auto request = std::make_shared<YPTOSyncRequest>();
    request->setLibrary(library);
    request->setCollectionTargetMap(map);
    return request;
}

// Puts three bytes before the payload: the id with its low byte first, then a zero. Id 77 gives 4D
// 00 00. The answers read by sync() have two bytes before theirs, so the two layouts must not be
// mixed up.
common::Bytes requestFrame(std::uint16_t id, const common::Bytes& payload) {
    common::Bytes frame{static_cast<std::uint8_t>(id & 0xFF), static_cast<std::uint8_t>(id >> 8), 0};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// What the distributed centre heard from the daemon.
class HeardNotes {
public:
    HeardNotes() {
        // The daemon posts from its own process, so the centre is told to hear other processes
        // before the observers are added.
        auto& center = platform::notecenter::NoteCenter::distributed();
        EXPECT_TRUE(center.hearOtherProcesses());
        for (const char* name : {kSyncStatusChangedNotification, kRidarCollectionChangedNotification})
            center.addObserver(this, name, std::nullopt, [this](const platform::notecenter::Note& note) {
                // The observer adds to notes_ while a case may be polling it through notes(), so
                // both sides take the lock.
                std::lock_guard lock(mutex_);
                notes_.push_back(note);
            });
    }
    // The observers capture `this`, and must be gone before the members they write to are
    // destroyed.
    ~HeardNotes() { platform::notecenter::NoteCenter::distributed().removeEveryObserver(this); }

    // Hands out a copy, so callers can walk the notes without the lock while more arrive.
    std::vector<platform::notecenter::Note> notes() {
        std::lock_guard lock(mutex_);
        return notes_;
    }
    // The sync statuses posted so far: syncing and the expected size.
    std::vector<std::pair<bool, std::uint64_t>> statuses() {
        // Gives the statuses in the order they were heard, as pairs such as (true, 4) while
        // syncing and (false, 4) once idle. A status note without user info is skipped; a missing
        // key reads as false or 0.
        std::vector<std::pair<bool, std::uint64_t>> found;
        for (const auto& note : notes())
            if (note.name == kSyncStatusChangedNotification && note.userInfo) {
                const common::Value info(*note.userInfo);
                found.emplace_back(info.boolAt(kSyncStatusIsSyncingKey).value_or(false), info.uint64At(kSyncStatusExpectedLibrarySizeKey).value_or(0));
            }
        return found;
    }
    std::size_t count(const std::string& name) {
        std::size_t n = 0;
        for (const auto& note : notes()) n += note.name == name;
        return n;
    }

private:
    std::mutex mutex_;
    std::vector<platform::notecenter::Note> notes_;
};

// Gives each case its own device, with the phone scripted from the test process. A case usually
// calls sync() with a request, sends files with sendAsset(), waits in awaitSynced() and then reads
// the library and albums directly, not through the daemon.
class PhotosSyncEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testkit::DeviceOptions options;
        options.components = {"tiklophotosd"};
        options.companion = true;
        device_ = std::make_unique<platform::testkit::Device>(std::move(options));
        ASSERT_THAT(device_->boot(), Succeeded());
        // The daemon waits for the first unlock before it handles a request, so the ordinary cases
        // unlock the device here.
        ASSERT_THAT(device_->simulator().unlock(), Succeeded());
        const auto phoneRoot = common::fs::platformStateDir() / "companion-phone";
        // Connecting is tried again until it succeeds, so a case does not depend on the link being
        // ready the moment the boot returns.
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            auto connected = peers::phone::PhonePeer::connect(phoneRoot, std::string(photosync::kPhotosChannel));
            if (connected) phone_ = std::move(*connected);
            return phone_ != nullptr;
        }));
        ASSERT_THAT(phone_->setProperties({{"productVersion", "12.1"}}), Succeeded());
        // Listening starts before any request is sent, so the first status of a case is not
        // missed.
        notes_ = std::make_unique<HeardNotes>();
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "tiklophotosd:\n" << platform::testkit::readText(device_->jobLog(kLabel)) << "\n";
        notes_.reset();
        phone_.reset();
        // The shared library object belongs to the test process and outlives the case, so it is
        // closed before the device beneath it is shut down.
        photos::PhotoLibrary::shared().closeForTesting();
        device_->shutdown();
    }

    // Sends the request and answers the wrist's library.
    std::shared_ptr<photosync::YPTOLibrary> sync(const std::shared_ptr<YPTOSyncRequest>& request) {
        // Asking for a peer response lets the answer be matched: the identifier returned here
        // comes back as the answer's incomingResponseIdentifier, which the wait below compares.
        auto sent = phone_->sendData(requestFrame(photosync::kSyncMessageID, request->data()),
                                     {{std::string(companion::kSendMessageOptionExpectsPeerResponseKey), true}});
        EXPECT_TRUE(sent) << (sent ? "" : sent.error().description());
        if (!sent) return nullptr;
        auto response = phone_->awaitMessage([&](const peers::phone::IncomingMessage& m) { return m.context.incomingResponseIdentifier == *sent; });
        EXPECT_TRUE(response);
        // The answer's two leading bytes are needed for the id check and the subspan below. Null
        // means that the send failed, no answer came or it was too short.
        if (!response || response->data.size() < 2) return nullptr;
        EXPECT_EQ(response->data[0], photosync::kSyncMessageID);
        auto decoded = photosync::YPTOSyncResponse::fromData(std::span(response->data).subspan(2));
        EXPECT_TRUE(decoded);
        // An answer that names no library stands for an empty one, so callers can read
        // assetsCount() without a further check. An undecodable answer returns the same but has
        // already failed the case above.
        return decoded && decoded->library() ? decoded->library() : std::make_shared<photosync::YPTOLibrary>();
    }

    std::filesystem::path stillFile(std::uint8_t number) {
        const auto path = device_->root() / ("still-" + std::to_string(number) + ".jpg");
        // Without the cast the number would be written as a character, because std::uint8_t is a
        // character type to the stream. Sending the same asset again rewrites the same file.
        std::ofstream(path, std::ios::binary) << "jpeg of " << int(number);
        return path;
    }

    // Packs both halves of a live photo into one keyed archive: a dictionary with the still's
    // bytes under 1 and the movie's under 9, written as a binary property list.
    std::filesystem::path liveFile(std::uint8_t number) {
        auto root = std::make_shared<common::archive::ArchivedDictionary>();
        root->append(std::make_shared<common::archive::ArchivedNumber>(common::Value(1)),
                     std::make_shared<common::archive::ArchivedData>(common::Bytes{'s', 't', 'i', 'l', 'l'}));
        root->append(std::make_shared<common::archive::ArchivedNumber>(common::Value(9)),
                     std::make_shared<common::archive::ArchivedData>(common::Bytes{'m', 'o', 'v'}));
        auto archive = common::archive::archive(*root);
        EXPECT_TRUE(archive);
        auto bytes = common::plist::writeBinary(*archive);
        const auto path = device_->root() / ("live-" + std::to_string(number) + ".bin");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        return path;
    }

    // A live-photo archive whose video is text, a class such an archive may not hold.
    std::filesystem::path wrongClassLiveFile() {
        auto root = std::make_shared<common::archive::ArchivedDictionary>();
        root->append(std::make_shared<common::archive::ArchivedNumber>(common::Value(1)),
                     std::make_shared<common::archive::ArchivedData>(common::Bytes{'s', 't', 'i', 'l', 'l'}));
        // Key 9 holds a string where liveFile() puts data. The rest is built the same way, so the
        // class of this one value is what makes the import fail.
        root->append(std::make_shared<common::archive::ArchivedNumber>(common::Value(9)), std::make_shared<common::archive::ArchivedString>("mov"));
        auto bytes = common::plist::writeBinary(*common::archive::archive(*root));
        const auto path = device_->root() / "live-wrong.bin";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        return path;
    }

    // Sends one file with the metadata that identifies it: its UUID, its date and "ms", which is 8
    // for a live photo and 0 for a still. The ASSERT below leaves this helper only; the calling
    // case runs on, though it is marked as failed.
    void sendAsset(const PhoneAsset& asset) {
        common::Dictionary metadata{{"_id", photosync::kAssetFileMessageID},
                                    {"uuid", uuidNumbered(asset.number).string()},
                                    {"mt", 1},
                                    {"ms", asset.live ? 8 : 0},
                                    {"cd", common::Date{asset.date}}};
        auto sent = phone_->sendResource(asset.live ? liveFile(asset.number) : stillFile(asset.number), common::Value(metadata));
        ASSERT_TRUE(sent) << sent.error().description();
    }

    // Reads the library in the test process, oldest creation date first and hidden assets
    // included. Cases that compare by position therefore list their assets by rising date.
    std::vector<std::shared_ptr<const photos::Asset>> libraryAssets() {
        auto fetched = photos::PhotoLibrary::shared().fetchAssets({.includeHiddenAssets = true, .sortDescriptors = {{photos::SortKey::CreationDate, true}}});
        EXPECT_TRUE(fetched);
        return fetched ? fetched->objects() : std::vector<std::shared_ptr<const photos::Asset>>{};
    }

    std::vector<std::shared_ptr<const photos::AssetCollection>> albums() {
        auto fetched = photos::PhotoLibrary::shared().fetchCollections(photos::CollectionType::Album, photos::CollectionSubtype::AlbumRegular);
        return fetched ? fetched->objects() : std::vector<std::shared_ptr<const photos::AssetCollection>>{};
    }

    // Waits until a sync of a library of `expected` assets has ended: the pending request is gone
    // (only a sync that ends idle with nothing left removes it) and the last report is idle.
    bool awaitSynced(std::uint64_t expected) {
        return platform::testkit::waitUntil(
            [&] {
                // Both conditions are needed. When a request is repeated, the last status may
                // still be (false, 4) from the sync before, and the saved request file shows that
                // the new one has not ended. The size is that of the library asked for, not the
                // number of photos imported.
                auto statuses = notes_->statuses();
                return !std::filesystem::exists(pendingRequestFile()) && !statuses.empty() && statuses.back() == std::make_pair(false, expected);
            },
            std::chrono::seconds(30));
    }

    // What a phone sends after an answer: each of its assets the wrist lacks or holds older.
    static std::vector<PhoneAsset> missingFrom(const std::vector<PhoneAsset>& assets, const photosync::YPTOLibrary& wristLibrary) {
        // An asset is current when the wrist holds its UUID with the same or a later date. If the
        // wrist has asset 3 at 300 and the phone has it at 350, it is missing; held at 350 it is
        // not. A held asset without a date counts as 0, and an answer without assets makes the
        // whole list missing.
        std::vector<PhoneAsset> missing;
        for (const PhoneAsset& asset : assets) {
            bool current = false;
            if (wristLibrary.assets())
                for (const auto& held : *wristLibrary.assets())
                    current = current || (photosync::uuidAsUUID(*held) == uuidNumbered(asset.number) &&
                                          photosync::dateAsDate(*held).value_or(common::Date{0}) >= common::Date{asset.date});
            if (!current) missing.push_back(asset);
        }
        return missing;
    }

    // The library's assets as (UUID, date) pairs, in creation order.
    std::vector<std::pair<common::Uuid, common::Date>> libraryContent() {
        // The order comes from the creation date but the value compared is the modification date,
        // so a replaced photo shows its new date.
        std::vector<std::pair<common::Uuid, common::Date>> content;
        for (const auto& asset : libraryAssets()) content.emplace_back(asset->uuid, asset->modificationDate.value_or(common::Date{0}));
        return content;
    }
    // The expected side of a comparison with libraryContent(). It keeps the order given, so the
    // list must run by rising date.
    static std::vector<std::pair<common::Uuid, common::Date>> contentOf(const std::vector<PhoneAsset>& assets) {
        std::vector<std::pair<common::Uuid, common::Date>> content;
        for (const PhoneAsset& asset : assets) content.emplace_back(uuidNumbered(asset.number), common::Date{asset.date});
        return content;
    }

    std::filesystem::path pendingRequestFile() const {
        return common::fs::hostPath("/var/mobile/Library/Caches/com.tamsor.TikloPhotos/SyncRequest.pbdata");
    }

    // Counts matches that do not overlap, over the job's whole log. `text` must not be empty,
    // because the search moves on by its length.
    std::size_t countInLog(const std::string& text) const {
        const std::string log = platform::testkit::readText(device_->jobLog(kLabel));
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
        return n;
    }

    // Declared first, so the device is destroyed after the phone and the observers that depend on
    // it, even if TearDown() did not reset them.
    std::unique_ptr<platform::testkit::Device> device_;
    std::unique_ptr<peers::phone::PhonePeer> phone_;
    std::unique_ptr<HeardNotes> notes_;
};

// A device with a passcode, booted anew: locked and not unlocked since.
class PhotosSyncLockedEndToEndTest : public PhotosSyncEndToEndTest {
protected:
    void SetUp() override {
        // The base set-up unlocks the device and connects the phone. A fatal failure in it would
        // only return from that function, so the macro stops this one as well.
        ASSERT_NO_FATAL_FAILURE(PhotosSyncEndToEndTest::SetUp());
        ASSERT_THAT(device_->simulator().setPasscode(kPasscode), Succeeded());
        // The set-up above has already unlocked the device once. Killing the device service with
        // signal 9 makes it start over, now with a passcode set, so that it no longer counts as
        // unlocked.
        ASSERT_EQ(device_->zidevectl({"kill", "com.tamsor.platform.device", "9"}).status, 0);
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            auto state = device_->simulator().lockState();
            // Being locked is not enough, since a device locked again after use is locked too. The
            // case needs one that has not been unlocked since it booted.
            return state && state->locked && !state->unlockedSinceBoot;
        }));
    }
    static constexpr const char* kPasscode = "1234";
};

// Follows one request to its end: the answer, the album records with nothing in them yet, the
// imports, the filled albums and the clean-up. It then repeats the request to show that a library
// already in step is left as it is.
TEST_F(PhotosSyncEndToEndTest, ARequestIsAnsweredAndItsPhotosLandInTheirAlbums) {
    const std::vector<PhoneAsset> assets = {{1, 100}, {2, 200, true}, {3, 300}, {4, 400, true}};
    // Album 50 feeds two targets; album 51 holds an index past the library, which is skipped.
    auto request = requestOf(assets, {{50, {0, 1}, {1, 2}, "Holiday"}, {51, {2, 3, 9}, {3}, "Pets"}});
    auto wristLibrary = sync(request);
    ASSERT_TRUE(wristLibrary);
    EXPECT_EQ(wristLibrary->assetsCount(), 0u);
    EXPECT_TRUE(std::filesystem::exists(pendingRequestFile()));
    EXPECT_TRUE(std::filesystem::exists(common::fs::hostPath(kKeepAliveFile)));  // its imports are in hand
    // The album records are written by the daemon in its own time after the answer, so they are
    // read once it has announced a change.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return notes_->count(kRidarCollectionChangedNotification) >= 1; }));
    auto stored = platform::photosui::storedRidarCollections();
    // There is one record for each album and target: album 50 gives targets 1 and 2, album 51
    // gives target 3. Of album 51's indexes 2, 3 and 9 only two lie within the four assets, so its
    // remote count is 2.
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].collectionTarget, 1);
    EXPECT_EQ(stored[1].collectionTarget, 2);
    EXPECT_EQ(stored[0].remoteCount, 2);
    EXPECT_EQ(stored[0].localCount, 0);
    EXPECT_EQ(stored[2].remoteCount, 2);
    EXPECT_EQ(stored[0].title, "Holiday");
    auto made = albums();
    ASSERT_EQ(made.size(), 3u);
    // rfind with position 0 tests for a prefix. The library's album does not carry the phone's
    // title "Holiday", which is kept in the stored record; the rest of the name after the bracket
    // is left unchecked.
    EXPECT_EQ(made[0]->title.rfind("Album-1 [", 0), 0u) << made[0]->title;
    EXPECT_EQ(made[1]->title.rfind("Album-2 [", 0), 0u) << made[1]->title;

    for (const PhoneAsset& asset : assets) sendAsset(asset);
    ASSERT_TRUE(awaitSynced(4));
    // Syncing was told before the idle report, with the size the library is to have.
    const auto statuses = notes_->statuses();
    // awaitSynced() vouches for the last status alone, so the earlier (true, 4) is looked for
    // anywhere in the list.
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), std::make_pair(true, std::uint64_t{4})), statuses.end());

    auto imported = libraryAssets();
    ASSERT_EQ(imported.size(), 4u);
    // The dates 100 to 400 rise with the position, so imported[i] is the photo sent as assets[i].
    for (std::size_t i = 0; i < assets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(imported[i]->uuid, uuidNumbered(assets[i].number));
        EXPECT_EQ(imported[i]->creationDate, common::Date{assets[i].date});
        EXPECT_EQ(imported[i]->modificationDate, common::Date{assets[i].date});
        EXPECT_EQ(imported[i]->isFlickra(), assets[i].live);
        // A live photo is stored as two resources, its still and its movie; a plain one has a
        // single resource.
        EXPECT_EQ(imported[i]->resources.size(), assets[i].live ? 2u : 1u);
    }
    stored = platform::photosui::storedRidarCollections();
    ASSERT_EQ(stored.size(), 3u);
    for (const auto& record : stored) EXPECT_EQ(record.localCount, 2) << record.description();
    made = albums();
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0]->members.size(), 2u);
    EXPECT_EQ(made[2]->members.size(), 2u);
    // The last transaction ends right after the idle report.
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return !std::filesystem::exists(common::fs::hostPath(kKeepAliveFile)); }));
    // No temporary or import file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(common::fs::hostPath("/var/mobile/tmp")))
        ADD_FAILURE() << "left behind: " << entry.path();

    auto snapshots = platform::simfeed::records(platform::shell::kSnapshotCallsFeed);
    ASSERT_TRUE(snapshots);
    // The first recorded call must drop the old snapshot of the photos app and the last must ask
    // for a new one. Calls in between are not looked at.
    ASSERT_GE(snapshots->size(), 2u);
    EXPECT_EQ(*snapshots->front().stringAt("Call"), "invalidateSnapshot");
    EXPECT_EQ(*snapshots->back().stringAt("Call"), "setSnapshotRequest");
    EXPECT_EQ(*snapshots->back().stringAt("BundleID"), kPhotosAppBundleID);

    // The same request again changes nothing and announces no album change.
    const std::size_t albumNotes = notes_->count(kRidarCollectionChangedNotification);
    auto again = sync(request);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->assetsCount(), 4u);
    ASSERT_TRUE(awaitSynced(4));
    EXPECT_EQ(notes_->count(kRidarCollectionChangedNotification), albumNotes);
    EXPECT_EQ(libraryAssets().size(), 4u);
}

// Covers the three ways a second request can differ from the first: a photo is gone, a photo is
// newer and an album is no longer listed.
TEST_F(PhotosSyncEndToEndTest, ALaterRequestDeletesReplacesAndDropsAlbums) {
    const std::vector<PhoneAsset> first = {{1, 100}, {2, 200}, {3, 300}};
    sync(requestOf(first, {{50, {0, 1}, {1}, "A"}, {51, {2}, {2}, "B"}}));
    for (const PhoneAsset& asset : first) sendAsset(asset);
    ASSERT_TRUE(awaitSynced(3));
    // Position 1 is asset 2, because the library is read by rising creation date. The fetched
    // object is kept so that its objectID can be compared after the replacement.
    const auto replaced = libraryAssets()[1];

    // 1 gone, 2 newer, 3 unchanged; album 51 dropped.
    const std::vector<PhoneAsset> second = {{2, 250}, {3, 300}};
    // Index 0 now means asset 2, the first of the new list, so album 50 ends with one member.
    auto wristLibrary = sync(requestOf(second, {{50, {0}, {1}, "A"}}));
    ASSERT_TRUE(wristLibrary);
    // The answer describes the wrist as it was when the request came, so asset 1, which is about
    // to be deleted, is still counted.
    EXPECT_EQ(wristLibrary->assetsCount(), 3u);
    // Asset 3 is held at 300 and asked for at 300, so only the newer version of asset 2 has to be
    // sent.
    sendAsset(second[0]);
    ASSERT_TRUE(awaitSynced(2));
    auto assets = libraryAssets();
    ASSERT_EQ(assets.size(), 2u);
    EXPECT_EQ(assets[0]->uuid, uuidNumbered(2));
    EXPECT_EQ(assets[0]->objectID, replaced->objectID);  // replaced in place
    EXPECT_EQ(assets[0]->modificationDate, common::Date{250});
    // The adjustment marks a photo that was edited in place. The next case, where the photo is
    // imported anew, expects none.
    ASSERT_TRUE(assets[0]->adjustment);
    EXPECT_EQ(assets[0]->adjustment->formatIdentifier, "com.tamsor.tiklophotos");
    EXPECT_EQ(assets[0]->adjustment->formatVersion, "1.0");
    auto kept = albums();
    ASSERT_EQ(kept.size(), 1u);
    auto stored = platform::photosui::storedRidarCollections();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].localCount, 1);
}

TEST_F(PhotosSyncEndToEndTest, AReplacementTheLibraryCannotRenderIsDeletedAndImportedAnew) {
    sync(requestOf({{1, 100}}, {}));
    sendAsset({1, 100});
    ASSERT_TRUE(awaitSynced(1));
    const auto original = libraryAssets().at(0);
    // Set after the first import, so the original goes in normally and only the replacement meets
    // the error.
    ASSERT_TRUE(platform::photos::PhotosForTesting::setOrientationErrorUUIDs({uuidNumbered(1).string()}));
    sync(requestOf({{1, 150}}, {}));
    sendAsset({1, 150});
    ASSERT_TRUE(awaitSynced(1));
    auto assets = libraryAssets();
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0]->uuid, uuidNumbered(1));
    EXPECT_NE(assets[0]->objectID, original->objectID);  // a new asset under the same UUID
    EXPECT_FALSE(assets[0]->adjustment);
    EXPECT_EQ(assets[0]->modificationDate, common::Date{150});
}

// Sends malformed messages first and then malformed files within a valid sync. Bad files must
// still count as done, or the sync would never end and the saved request would stay.
TEST_F(PhotosSyncEndToEndTest, BadInputFromThePhoneIsLoggedAndCountedWithoutACrash) {
    ASSERT_TRUE(phone_->sendData(common::Bytes{8, 0}));                             // too short for a request
    ASSERT_TRUE(phone_->sendData(requestFrame(77, common::Bytes{1, 2, 3})));        // an unknown id
    ASSERT_TRUE(phone_->sendData(requestFrame(photosync::kSyncMessageID, common::Bytes{0x0A, 0x7F})));  // undecodable
    const std::vector<PhoneAsset> assets = {{1, 100}, {2, 200}};
    // Index -4 lies before the first asset, as 9 in the first case lies past the last. The daemon
    // has to get past it for the rest of this case to run.
    sync(requestOf(assets, {{50, {0, -4, 1}, {1}, "A"}}));
    // Files with a bad UUID or none, one that is empty and a live archive of the wrong classes
    // count as done and import nothing.
    ASSERT_TRUE(phone_->sendResource(stillFile(9), common::Value(common::Dictionary{{"_id", 9}, {"uuid", "not a uuid"}, {"mt", 1}, {"cd", common::Date{5}}})));
    ASSERT_TRUE(phone_->sendResource(stillFile(8), common::Value(common::Dictionary{{"_id", 9}, {"mt", 1}, {"cd", common::Date{5}}})));
    const auto empty = device_->root() / "empty.jpg";
    // Opening and closing the stream leaves a file of zero bytes. Its metadata is valid and names
    // asset 2, so the content alone makes the import fail.
    std::ofstream(empty).close();
    ASSERT_TRUE(phone_->sendResource(empty, common::Value(common::Dictionary{{"_id", 9}, {"uuid", uuidNumbered(2).string()}, {"mt", 1}, {"cd", common::Date{200}}})));
    ASSERT_TRUE(phone_->sendResource(wrongClassLiveFile(),
                                     common::Value(common::Dictionary{{"_id", 9}, {"uuid", uuidNumbered(1).string()}, {"mt", 1}, {"ms", 8}, {"cd", common::Date{100}}})));
    // The 2 is the size of the library asked for. The sync reaches idle with that size although
    // nothing was imported, because the failed files of assets 1 and 2 count as done.
    ASSERT_TRUE(awaitSynced(2));
    // Two files fail on their metadata and two on their content, so each message must appear
    // exactly twice.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return countInLog("names no UUID or creation date") == 2 && countInLog("Could not import asset") == 2; }));
    EXPECT_TRUE(libraryAssets().empty());
    // The daemon still answers.
    auto library = sync(requestOf(assets, {}));
    ASSERT_TRUE(library);
    // The last request lists no albums, so album "A" of the earlier request is gone by the time
    // the answer has arrived.
    EXPECT_TRUE(albums().empty());
}

// Kills the daemon twice: once in the middle of a sync, when it must come back and finish, and
// once idle, when it must stay down. The keep-alive file makes the difference.
TEST_F(PhotosSyncEndToEndTest, KilledWithWorkInHandItIsStartedAgainAndTakesUpTheSavedRequest) {
    const std::vector<PhoneAsset> assets = {{1, 100}, {2, 200}};
    sync(requestOf(assets, {}));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !notes_->statuses().empty() && notes_->statuses().back().first; }));
    EXPECT_TRUE(std::filesystem::exists(pendingRequestFile()));
    EXPECT_TRUE(std::filesystem::exists(common::fs::hostPath(kKeepAliveFile)));  // work in hand
    const pid_t pid = device_->listedPid(kLabel);
    ASSERT_GT(pid, 0);
    // Counted before the kill, so the wait below accepts only a status posted after it. Without
    // this the earlier (true, 2) would end the wait at once.
    const std::size_t before = notes_->statuses().size();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);

    // The marker keeps the job alive: the launcher starts it again, and the saved request is
    // taken up at its first connection without the phone asking.
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        auto statuses = notes_->statuses();
        return statuses.size() > before && statuses.back() == std::make_pair(true, std::uint64_t{2});
    }, std::chrono::seconds(30)));
    const pid_t restarted = device_->listedPid(kLabel);
    EXPECT_GT(restarted, 0);
    EXPECT_NE(restarted, pid);
    // The saved request must be taken up exactly once. The same count is checked again after the
    // link has gone down and come back.
    EXPECT_EQ(countInLog("Resuming the saved sync request"), 1u);

    // A second connection does not take the saved request up again: the first file's import
    // stands and the second ends the sync.
    sendAsset(assets[0]);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return libraryAssets().size() == 1; }));
    // The link is dropped and restored with a wait on each side. The counts are taken first, so
    // each wait ends on a new log line and the daemon has really seen both changes before the
    // second file is sent.
    const std::size_t disconnections = countInLog("isConnected: 0"), connections = countInLog("isConnected: 1");
    ASSERT_THAT(phone_->setLinkUp(false), Succeeded());
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return countInLog("isConnected: 0") > disconnections; }));
    ASSERT_THAT(phone_->setLinkUp(true), Succeeded());
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return countInLog("isConnected: 1") > connections; }));
    sendAsset(assets[1]);
    ASSERT_TRUE(awaitSynced(2));
    EXPECT_EQ(libraryAssets().size(), 2u);
    EXPECT_EQ(countInLog("Resuming the saved sync request"), 1u);
    // The resumed request's answer is dropped: the phone heard only the answer to its request.
    EXPECT_FALSE(phone_->awaitMessage([](const peers::phone::IncomingMessage& m) { return m.context.incomingResponseIdentifier.has_value(); },
                                      std::chrono::milliseconds(0)));

    // Idle, the marker is gone: killed now, it stays down until the phone speaks again.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !std::filesystem::exists(common::fs::hostPath(kKeepAliveFile)); }));
    // The wait above matters: killed while the keep-alive file still exists, the job would be
    // started again and its pid would not stay 0.
    ASSERT_EQ(::kill(restarted, SIGKILL), 0);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_->listedPid(kLabel) == 0; }));
}


// Sends a second request while the first still has files outstanding. The end state must be that
// of the second alone, whichever of the first's files were imported in time.
TEST_F(PhotosSyncEndToEndTest, BackToBackRequestsEndIdleWithTheSecondsContentWhateverFilesCameBetween) {
    const std::vector<PhoneAsset> first = {{1, 100}, {2, 200}, {3, 300}, {4, 400}, {5, 500}};
    sync(requestOf(first, {{50, {0, 1, 2, 3, 4}, {1}, "A"}}));
    // Between the two requests: some of the first's files, one twice, and one neither asks for.
    for (const PhoneAsset& asset : std::vector<PhoneAsset>{{1, 100}, {2, 200}, {3, 300}, {3, 300}, {99, 990}, {4, 400}}) sendAsset(asset);

    // 1, 2 and 5 gone, 3 newer, 6 and 7 new; the album follows.
    const std::vector<PhoneAsset> second = {{3, 350}, {4, 400}, {6, 600}, {7, 700}};
    auto wristLibrary = sync(requestOf(second, {{50, {0, 1, 2, 3}, {1}, "A"}}));
    ASSERT_TRUE(wristLibrary);
    // How many early files were in when the answer was made depends on timing, so the list is
    // worked out from the answer. Asset 3 is sent unless held at 350, 4 only if not yet held, and
    // 6 and 7 are new.
    for (const PhoneAsset& asset : missingFrom(second, *wristLibrary)) sendAsset(asset);
    ASSERT_TRUE(awaitSynced(second.size()));
    EXPECT_EQ(libraryContent(), contentOf(second));
    auto stored = platform::photosui::storedRidarCollections();
    ASSERT_EQ(stored.size(), 1u);
    // The record's local count may be updated after the idle report, so it is waited for instead
    // of read once.
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return platform::photosui::storedRidarCollections().at(0).localCount == 4; }));
    ASSERT_EQ(albums().size(), 1u);
    EXPECT_EQ(albums()[0]->members.size(), 4u);
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return !std::filesystem::exists(common::fs::hostPath(kKeepAliveFile)); }));

    // Surplus files once idle: a duplicate and one no request names leave the status idle...
    const std::size_t reports = notes_->statuses().size();
    sendAsset({7, 700});
    sendAsset({98, 980});
    // The library grows from four assets to five: the duplicate of 7 adds nothing, while 98 is
    // imported although no request names it.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return libraryAssets().size() == second.size() + 1; }));
    const auto statuses = notes_->statuses();
    for (std::size_t i = reports; i < statuses.size(); ++i) EXPECT_FALSE(statuses[i].first) << i;
    // ...and the next request deletes the stray one and ends idle.
    wristLibrary = sync(requestOf(second, {{50, {0, 1, 2, 3}, {1}, "A"}}));
    ASSERT_TRUE(wristLibrary);
    EXPECT_EQ(wristLibrary->assetsCount(), second.size() + 1);
    // Everything asked for is already held, so no file follows, and the sync must reach idle by
    // deleting the stray asset alone.
    EXPECT_TRUE(missingFrom(second, *wristLibrary).empty());
    ASSERT_TRUE(awaitSynced(second.size()));
    EXPECT_EQ(libraryContent(), contentOf(second));
}


// Checks the start of the daemon by the phone's first message, when the saved request, the first
// connection and the incoming files all meet.
TEST_F(PhotosSyncEndToEndTest, ARequestThatStartsTheDaemonIsHandledOnceWithTheFilesRightBehindIt) {
    // Nothing starts the daemon before the phone speaks.
    EXPECT_EQ(device_->listedPid(kLabel), 0);

    // The request and its files come at once: the saved request is this request, and the first
    // connection must not start it over under the files' imports.
    const std::vector<PhoneAsset> assets = {{1, 100}, {2, 200}, {3, 300}};
    auto request = requestOf(assets, {});
    // sync() is not used here because it waits for the answer. The files must be on their way
    // before the daemon has answered.
    auto sent = phone_->sendData(requestFrame(photosync::kSyncMessageID, request->data()),
                                 {{std::string(companion::kSendMessageOptionExpectsPeerResponseKey), true}});
    ASSERT_TRUE(sent) << sent.error().description();
    for (const PhoneAsset& asset : assets) sendAsset(asset);
    auto response = phone_->awaitMessage([&](const peers::phone::IncomingMessage& m) { return m.context.incomingResponseIdentifier == *sent; },
                                         std::chrono::seconds(30));
    ASSERT_TRUE(response);
    EXPECT_GT(device_->listedPid(kLabel), 0);
    // The link started it by posting its launch notification.
    const std::string log = platform::testkit::readText(device_->launcherLog());
    const auto started = log.find(std::string("Started ") + kLabel);
    ASSERT_NE(started, std::string::npos) << log;
    // Cuts the launcher's line out of the log, from "Started" to the line break, and requires that
    // it does not say "on demand".
    EXPECT_EQ(log.substr(started, log.find('\n', started) - started).find("on demand"), std::string::npos);
    ASSERT_TRUE(awaitSynced(assets.size()));
    // A request started over would disturb imports already done, so the final content is compared
    // in full, with dates, and not just by its count.
    EXPECT_EQ(libraryContent(), contentOf(assets));
}


TEST_F(PhotosSyncLockedEndToEndTest, ARequestThatStartsTheDaemonBeforeTheFirstUnlockIsAnsweredOnceUnlocked) {
    EXPECT_EQ(device_->listedPid(kLabel), 0);
    auto request = requestOf({{1, 100}, {2, 200}}, {});
    auto sent = phone_->sendData(requestFrame(photosync::kSyncMessageID, request->data()),
                                 {{std::string(companion::kSendMessageOptionExpectsPeerResponseKey), true}});
    ASSERT_TRUE(sent) << sent.error().description();
    // Started by the request, it waits for the first unlock before it touches anything.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return countInLog("Will wait for first unlock...") == 1; }, std::chrono::seconds(30)));
    EXPECT_GT(device_->listedPid(kLabel), 0);
    EXPECT_FALSE(std::filesystem::exists(pendingRequestFile()));

    ASSERT_THAT(device_->simulator().unlock(std::string(kPasscode)), Succeeded());
    // Matched by the identifier of the message sent before the unlock, so the original request is
    // what gets answered; the phone does not send it again.
    auto response = phone_->awaitMessage([&](const peers::phone::IncomingMessage& m) { return m.context.incomingResponseIdentifier == *sent; },
                                         std::chrono::seconds(30));
    ASSERT_TRUE(response);
    ASSERT_GE(response->data.size(), 2u);
    EXPECT_EQ(response->data[0], photosync::kSyncMessageID);
    auto answered = photosync::YPTOSyncResponse::fromData(std::span(response->data).subspan(2));
    ASSERT_TRUE(answered);
    // An answer with no library and one with an empty library both count as zero assets.
    EXPECT_EQ(answered->library() ? answered->library()->assetsCount() : 0u, 0u);
    EXPECT_TRUE(std::filesystem::exists(pendingRequestFile()));  // its two photos are still to come
}

// Blocks the message store with a folder that holds another folder, so neither opening nor
// replacing it can work. The daemon must give up for good: a keep-alive file left behind would
// have the launcher start it again and again.
TEST_F(PhotosSyncEndToEndTest, AMessageStoreThatCannotBeOpenedTwiceEndsTheDaemonAndItsMarker) {
    // A folder where the store's file belongs: it neither opens nor is made anew.
    std::filesystem::create_directories(
        common::fs::hostPath("/var/mobile/Library/Caches/com.tamsor.TikloPhotos/yms.com.tamsor.private.ferrit.photos.proxy.db/kept"));
    // The marker of work in hand would start it again after an exit; the phone starts it now.
    const auto marker = common::fs::hostPath(kKeepAliveFile);
    std::filesystem::create_directories(marker.parent_path());
    std::ofstream(marker).close();
    // The owner is taken from the mobile home folder of this device, because files made here
    // belong to the user running the test.
    struct stat home {};
    ASSERT_EQ(::stat(common::fs::hostPath("/var/mobile").c_str(), &home), 0);
    for (const auto& made : {marker.parent_path(), marker}) ASSERT_EQ(::chown(made.c_str(), home.st_uid, home.st_gid), 0);  // the daemon's, as it makes them
    // No answer is asked for, since the daemon is expected to exit before it can give one.
    ASSERT_TRUE(phone_->sendData(requestFrame(photosync::kSyncMessageID, requestOf({{1, 100}}, {})->data())));
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        return platform::testkit::readText(device_->jobLog(kLabel)).find("open has failed after second try") != std::string::npos;
    }, std::chrono::seconds(30)));
    // It stops for good: the marker that would start it again went first.
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        // The status reads "-" as long as no exit is listed for the job, so the wait goes on until
        // a real one appears.
        auto exited = device_->listedExitStatus(kLabel);
        return exited && *exited != "-";
    }, std::chrono::seconds(30)));
    EXPECT_FALSE(std::filesystem::exists(marker));
    // A pid of 0 after the exit shows that the launcher has not started the job again.
    EXPECT_EQ(device_->listedPid(kLabel), 0);
}

}  // namespace
}  // namespace tiklophotosd
