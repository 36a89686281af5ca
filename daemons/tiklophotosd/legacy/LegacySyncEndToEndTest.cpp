// The legacy side as a phone of system 10 meets it: the real launcher in a temporary device root
// with the paired-device link; the phone scripted on the photos channel answers the wrist's
// sync and asset requests; the photo library, the preferences and the daemon's files are read
// back here.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <set>
#include <sstream>

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/prefs/Preferences.h"
#include "daemons/tiklophotosd/legacy/YPTOTikloSide.h"
#include "libs/messages/photos/LegacyPhotoSyncViews.h"
#include "libs/messages/photos/PhotoSyncMessageIDs.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/companion/MessageTimeout.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/photos/PhotosFixture.h"
#include "platform/purgeable/Purgeable.h"
#include "platform/purgeable/PurgeableCallbacks.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/phone/PhonePeer.h"

namespace tiklophotosd {
namespace {

namespace companion = platform::companion;
namespace photos = platform::photos;
using peers::phone::IncomingMessage;
using platform::testkit::Succeeded;

constexpr const char* kLegacyJobLabel = "com.tamsor.tiklophotosd";

common::Uuid legacyUuid(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = 0x1E;
    bytes[15] = n;
    return common::Uuid(bytes);
}

common::Bytes bytesOf(const common::Uuid& uuid) { return common::Bytes(uuid.bytes().begin(), uuid.bytes().end()); }

// One photo of the phone: its number and its modification date (seconds).
struct LegacyPhoto {
    std::uint8_t number;
    double date;
    bool live = false;  // its video exists and is shown
};

std::shared_ptr<photosync::YPTOLegacyFullSync> fullSyncOf(const std::vector<LegacyPhoto>& photos) {
    auto sync = std::make_shared<photosync::YPTOLegacyFullSync>();
    std::vector<common::Uuid> uuids;
    std::vector<common::Date> dates;
    for (const LegacyPhoto& photo : photos) {
        uuids.push_back(legacyUuid(photo.number));
        dates.push_back(common::Date{photo.date});
    }
    photosync::setAssetUUIDArray(*sync, uuids);
    photosync::setModificationDatesAsDates(*sync, dates);
    return sync;
}

bool isWristRequest(const IncomingMessage& message, std::uint16_t id) {
    return message.data.size() >= 3 && message.data[0] == (id & 0xFF) && message.data[1] == (id >> 8);
}

std::span<const std::uint8_t> payloadOf(const IncomingMessage& message) { return std::span(message.data).subspan(3); }

class LegacySyncEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testkit::DeviceOptions options;
        options.components = {"tiklophotosd"};
        options.companion = true;
        options.launcherOptions = launcherOptions_;
        device_ = std::make_unique<platform::testkit::Device>(std::move(options));
        ASSERT_THAT(device_->boot(), Succeeded());
        ASSERT_THAT(device_->simulator().unlock(), Succeeded());
        const auto phoneRoot = common::fs::platformStateDir() / "companion-phone";
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            auto connected = peers::phone::PhonePeer::connect(phoneRoot, std::string(photosync::kPhotosChannel));
            if (connected) phone_ = std::move(*connected);
            return phone_ != nullptr;
        }));
        ASSERT_THAT(phone_->setProperties({{"productVersion", "10.3"}}), Succeeded());
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "tiklophotosd:\n" << platform::testkit::readText(device_->jobLog(kLegacyJobLabel)) << "\n";
        phone_.reset();
        photos::PhotoLibrary::shared().closeForTesting();
        device_->shutdown();
    }

    void setPreference(const std::string& key, common::Value value) {
        auto preferences = common::prefs::Preferences::forDomain(kTikloPhotosPreferencesDomain);
        ASSERT_TRUE(preferences);
        ASSERT_TRUE(preferences->setValue(key, std::move(value)));
    }
    std::optional<common::Value> preference(const std::string& key) {
        auto preferences = common::prefs::Preferences::forDomain(kTikloPhotosPreferencesDomain);
        return preferences ? preferences->copyValue(key) : std::nullopt;
    }

    // The phone asks for a sync (id 3, which also starts the daemon) and takes the wrist's
    // sync request (id 1); the latest one is the one that counts.
    std::optional<IncomingMessage> askForSync() {
        EXPECT_TRUE(phone_->sendData(common::Bytes{photosync::kLegacyNeedsSyncMessageID, 0, 2}));
        return awaitSyncRequest();
    }
    std::optional<IncomingMessage> awaitSyncRequest() {
        auto request = phone_->awaitMessage([](const IncomingMessage& m) { return isWristRequest(m, photosync::kLegacySyncMessageID); },
                                            std::chrono::seconds(30));
        // The wrist asks once at its connection and once for the phone's notice: take the last.
        while (auto later = phone_->awaitMessage([](const IncomingMessage& m) { return isWristRequest(m, photosync::kLegacySyncMessageID); },
                                                 std::chrono::milliseconds(300)))
            request = later;
        return request;
    }

    void answer(const IncomingMessage& request, std::uint16_t id, const common::Bytes& payload) {
        common::Bytes frame{static_cast<std::uint8_t>(id & 0xFF), static_cast<std::uint8_t>(id >> 8)};
        frame.insert(frame.end(), payload.begin(), payload.end());
        auto sent = phone_->sendData(frame, {{std::string(companion::kSendMessageOptionPeerResponseIdentifierKey), request.context.outgoingResponseIdentifier}});
        ASSERT_TRUE(sent) << sent.error().description();
    }

    void answerSync(const IncomingMessage& request, const std::shared_ptr<photosync::YPTOLegacyFullSync>& sync, bool redundant = false) {
        photosync::YPTOLegacySyncResponse response;
        if (!redundant) response.setSync(sync);
        response.setSyncRedundant(redundant);
        answer(request, photosync::kLegacySyncMessageID, response.data());
    }

    // Answers every asset request with the photo it names until `count` were answered; the
    // most requests seen unanswered at once.
    std::size_t serveAssets(const std::vector<LegacyPhoto>& photos, std::size_t count) {
        std::size_t answered = 0, mostInFlight = 0;
        std::vector<IncomingMessage> waiting;
        while (answered < count) {
            // Take every request that has come, then answer the oldest.
            while (auto request = phone_->awaitMessage([](const IncomingMessage& m) { return isWristRequest(m, photosync::kLegacyAssetMessageID); },
                                                       waiting.empty() ? std::chrono::milliseconds(30000) : std::chrono::milliseconds(300)))
                waiting.push_back(*request);
            if (waiting.empty()) break;
            mostInFlight = std::max(mostInFlight, waiting.size());
            const IncomingMessage request = waiting.front();
            waiting.erase(waiting.begin());
            auto asked = photosync::YPTOLegacyAssetRequest::fromData(payloadOf(request));
            EXPECT_TRUE(asked && asked->uuid());
            if (!asked || !asked->uuid()) break;
            assetRequests_.push_back(*asked->uuid());
            photosync::YPTOLegacyAssetResponse response;
            for (const LegacyPhoto& photo : photos)
                if (bytesOf(legacyUuid(photo.number)) == *asked->uuid()) {
                    auto asset = std::make_shared<photosync::YPTOLegacyAsset>();
                    asset->setUuid(*asked->uuid());
                    photosync::setCreationDateAsDate(*asset, common::Date{photo.date - 50});
                    photosync::setModificationDateAsDate(*asset, common::Date{photo.date});
                    auto representation = std::make_shared<photosync::YPTOLegacyAssetRepresentation>();
                    representation->setImage(common::Bytes{'j', 'p', 'g', photo.number});
                    asset->setRepresentation(representation);
                    asset->setFlickraVideoExists(photo.live);
                    response.setAsset(asset);
                }
            answer(request, photosync::kLegacyAssetMessageID, response.data());
            ++answered;
        }
        return mostInFlight;
    }

    std::optional<IncomingMessage> awaitFinished() {
        return phone_->awaitMessage([](const IncomingMessage& m) { return m.data.size() == 3 && isWristRequest(m, photosync::kLegacySyncFinishedMessageID); },
                                    std::chrono::seconds(30));
    }

    std::vector<std::shared_ptr<const photos::Asset>> libraryPhotos() {
        auto fetched = photos::PhotoLibrary::shared().fetchAssets({.sortDescriptors = {{photos::SortKey::CreationDate, true}}});
        EXPECT_TRUE(fetched);
        return fetched ? fetched->objects() : std::vector<std::shared_ptr<const photos::Asset>>{};
    }
    // The library's photos as the phone's numbers with their modification dates.
    std::map<std::uint8_t, double> libraryByNumber() {
        std::map<std::uint8_t, double> found;
        for (const auto& asset : libraryPhotos()) found[asset->uuid.bytes()[15]] = asset->modificationDate ? asset->modificationDate->seconds : -1;
        return found;
    }
    // Photo `number` already on the wrist, modified at 100; its object id (0 when it failed).
    std::int64_t seedPhoto(std::uint8_t number) {
        const auto seeded = device_->root() / "seed.jpg";
        std::ofstream(seeded) << "old";
        EXPECT_TRUE(photos::PhotoLibrary::shared().performChangesAndWait([&](photos::ChangeRequests& changes) {
            auto& request = changes.createAsset(legacyUuid(number));
            request.addResource(photos::ResourceType::Photo, seeded);
            request.setModificationDate(common::Date{100});
        }));
        const auto photos = libraryPhotos();
        return photos.empty() ? 0 : photos.front()->objectID;
    }
    // The library this process made belongs to the daemon's user, as one it made itself would.
    void handLibraryToTheDaemon() {
        struct stat home {};
        ASSERT_EQ(::stat(common::fs::hostPath("/var/mobile").c_str(), &home), 0);
        for (const char* folder : {"/var/mobile/Media"}) {
            const auto root = common::fs::hostPath(folder);
            ASSERT_EQ(::chown(root.c_str(), home.st_uid, home.st_gid), 0);
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
                ASSERT_EQ(::lchown(entry.path().c_str(), home.st_uid, home.st_gid), 0) << entry.path();
        }
    }
    // A file of the sync cache folder, which lies in the active pairing's store.
    std::filesystem::path cacheFile(const std::string& name) const {
        std::error_code ec;
        for (const auto& pairing : std::filesystem::directory_iterator(common::fs::hostPath("/var/mobile/Library/DeviceRegistry"), ec))
            if (std::filesystem::is_directory(pairing.path() / "com.tamsor.TikloPhotos")) return pairing.path() / "com.tamsor.TikloPhotos" / name;
        return {};
    }

    std::size_t countInLog(const std::string& text) const {
        const std::string log = platform::testkit::readText(device_->jobLog(kLegacyJobLabel));
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
        return n;
    }

    // The device-clock times (seconds) of the daemon's log lines that hold `text`.
    std::vector<double> loggedTimes(const std::string& text) const {
        std::vector<double> times;
        std::istringstream log(platform::testkit::readText(device_->jobLog(kLegacyJobLabel)));
        for (std::string line; std::getline(log, line);) {
            if (line.find(text) == std::string::npos) continue;
            std::tm parts{};
            std::istringstream stamp(line.substr(0, 19));
            stamp >> std::get_time(&parts, "%Y-%m-%d %H:%M:%S");
            if (stamp.fail() || line.size() < 26 || line[19] != '.') continue;
            times.push_back(static_cast<double>(::timegm(&parts)) + std::stod(line.substr(20, 6)) / 1e6);
        }
        return times;
    }

    void restartLink() {
        const std::size_t disconnections = countInLog("isConnected: 0");
        ASSERT_THAT(phone_->setLinkUp(false), Succeeded());
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return countInLog("isConnected: 0") > disconnections; }));
        ASSERT_THAT(phone_->setLinkUp(true), Succeeded());
    }

    // Kills the daemon and waits until it is gone.
    void killDaemon() {
        const pid_t pid = device_->listedPid(kLegacyJobLabel);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_->listedPid(kLegacyJobLabel) != pid; }));
    }

    std::vector<std::string> launcherOptions_;
    std::unique_ptr<platform::testkit::Device> device_;
    std::unique_ptr<peers::phone::PhonePeer> phone_;
    std::vector<common::Bytes> assetRequests_;
};

