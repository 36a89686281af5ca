// What the daemon does over its life on a device: photos faces that follow the synced album once
// the device has been unlocked, the interval-gated clean-up, and the deferred activity that
// brings the daemon back after it was ended early and is withdrawn once its launch guard ends.

#include <gtest/gtest.h>

#include "daemons/tiklotimekitd/test/TimeKitDevice.h"
#include "common/prefs/Preferences.h"
#include "platform/locale/CurrentLocale.h"
#include "platform/notify/PreferenceChanges.h"
#include "platform/photosui/PhotosFixture.h"

namespace tiklotimekitd::testing {
namespace {

using platform::photosui::Asset;
using platform::photosui::PhotosFixture;

class DaemonLifeTest : public TimeKitDevice {
protected:
    Asset photo(const std::string& name, double modified) {
        std::string path = "/private/var/mobile/Media/DCIM/" + name + ".jpg";
        writeText(device_.host(path), "jpeg of " + name);
        return Asset{"photo-" + name, common::Date{modified}, false, path, std::nullopt};
    }
    // Sets a passcode and restarts the simulated device, which then boots locked.
    void lockUntilUnlocked() {
        ASSERT_TRUE(device_.simulator().setPasscode("1234"));
        ASSERT_EQ(device_.zidevectl({"kill", "com.tamsor.platform.device", "9"}).status, 0);
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            auto state = device_.simulator().lockState();
            return state && state->locked && !state->unlockedSinceBoot;
        }));
    }
};

TEST_F(DaemonLifeTest, SyncedAlbumFacesFollowTheAlbumsFirstPhotoAfterTheFirstUnlock) {
    lockUntilUnlocked();
    ASSERT_TRUE(PhotosFixture::setSyncedAlbum({photo("one", 100), photo("two", 100)}));
    completeInitialSync();
    auto [faces, load] = libraryClient();
    // The default library holds one photos face (style 22, the synced album's).
    std::string photosFace;
    for (const auto& [uuid, face] : *load.dictionaryAt("faces"))
        if (face.int64At("style") == 22) photosFace = uuid;
    ASSERT_FALSE(photosFace.empty());
    ASSERT_TRUE(flush(*faces, "locked"));
    EXPECT_EQ(count(*faces, "\"event\":\"resources\""), 0u);

    ASSERT_TRUE(device_.simulator().unlock(std::string("1234")));
    auto first = awaitEvent(*faces, "resources", {photosFace});
    const std::string* directory = first.stringAt("directory");
    ASSERT_TRUE(directory) << jobLog();
    EXPECT_EQ(readText(device_.host(*directory + "/one.jpg")), "jpeg of one");

    // The same photo, changed later: a new directory.
    ASSERT_TRUE(PhotosFixture::setSyncedAlbum({photo("one", 200), photo("two", 100)}));
    auto second = awaitEvent(*faces, "resources", {photosFace, "\"seqId\":" + std::to_string(*first.int64At("seqId") + 1)});
    ASSERT_TRUE(second.stringAt("directory")) << jobLog();
    EXPECT_NE(*second.stringAt("directory"), *directory);

    // Loading: nothing happens until every photo has arrived. Emptied: the face has none.
    ASSERT_TRUE(PhotosFixture::setSyncedAlbum({photo("three", 300), photo("four", 300)}, 1));
    ASSERT_TRUE(PhotosFixture::setSyncedAlbum({}));
    auto cleared = awaitEvent(*faces, "resources", {photosFace, "\"directory\":null"});
    EXPECT_TRUE(cleared.isDictionary()) << jobLog();
    EXPECT_EQ(cleared.int64At("seqId"), *second.int64At("seqId") + 1);
}

TEST_F(DaemonLifeTest, CleanupRunsAtAStartWithNoDateAndWaitsThirtyDays) {
    completeInitialSync();
    {
        auto [faces, load] = libraryClient();
    }
    EXPECT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "performing activity for identifier CleanupResources because"));
    killDaemon();
    for (int day = 0; day < 10; ++day) ASSERT_TRUE(device_.simulator().advanceClocks(86400));
    auto [faces, load] = libraryClient();
    EXPECT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "not performing activity for identifier CleanupResources because"));
}

TEST_F(DaemonLifeTest, EndedEarlyTheDaemonIsBroughtBackByItsDeferredActivity) {
    completeInitialSync();
    {
        auto [faces, load] = libraryClient();
    }
    ASSERT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "scheduling xpc activity for 5 minutes from now"));
    // Asleep, the device's uptime stands still, so the launch guard (15 s of uptime, far more
    // than the waits above allow) cannot end and withdraw the deferred activity while the daemon
    // is ended, however slowly the machine runs. The launcher's activity clock runs on.
    auto slept = device_.simulator().sleep();
    ASSERT_TRUE(slept && slept->slept);
    ASSERT_EQ(jobLog().find("end activity 'guard-early-jetsam'"), std::string::npos);
    killDaemon();
    ASSERT_EQ(daemonPid(), 0);
    ASSERT_TRUE(device_.simulator().wake());
    ASSERT_EQ(device_.zidevectl({"advance-clock", "301"}).status, 0);
    EXPECT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "checkin complete with state = run")) << jobLog();
    EXPECT_NE(daemonPid(), 0);
}

TEST_F(DaemonLifeTest, AfterItsFirstSecondsTheDaemonWithdrawsItsDeferredActivity) {
    completeInitialSync();
    auto [faces, load] = libraryClient();
    ASSERT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "scheduling xpc activity for 5 minutes from now"));
    // The launch guard ends within its 15 seconds and 10 of leeway; with no other activity
    // under way the registration goes.
    ASSERT_TRUE(device_.simulator().advanceClocks(26));
    EXPECT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "end activity 'guard-early-jetsam'")) << jobLog();
    EXPECT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "unregistering xpc activity")) << jobLog();
}

TEST_F(DaemonLifeTest, ALocaleChangeEndsTheDaemonWhenCleanAndItsNextStartSortsTheAddableFaces) {
    completeInitialSync();
    auto styles = [](const common::Value& load) {
        std::vector<std::int64_t> out;
        for (const std::string& uuid : uuidsOf(load)) out.push_back(*load.dictionaryAt("faces")->at(uuid).int64At("style"));
        return out;
    };
    {
        auto addable = client("collections");
        addable->send("register AddableFaces - -");
        EXPECT_EQ(styles(awaitEvent(*addable, "load")), (std::vector<std::int64_t>{1, 2, 7, 22, 26})) << jobLog();
    }
    platform::notify::publishPreferenceChanges();
    ASSERT_TRUE(common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain)->setValue(platform::locale::kLocaleKey, "fr_FR"));
    ASSERT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "received locale change notification; setting daemon to exit when clean"));
    // It leaves once its last busy marker (each held 30 seconds after its work) has ended.
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        if (daemonPid() == 0) return true;
        (void)device_.simulator().advanceClocks(31);
        return false;
    }, std::chrono::seconds(20))) << jobLog();
    auto addable = client("collections");
    addable->send("register AddableFaces - -");
    // Astronomie, Basique, Fierté, Modulaire, Photos.
    EXPECT_EQ(styles(awaitEvent(*addable, "load")), (std::vector<std::int64_t>{7, 2, 26, 1, 22})) << jobLog();
}

}  // namespace
}  // namespace tiklotimekitd::testing
