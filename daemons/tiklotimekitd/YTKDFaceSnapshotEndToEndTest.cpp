// The face snapshot service as its clients meet it, through the real launcher: the first 15
// seconds hold every request, a requested face is told by its daily key, and the reasons to
// refresh everything (a start after a process that ended mid-round, the launch events of a
// locale and a time change) each start a round that removes the images no face uses.

#include <gtest/gtest.h>

#include <unistd.h>

#include <iostream>

#include "common/prefs/Preferences.h"
#include "daemons/tiklotimekitd/test/TimeKitDevice.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/notify/Notify.h"
#include "platform/notify/PreferenceChanges.h"

namespace tiklotimekitd::testing {
namespace {

namespace clockface = platform::clockface;

class FaceSnapshotServiceTest : public TimeKitDevice {
protected:
    void SetUp() override {
        TimeKitDevice::SetUp();
        completeInitialSync();
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "tiklotimekitd:\n" << jobLog() << "\n";
        device_.shutdown();
    }
    bool logged(const std::string& text) { return device_.waitForLogLine(device_.jobLog(kJob), text); }
    // Lets the start delay pass.
    void passTheStartDelay() {
        ASSERT_TRUE(logged("Delaying snapshots for 15s"));
        ASSERT_TRUE(device_.simulator().advanceClocks(16));
        ASSERT_TRUE(logged("Snapshot delay elapsed; starting"));
    }
    // An image the daemon (mobile) may remove, as one it wrote before.
    void writeOldImage(const std::string& key) {
        writeText(cachedImage(key), "old");
        for (const auto& path : {cachedImage(key).parent_path(), cachedImage(key)})
            ASSERT_EQ(::chown(path.c_str(), common::fs::kMobileUid, common::fs::kMobileUid), 0);
    }
    std::filesystem::path cachedImage(const std::string& key) const {
        return device_.host(std::string(clockface::kCacheDirectory) + "/Snapshots/" + key + ".snapshot");
    }
};

TEST_F(FaceSnapshotServiceTest, RequestsWaitOutTheFirst15SecondsAndARequestedFaceIsToldByItsDailyKey) {
    auto c = client("snapshots");
    c->send("go");
    c->send("register");
    c->send("key 7");
    const std::string key(*awaitEvent(*c, "key").stringAt("key"));
    c->send("request 7");
    ASSERT_TRUE(logged("Delaying snapshots for 15s"));
    EXPECT_EQ(count(*c, "\"event\":\"changed\""), 0u);
    EXPECT_FALSE(std::filesystem::exists(cachedImage(key)));
    ASSERT_TRUE(device_.simulator().advanceClocks(16));
    auto changed = awaitEvent(*c, "changed", {key});
    EXPECT_EQ(changed.stringAt("key") ? *changed.stringAt("key") : std::string(), key) << jobLog();
    EXPECT_TRUE(std::filesystem::exists(cachedImage(key)));
    EXPECT_TRUE(logged("Setting daemon to exit when clean"));
}

TEST_F(FaceSnapshotServiceTest, AStartAfterAnEndMidRoundRefreshesEverythingBeforeAnyClient) {
    ASSERT_TRUE(common::prefs::Preferences::forDomain(clockface::kDaemonPreferencesDomain)->setValue("YTKFaceSnapshotsAreDirtyKey", true));
    writeOldImage("unused");
    auto c = client("snapshots");
    c->send("go");
    c->send("register");
    ASSERT_TRUE(logged("Update all snapshots due to daemon exiting while snapshotting"));
    // The library's default faces.
    auto library = libraryClient();
    passTheStartDelay();
    ASSERT_TRUE(logged("Updating snapshots for library first"));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !std::filesystem::exists(cachedImage("unused")); })) << jobLog();
    EXPECT_TRUE(awaitEvent(*c, "changed").isDictionary());
}

TEST_F(FaceSnapshotServiceTest, LocaleAndTimeChangesRefreshEverything) {
    auto c = client("snapshots");
    c->send("go");
    c->send("register");
    passTheStartDelay();
    ASSERT_TRUE(platform::notify::post(platform::device::protocol::kSignificantTimeChangeNotification));
    ASSERT_TRUE(logged("Update all snapshots due to SignificantTimeChange"));
    writeOldImage("unused");
    platform::notify::publishPreferenceChanges();
    ASSERT_TRUE(common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain)->setValue("TamsorLocale", "fr_FR"));
    ASSERT_TRUE(logged("Update all snapshots due to LocaleChange"));
    ASSERT_TRUE(logged("Update all snapshots due to current localed changed notification"));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !std::filesystem::exists(cachedImage("unused")); })) << jobLog();
}

}  // namespace
}  // namespace tiklotimekitd::testing