TEST_F(LegacySyncEndToEndTest, TheWristAsksDownloadsAtMostTwoAtOnceAndSendsTheHashOfWhatItKept) {
    // A photo already on the wrist is replaced at the first comparison: nothing is scheduled yet.
    const auto seededObject = seedPhoto(1);
    ASSERT_NE(seededObject, 0);
    handLibraryToTheDaemon();

    const std::vector<LegacyPhoto> first = {{1, 100}, {2, 200}, {3, 300}, {4, 400}, {5, 500}};
    auto request = askForSync();
    ASSERT_TRUE(request);
    auto asked = photosync::YPTOLegacySyncRequest::fromData(payloadOf(*request));
    ASSERT_TRUE(asked);
    EXPECT_FALSE(asked->lastSyncHash());  // nothing kept yet
    EXPECT_TRUE(request->context.expectsPeerResponse);
    auto sync = fullSyncOf(first);
    answerSync(*request, sync);
    EXPECT_LE(serveAssets(first, first.size()), 2u);
    EXPECT_EQ(assetRequests_.size(), first.size());
    ASSERT_TRUE(awaitFinished());
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return libraryByNumber().size() == first.size(); }));
    EXPECT_EQ(libraryByNumber(), (std::map<std::uint8_t, double>{{1, 100}, {2, 200}, {3, 300}, {4, 400}, {5, 500}}));
    EXPECT_NE(libraryPhotos().at(0)->objectID, seededObject);  // deleted and downloaded again
    EXPECT_FALSE(std::filesystem::exists(cacheFile("syncprogress")));
    EXPECT_TRUE(std::filesystem::exists(cacheFile("lastsync")));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return !std::filesystem::exists(common::fs::hostPath(kKeepAliveFile)); }));

    // The next request carries the digest of the kept list; 1 gone, 2 newer, 6 new: only those
    // two are downloaded, the current photos are kept.
    assetRequests_.clear();
    request = askForSync();
    ASSERT_TRUE(request);
    asked = photosync::YPTOLegacySyncRequest::fromData(payloadOf(*request));
    ASSERT_TRUE(asked && asked->lastSyncHash());
    EXPECT_EQ(*asked->lastSyncHash(), photosync::lastSyncHash(*sync));
    const std::vector<LegacyPhoto> second = {{2, 250}, {3, 300}, {4, 400}, {5, 500}, {6, 600}};
    answerSync(*request, fullSyncOf(second));
    serveAssets(second, 2);
    ASSERT_TRUE(awaitFinished());
    EXPECT_EQ(assetRequests_, (std::vector<common::Bytes>{bytesOf(legacyUuid(2)), bytesOf(legacyUuid(6))}));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return libraryByNumber().count(6) == 1; }));
    EXPECT_EQ(libraryByNumber(), (std::map<std::uint8_t, double>{{2, 250}, {3, 300}, {4, 400}, {5, 500}, {6, 600}}));
    auto replaced = libraryPhotos();
    for (const auto& asset : replaced)
        if (asset->uuid == legacyUuid(2)) {
            ASSERT_TRUE(asset->adjustment);
            EXPECT_EQ(asset->adjustment->formatIdentifier, kLegacyAdjustmentFormat);
            EXPECT_EQ(asset->adjustment->formatVersion, kLegacyAdjustmentVersion);
        }

    // A redundant answer compares again against the kept list: nothing to download.
    assetRequests_.clear();
    request = askForSync();
    ASSERT_TRUE(request);
    answerSync(*request, nullptr, true);
    ASSERT_TRUE(awaitFinished());
    EXPECT_FALSE(phone_->awaitMessage([](const IncomingMessage& m) { return isWristRequest(m, photosync::kLegacyAssetMessageID); },
                                      std::chrono::milliseconds(300)));
    EXPECT_EQ(libraryByNumber().size(), second.size());
}

TEST_F(LegacySyncEndToEndTest, APhotoWhoseAdjustmentHasABadOrientationIsSavedAgainBeforeTheSyncEnds) {
    const auto seededObject = seedPhoto(1);
    ASSERT_NE(seededObject, 0);
    ASSERT_TRUE(photos::PhotosForTesting::setOrientationErrorUUIDs({legacyUuid(1).string()}));
    handLibraryToTheDaemon();

    // A newer version of the photo on the wrist: its adjustment fails, the photo is deleted and
    // created again, and the end of the sync waits for that.
    const std::vector<LegacyPhoto> newer = {{1, 150}};
    auto request = askForSync();
    ASSERT_TRUE(request);
    answerSync(*request, fullSyncOf(newer));
    serveAssets(newer, 1);
    ASSERT_TRUE(awaitFinished());
    EXPECT_EQ(libraryByNumber(), (std::map<std::uint8_t, double>{{1, 150}}));
    ASSERT_EQ(libraryPhotos().size(), 1u);
    EXPECT_NE(libraryPhotos().at(0)->objectID, seededObject);
}

TEST_F(LegacySyncEndToEndTest, PhotosThatDoNotFitAreLeftOutAndCountedToThePhoneOnce) {
    setPreference("FakeSpaceAvailable", 3);
    auto pressure = platform::notify::CheckToken(kDiskPressureChangedNotification);
    ASSERT_TRUE(pressure.check());  // the first check says true
    std::vector<LegacyPhoto> photos;
    for (std::uint8_t n = 1; n <= 10; ++n) photos.push_back({n, 100.0 * n});
    auto request = askForSync();
    ASSERT_TRUE(request);
    answerSync(*request, fullSyncOf(photos));
    auto missing = phone_->awaitMessage([](const IncomingMessage& m) { return isWristRequest(m, photosync::kLegacyDiskFullMessageID); },
                                        std::chrono::seconds(30));
    ASSERT_TRUE(missing);
    auto told = photosync::YPTOLegacyDiskFullRequest::fromData(payloadOf(*missing));
    ASSERT_TRUE(told);
    EXPECT_EQ(told->missingPhotosCount(), 7);
    serveAssets(photos, 3);
    ASSERT_TRUE(awaitFinished());
    // The first seven of the list are the ones left out.
    EXPECT_EQ(assetRequests_, (std::vector<common::Bytes>{bytesOf(legacyUuid(8)), bytesOf(legacyUuid(9)), bytesOf(legacyUuid(10))}));
    ASSERT_TRUE(preference(kDiskPressureMissingCountKey));
    EXPECT_EQ(preference(kDiskPressureMissingCountKey)->asInt64(), 7);
    auto posted = pressure.check();
    ASSERT_TRUE(posted);
    EXPECT_TRUE(*posted);

    // No room at all now: the seven still missing are the count already told, so no second
    // notice goes out, and with nothing to delete the sync ends at once.
    setPreference("FakeSpaceAvailable", 0);
    assetRequests_.clear();
    request = askForSync();
    ASSERT_TRUE(request);
    answerSync(*request, nullptr, true);
    ASSERT_TRUE(awaitFinished());
    EXPECT_FALSE(phone_->awaitMessage([](const IncomingMessage& m) { return isWristRequest(m, photosync::kLegacyDiskFullMessageID); },
                                      std::chrono::milliseconds(300)));
    EXPECT_TRUE(assetRequests_.empty());
    EXPECT_EQ(libraryByNumber().size(), 3u);
}

TEST_F(LegacySyncEndToEndTest, SavesTheLibraryHoldsLeaveTheQueueFreeForTheNextDownloads) {
    // No save completes until the release: four are in the library's hands, the rest wait in
    // the daemon's own queue while the message centre's queue answers the phone.
    ASSERT_TRUE(photos::PhotosForTesting::holdChanges());
    std::vector<LegacyPhoto> photos;
    for (std::uint8_t n = 1; n <= 10; ++n) photos.push_back({n, 100.0 * n});
    auto request = askForSync();
    ASSERT_TRUE(request);
    answerSync(*request, fullSyncOf(photos));
    serveAssets(photos, photos.size());
    EXPECT_EQ(assetRequests_.size(), photos.size());
    EXPECT_TRUE(libraryByNumber().empty());
    // The sync ends only once its saves are done.
    EXPECT_FALSE(phone_->awaitMessage([](const IncomingMessage& m) { return isWristRequest(m, photosync::kLegacySyncFinishedMessageID); },
                                      std::chrono::milliseconds(300)));

    ASSERT_TRUE(photos::PhotosForTesting::releaseChanges());
    ASSERT_TRUE(awaitFinished());
    EXPECT_EQ(libraryByNumber().size(), photos.size());
}

TEST_F(LegacySyncEndToEndTest, ALivePhotosVideoIsAskedForAndLinkedAndAFailureIsNotAskedAgain) {
    const std::vector<LegacyPhoto> photos = {{1, 100, true}, {2, 200, true}, {3, 300}};
    auto request = askForSync();
    ASSERT_TRUE(request);
    answerSync(*request, fullSyncOf(photos));
    serveAssets(photos, photos.size());
    ASSERT_TRUE(awaitFinished());
    // Saved with a shown video, a photo's date is a second early until its video is linked.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return libraryByNumber().size() == 3; }));
    EXPECT_EQ(libraryByNumber(), (std::map<std::uint8_t, double>{{1, 99}, {2, 199}, {3, 300}}));

    std::map<std::uint8_t, IncomingMessage> videoRequests;
    while (videoRequests.size() < 2) {
        auto asked = phone_->awaitMessage([](const IncomingMessage& m) { return isWristRequest(m, photosync::kLegacyFlickraVideoMessageID); },
                                          std::chrono::seconds(30));
        ASSERT_TRUE(asked);
        auto message = photosync::YPTOLegacyFlickraVideoRequest::fromData(payloadOf(*asked));
        ASSERT_TRUE(message && message->uuid() && message->uuid()->size() == 16);
        videoRequests[(*message->uuid())[15]] = *asked;
    }
    EXPECT_TRUE(std::filesystem::exists(cacheFile("pendingflickra")));
    // Photo 1's video comes as a file; photo 2's is refused.
    photosync::YPTOLegacyFlickraVideoResponse accepted;
    accepted.setSuccess(true);
    answer(videoRequests.at(1), photosync::kLegacyFlickraVideoMessageID, accepted.data());
    const auto movie = device_->root() / "live-1.mov";
    std::ofstream(movie) << "movie of 1";
    ASSERT_TRUE(phone_->sendResource(movie, common::Value(common::Dictionary{{"_id", photosync::kLegacyFlickraVideoFileMessageID},
                                                                            {"uuid", bytesOf(legacyUuid(1))},
                                                                            {"sdt", 1.5},
                                                                            {"vd", 3.0}})));
    photosync::YPTOLegacyFlickraVideoResponse refused;
    refused.setSuccess(false);
    answer(videoRequests.at(2), photosync::kLegacyFlickraVideoMessageID, refused.data());

    ASSERT_TRUE(platform::testkit::waitUntil([&] { return libraryByNumber()[1] == 100; }));
    for (const auto& asset : libraryPhotos())
        if (asset->uuid == legacyUuid(1)) {
            EXPECT_TRUE(asset->isFlickra());
            EXPECT_TRUE(asset->resource(photos::ResourceType::PairedVideo));
            EXPECT_EQ(asset->stillDisplayTime, 1.5);  // the file's "sdt"
        }
    EXPECT_EQ(libraryByNumber()[2], 199);  // still waiting for its video
    // The refused video is not asked for again until the next comparison.
    EXPECT_FALSE(phone_->awaitMessage([](const IncomingMessage& m) { return isWristRequest(m, photosync::kLegacyFlickraVideoMessageID); },
                                      std::chrono::milliseconds(500)));

    // The next comparison downloads photo 2 again (its date is off) and queues its video anew.
    assetRequests_.clear();
    request = askForSync();
    ASSERT_TRUE(request);
    answerSync(*request, nullptr, true);
    serveAssets(photos, 1);
    EXPECT_EQ(assetRequests_, std::vector<common::Bytes>{bytesOf(legacyUuid(2))});
    auto again = phone_->awaitMessage([](const IncomingMessage& m) { return isWristRequest(m, photosync::kLegacyFlickraVideoMessageID); },
                                      std::chrono::seconds(30));
    ASSERT_TRUE(again);
    auto message = photosync::YPTOLegacyFlickraVideoRequest::fromData(payloadOf(*again));
    ASSERT_TRUE(message && message->uuid());
    EXPECT_EQ(*message->uuid(), bytesOf(legacyUuid(2)));
}

TEST_F(LegacySyncEndToEndTest, APurgeDeletesTheOldestPhotosKeepingSixteenAndSpaceBackResumes) {
    setPreference(kMaxConcurrentDownloadsKey, 10);
    std::vector<LegacyPhoto> photos;
    for (std::uint8_t n = 1; n <= 20; ++n) photos.push_back({n, 1000.0 + n});
    auto request = askForSync();
    ASSERT_TRUE(request);
    answerSync(*request, fullSyncOf(photos));
    serveAssets(photos, photos.size());
    ASSERT_TRUE(awaitFinished());
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return libraryByNumber().size() == 20; }));

    namespace purgeable = platform::purgeable;
    const common::Dictionary volume{{purgeable::kVolumeKey, purgeable::kDataVolume}};
    struct Case {
        int urgency;
        std::int64_t amount;
    };
    // Only urgency 4 counts: 4 photos beyond the 16 kept.
    for (const Case& c : {Case{3, 0}, Case{4, 4 * 180000}}) {
        SCOPED_TRACE(c.urgency);
        auto answered = purgeable::call(kSarnexServiceName, purgeable::CallbackKind::Amount, c.urgency, volume);
        ASSERT_TRUE(answered && *answered) << (answered ? "no answer" : answered.error().description());
        EXPECT_EQ(common::Value(**answered).int64At(purgeable::kAmountKey), c.amount);
        EXPECT_EQ(*common::Value(**answered).stringAt(purgeable::kVolumeKey), purgeable::kDataVolume);
    }
    auto none = purgeable::call(kSarnexServiceName, purgeable::CallbackKind::Purge, 3, {{purgeable::kAmountKey, 10000000}});
    ASSERT_TRUE(none && *none);
    EXPECT_EQ(common::Value(**none).int64At(purgeable::kAmountKey), 0);
    EXPECT_EQ(libraryByNumber().size(), 20u);

    // Ten megabytes asked: only 4 can go, the oldest.
    auto purged = purgeable::call(kSarnexServiceName, purgeable::CallbackKind::Purge, 4, {{purgeable::kAmountKey, 10000000}});
    ASSERT_TRUE(purged && *purged);
    EXPECT_GT(common::Value(**purged).int64At(purgeable::kAmountKey).value_or(0), 0);
    auto kept = libraryByNumber();
    ASSERT_EQ(kept.size(), 16u);
    EXPECT_EQ(kept.begin()->first, 5);
    auto missing = phone_->awaitMessage([](const IncomingMessage& m) { return isWristRequest(m, photosync::kLegacyDiskFullMessageID); },
                                        std::chrono::seconds(30));
    ASSERT_TRUE(missing);
    auto told = photosync::YPTOLegacyDiskFullRequest::fromData(payloadOf(*missing));
    ASSERT_TRUE(told);
    EXPECT_EQ(told->missingPhotosCount(), 4);
    EXPECT_EQ(preference(kDiskPressureMissingCountKey)->asInt64(), 4);
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return preference(kLastSarnexPurgeTimeKey).has_value(); }));  // recorded after the answer

    // Space back with photos missing: the wrist asks for a sync.
    ASSERT_TRUE(purgeable::call(kSarnexServiceName, purgeable::CallbackKind::Notification, 0, {{purgeable::kCacheEnabledKey, true}}));
    EXPECT_TRUE(awaitSyncRequest());
}

TEST_F(LegacySyncEndToEndTest, AFailedSyncRequestIsRetriedAMinuteLaterOnTheDeviceClock) {
    const std::vector<LegacyPhoto> photos = {{1, 100}};
    auto request = askForSync();
    ASSERT_TRUE(request);
    answerSync(*request, fullSyncOf(photos));
    serveAssets(photos, 1);
    ASSERT_TRUE(awaitFinished());

    // The next request fails on the link: nothing is asked again until a minute has passed.
    ASSERT_THAT(phone_->failNextWristSends(companion::LinkError::Timeout, 1, std::string(photosync::kPhotosChannel)), Succeeded());
    ASSERT_TRUE(phone_->sendData(common::Bytes{photosync::kLegacyNeedsSyncMessageID, 0, 2}));
    ASSERT_TRUE(platform::testkit::waitUntil(
        [&] { return platform::testkit::readText(device_->jobLog(kLegacyJobLabel)).find("Will retry sync in 1 minutes.") != std::string::npos; }));
    EXPECT_FALSE(phone_->awaitMessage([](const IncomingMessage& m) { return isWristRequest(m, photosync::kLegacySyncMessageID); },
                                      std::chrono::milliseconds(300)));
    ASSERT_THAT(device_->simulator().advanceClocks(61), Succeeded());
    request = awaitSyncRequest();
    ASSERT_TRUE(request);
    answerSync(*request, nullptr, true);
    ASSERT_TRUE(awaitFinished());
}


// A payload that is no message: a length-delimited field cut short.
const common::Bytes kUndecodable{0x0A, 0x05, 0x01};

TEST_F(LegacySyncEndToEndTest, AnUnreadableSyncAnswerIsRetriedAsAFailedRequest) {
    auto request = askForSync();
    ASSERT_TRUE(request);
    answer(*request, photosync::kLegacySyncMessageID, kUndecodable);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return countInLog("Will retry sync in 1 minutes.") == 1; }));
    ASSERT_THAT(device_->simulator().advanceClocks(61), Succeeded());
    request = awaitSyncRequest();
    ASSERT_TRUE(request);
    const std::vector<LegacyPhoto> photos = {{1, 100}};
    answerSync(*request, fullSyncOf(photos));
    serveAssets(photos, 1);
    EXPECT_TRUE(awaitFinished());
}

TEST_F(LegacySyncEndToEndTest, AnUnreadableAssetAnswerFreesItsSlotAndThePhotoIsAskedAgain) {
    const std::vector<LegacyPhoto> photos = {{1, 100}};
    auto request = askForSync();
    ASSERT_TRUE(request);
    answerSync(*request, fullSyncOf(photos));
    auto asked = phone_->awaitMessage([](const IncomingMessage& m) { return isWristRequest(m, photosync::kLegacyAssetMessageID); },
                                      std::chrono::seconds(30));
    ASSERT_TRUE(asked);
    answer(*asked, photosync::kLegacyAssetMessageID, kUndecodable);
    serveAssets(photos, 1);
    EXPECT_EQ(assetRequests_, std::vector<common::Bytes>{bytesOf(legacyUuid(1))});
    ASSERT_TRUE(awaitFinished());
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return libraryByNumber().size() == 1; }));
}

TEST_F(LegacySyncEndToEndTest, AVideoFileWithABadDisplayTimeIsDoneWithAndTheNextVideoIsAsked) {
    // Three live photos, two video requests at a time: the third waits for a slot.
    const std::vector<LegacyPhoto> photos = {{1, 100, true}, {2, 200, true}, {3, 300, true}};
    auto request = askForSync();
    ASSERT_TRUE(request);
    answerSync(*request, fullSyncOf(photos));
    serveAssets(photos, photos.size());
    ASSERT_TRUE(awaitFinished());
    auto awaitVideoRequest = [&](std::chrono::milliseconds wait) -> std::optional<std::uint8_t> {
        auto asked = phone_->awaitMessage([](const IncomingMessage& m) { return isWristRequest(m, photosync::kLegacyFlickraVideoMessageID); }, wait);
        if (!asked) return std::nullopt;
        auto message = photosync::YPTOLegacyFlickraVideoRequest::fromData(payloadOf(*asked));
        if (!message || !message->uuid() || message->uuid()->size() != 16) return std::nullopt;
        return (*message->uuid())[15];
    };
    std::set<std::uint8_t> asked;
    for (int i = 0; i < 2; ++i) {
        auto number = awaitVideoRequest(std::chrono::seconds(30));
        ASSERT_TRUE(number);
        asked.insert(*number);
    }
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_FALSE(awaitVideoRequest(std::chrono::milliseconds(300)));
    // Files that name no photo (a UUID of 3 bytes, one as text, none) are dropped and free no slot.
    const auto stray = device_->root() / "live-stray.mov";
    std::ofstream(stray) << "movie";
    for (const common::Value& uuid : {common::Value(common::Bytes{1, 2, 3}), common::Value(legacyUuid(1).string()), common::Value()}) {
        common::Dictionary metadata{{"_id", photosync::kLegacyFlickraVideoFileMessageID}, {"sdt", 1.0}};
        if (!uuid.isNull()) metadata.emplace("uuid", uuid);
        ASSERT_TRUE(phone_->sendResource(stray, common::Value(metadata)));
    }
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return countInLog("Dropping a video file without a photo UUID or display time") == 3; }));
    EXPECT_FALSE(awaitVideoRequest(std::chrono::milliseconds(0)));
    const std::uint8_t first = *asked.begin();
    const auto movie = device_->root() / "live-bad.mov";
    std::ofstream(movie) << "movie";
    ASSERT_TRUE(phone_->sendResource(movie, common::Value(common::Dictionary{{"_id", photosync::kLegacyFlickraVideoFileMessageID},
                                                                            {"uuid", bytesOf(legacyUuid(first))},
                                                                            {"sdt", -1.0}})));
    auto third = awaitVideoRequest(std::chrono::seconds(30));
    ASSERT_TRUE(third);
    EXPECT_EQ(asked.count(*third), 0u);
    EXPECT_EQ(libraryByNumber()[first], 100 * first - 1);  // nothing was linked
}


// A daemon killed with work in hand is started again three seconds later, time enough to take
// the link down before it comes back.
class LegacyRestartEndToEndTest : public LegacySyncEndToEndTest {
protected:
    void SetUp() override {
        launcherOptions_ = {"--throttle-ms", "3000"};
        LegacySyncEndToEndTest::SetUp();
    }
};

bool isZombieOrGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto state = line.rfind(") ");
    return state != std::string::npos && line.compare(state + 2, 1, "Z") == 0;
}

TEST_F(LegacyRestartEndToEndTest, AnUnansweredRequestExpiresAtTheRestartIsRetriedAMinuteLaterAndItsLateAnswerIsDropped) {
    // The longest time-out is what the older protocol's requests ask for.
    ASSERT_THAT(companion::setMaxMessageTimeout(120), Succeeded());
    auto first = askForSync();
    ASSERT_TRUE(first);

    // Unanswered, the daemon is killed; it comes back with the link down, after the time-out.
    const pid_t pid = device_->listedPid(kLegacyJobLabel);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return isZombieOrGone(pid); }));
    ASSERT_THAT(phone_->setLinkUp(false), Succeeded());
    ASSERT_THAT(device_->simulator().advanceClocks(121), Succeeded());
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        const pid_t now = device_->listedPid(kLegacyJobLabel);
        return now > 0 && now != pid;
    }, std::chrono::seconds(30)));

    // Its first expiry pass fails the stored request; the sync is asked again a minute later.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return countInLog("Will retry sync in 1 minutes.") == 1; }));
    EXPECT_EQ(countInLog("Expire: "), 1u);
    EXPECT_EQ(countInLog("Will retry sync now."), 0u);
    ASSERT_THAT(device_->simulator().advanceClocks(61), Succeeded());
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return countInLog("Will retry sync now.") == 1; }));

    // The link back: the sync is asked for; the answer to the first finds no record.
    ASSERT_THAT(phone_->setLinkUp(true), Succeeded());
    auto retry = awaitSyncRequest();
    ASSERT_TRUE(retry);
    EXPECT_NE(retry->context.outgoingResponseIdentifier, first->context.outgoingResponseIdentifier);
    answerSync(*first, nullptr, true);
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        return countInLog("Could not find context for message: 1 identifier " + first->context.outgoingResponseIdentifier) == 1;
    }));
    // The connection and the retry may each ask; a newer request drops the older, so every one
    // is answered until the sync ends.
    std::optional<IncomingMessage> asking = retry;
    while (asking && !isWristRequest(*asking, photosync::kLegacySyncFinishedMessageID)) {
        answerSync(*asking, nullptr, true);
        asking = phone_->awaitMessage([](const IncomingMessage& m) {
            return isWristRequest(m, photosync::kLegacySyncMessageID) || (m.data.size() == 3 && isWristRequest(m, photosync::kLegacySyncFinishedMessageID));
        }, std::chrono::seconds(30));
    }
    EXPECT_TRUE(asking);
}

TEST_F(LegacySyncEndToEndTest, TheSyncCacheFolderFollowsThePhoneThatBecomesActive) {
    ASSERT_TRUE(askForSync());  // the daemon runs
    const std::string pairing = common::Uuid::random().string();
    ASSERT_TRUE(phone_->switchActivePairedDevice("Second Phone", std::nullopt, pairing));
    const std::string folder = "/var/mobile/Library/DeviceRegistry/" + pairing + "/com.tamsor.TikloPhotos";
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return countInLog("cacheDir is now " + folder) >= 1; }));
    EXPECT_TRUE(std::filesystem::is_directory(common::fs::hostPath(folder)));
}

TEST_F(LegacySyncEndToEndTest, RequestsGoOutATenthOfASecondApartAndTheHashOutlivesARestartButNotAReconnection) {
    setPreference(kMaxConcurrentDownloadsKey, 4);
    std::vector<LegacyPhoto> photos;
    for (std::uint8_t n = 1; n <= 6; ++n) photos.push_back({n, 100.0 * n});
    auto request = askForSync();
    ASSERT_TRUE(request);
    auto sync = fullSyncOf(photos);
    answerSync(*request, sync);
    // Unanswered, the first four go out one by one, each a tenth of a second on the device's
    // clock after the one before.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return countInLog("Requesting asset: ") == 4; }));
    const auto times = loggedTimes("Requesting asset: ");
    ASSERT_EQ(times.size(), 4u);
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 0.1) << i;
    EXPECT_LE(serveAssets(photos, photos.size()), 4u);
    ASSERT_TRUE(awaitFinished());
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return !std::filesystem::exists(cacheFile("syncprogress")); }));

    // Started again, the daemon asks with the digest of the list it kept...
    killDaemon();
    request = askForSync();
    ASSERT_TRUE(request);
    auto asked = photosync::YPTOLegacySyncRequest::fromData(payloadOf(*request));
    ASSERT_TRUE(asked && asked->lastSyncHash());
    EXPECT_EQ(*asked->lastSyncHash(), photosync::lastSyncHash(*sync));
    answerSync(*request, nullptr, true);
    ASSERT_TRUE(awaitFinished());
    // ...and after a reconnection without one: the phone sends its whole list again.
    restartLink();
    request = awaitSyncRequest();
    ASSERT_TRUE(request);
    asked = photosync::YPTOLegacySyncRequest::fromData(payloadOf(*request));
    ASSERT_TRUE(asked);
    EXPECT_FALSE(asked->lastSyncHash());
}

TEST_F(LegacySyncEndToEndTest, AVideoStillToComeIsAskedForAgainAfterARestart) {
    const std::vector<LegacyPhoto> photos = {{1, 100, true}};
    auto request = askForSync();
    ASSERT_TRUE(request);
    answerSync(*request, fullSyncOf(photos));
    serveAssets(photos, photos.size());
    ASSERT_TRUE(awaitFinished());
    ASSERT_TRUE(phone_->awaitMessage([](const IncomingMessage& m) { return isWristRequest(m, photosync::kLegacyFlickraVideoMessageID); },
                                     std::chrono::seconds(30)));
    EXPECT_TRUE(std::filesystem::exists(cacheFile("pendingflickra")));

    // Unanswered, the daemon is killed. Started again, it compares with a list that has no
    // dates (every photo it holds counts as current, so none is downloaded again) and asks for
    // the video its kept queue still names.
    killDaemon();
    request = askForSync();
    ASSERT_TRUE(request);
    auto undated = std::make_shared<photosync::YPTOLegacyFullSync>();
    photosync::setAssetUUIDArray(*undated, {legacyUuid(1)});
    answerSync(*request, undated);
    ASSERT_TRUE(awaitFinished());
    auto again = phone_->awaitMessage([](const IncomingMessage& m) { return isWristRequest(m, photosync::kLegacyFlickraVideoMessageID); },
                                      std::chrono::seconds(30));
    ASSERT_TRUE(again);
    auto message = photosync::YPTOLegacyFlickraVideoRequest::fromData(payloadOf(*again));
    ASSERT_TRUE(message && message->uuid());
    EXPECT_EQ(*message->uuid(), bytesOf(legacyUuid(1)));
    EXPECT_FALSE(phone_->awaitMessage([](const IncomingMessage& m) { return isWristRequest(m, photosync::kLegacyAssetMessageID); },
                                      std::chrono::milliseconds(0)));
}

// The library's size as the daemon measures it.
std::uint64_t librarySize() {
    platform::Semaphore reported;
    std::uint64_t bytes = 0;
    platform::photolibrary::getLibrarySizes(platform::Queue::global(), platform::photolibrary::kLibrarySizeCameraRoll, [&](std::uint32_t, std::uint64_t size) {
        bytes = size;
        reported.signal();
    });
    reported.wait();
    return bytes;
}

TEST_F(LegacySyncEndToEndTest, APurgeOfAMillionBytesFromAHundredPhotosDeletesTheSixOldestAndGivesUpTheSyncInHand) {
    std::vector<std::filesystem::path> files;
    for (int n = 1; n <= 100; ++n) {
        files.push_back(device_->root() / ("seed-" + std::to_string(n) + ".jpg"));
        std::ofstream(files.back()) << std::string(1000, 'x');
    }
    ASSERT_TRUE(photos::PhotoLibrary::shared().performChangesAndWait([&](photos::ChangeRequests& changes) {
        for (std::uint8_t n = 1; n <= 100; ++n) {
            auto& created = changes.createAsset(legacyUuid(n));
            created.addResource(photos::ResourceType::Photo, files[n - 1]);
            created.setCreationDate(common::Date{1000.0 + n});
        }
    }));
    handLibraryToTheDaemon();
    // The daemon runs; its sync in hand waits for the phone's list.
    auto request = askForSync();
    ASSERT_TRUE(request);
    EXPECT_TRUE(std::filesystem::exists(cacheFile("syncprogress")));

    namespace purgeable = platform::purgeable;
    const common::Dictionary volume{{purgeable::kVolumeKey, purgeable::kDataVolume}};
    auto purgeableAmount = [&] {
        auto answered = purgeable::call(kSarnexServiceName, purgeable::CallbackKind::Amount, 4, volume);
        EXPECT_TRUE(answered && *answered);
        return answered && *answered ? common::Value(**answered).int64At(purgeable::kAmountKey) : std::nullopt;
    };
    auto purge = [&](std::int64_t amount) {
        auto answered = purgeable::call(kSarnexServiceName, purgeable::CallbackKind::Purge, 4, {{purgeable::kAmountKey, amount}});
        EXPECT_TRUE(answered && *answered);
        return answered && *answered ? common::Value(**answered).int64At(purgeable::kAmountKey) : std::nullopt;
    };
    auto awaitMissingCount = [&] {
        auto missing = phone_->awaitMessage([](const IncomingMessage& m) { return isWristRequest(m, photosync::kLegacyDiskFullMessageID); },
                                            std::chrono::seconds(30));
        auto told = missing ? photosync::YPTOLegacyDiskFullRequest::fromData(payloadOf(*missing)) : nullptr;
        return told ? std::optional<std::int64_t>(told->missingPhotosCount()) : std::nullopt;
    };
    EXPECT_EQ(purgeableAmount(), (100 - 16) * 180000);

    // round(1000000 / 180000) = 6: the six oldest go, and the answer is what the library shrank by.
    const std::uint64_t before = librarySize();
    const auto freed = purge(1000000);
    const std::uint64_t after = librarySize();
    auto kept = libraryByNumber();
    ASSERT_EQ(kept.size(), 94u);
    EXPECT_EQ(kept.begin()->first, 7);
    ASSERT_GT(before, after);
    EXPECT_EQ(freed, static_cast<std::int64_t>(before - after));
    EXPECT_EQ(awaitMissingCount(), 6);
    EXPECT_EQ(preference(kDiskPressureMissingCountKey)->asInt64(), 6);
    // The sync in hand was given up: its progress is gone and the phone's late list finds no
    // record.
    EXPECT_FALSE(std::filesystem::exists(cacheFile("syncprogress")));
    answerSync(*request, fullSyncOf({{1, 100}}));
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        return countInLog("Could not find context for message: 1 identifier " + request->context.outgoingResponseIdentifier) == 1;
    }));

    // Down to the sixteen always kept, nothing more can go.
    EXPECT_GT(purge(100000000).value_or(0), 0);
    EXPECT_EQ(libraryByNumber().size(), 16u);
    EXPECT_EQ(awaitMissingCount(), 78 + 6);
    EXPECT_EQ(purgeableAmount(), 0);
    EXPECT_EQ(purge(100000000), 0);
    EXPECT_EQ(libraryByNumber().size(), 16u);
}

// The resume rules after a purge, by the time since it and the space seen now and at purges.
TEST(LegacyResumeRulesTest, SpaceAndTimeSinceThePurgeDecide) {
    struct Case {
        double elapsed;
        std::uint64_t space, maxDuring;
        std::optional<bool> resume;
    };
    const Case cases[] = {
        {600, UINT64_MAX, 0, std::nullopt},          // too early to judge
        {1200, 220000 + 5 * 1000 + 1, 1000, true},   // beyond five times the space seen at purges
        {1200, 220000 + 5 * 1000, 1000, false},
        {1200, 100000, 0, false},                    // below a photo's space: never, no wrap-around
        {1200, UINT64_MAX, UINT64_MAX / 2, false},   // five times saturates
        {2400, 220000 + 1001, 1000, true},           // beyond the space seen at purges
        {2400, 220000 + 1000, 1000, false},
        {4200, 220000, 0, true},                     // later: room for one photo is enough
        {4200, 219999, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.elapsed << " s, " << c.space << " B");
        EXPECT_EQ(shouldResumeSyncAfterPurge(c.elapsed, c.space, c.maxDuring), c.resume);
    }
}

TEST(LegacyProtocolChoiceTest, OnlyAMajorVersionAboveTenSpeaksTheCurrentProtocol) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false},  // a phone that tells no version is an older one
        {"", false},
        {"beta", false},
        {"9.3", false},
        {"10", false},
        {"10.3.1", false},
        {"11", true},
        {"11.0", true},
        {"12.4.1", true},
        {"100.0", true},
    };
    for (const auto& [version, current] : cases) EXPECT_EQ(speaksCurrentProtocol(version), current) << version.value_or("(none)");
}

TEST(LegacyRetryDelayTest, GrowsWithTheSquareOfTheFailuresUpToADay) {
    EXPECT_EQ(legacyRetryDelay(1), std::chrono::minutes(1));
    EXPECT_EQ(legacyRetryDelay(3), std::chrono::minutes(9));
    EXPECT_EQ(legacyRetryDelay(37), std::chrono::minutes(37 * 37));
    EXPECT_EQ(legacyRetryDelay(38), std::chrono::minutes(24 * 60));
    EXPECT_EQ(legacyRetryDelay(UINT64_MAX), std::chrono::minutes(24 * 60));
}

}  // namespace
}  // namespace tiklophotosd
