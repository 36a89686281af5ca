#include <gtest/gtest.h>

#include "daemons/Occurrel/test/OccurrelTestSupport.h"
#include <atomic>

#include "common/prefs/Preferences.h"
#include "platform/device/Device.h"
#include "platform/notify/Notify.h"
#include "platform/notify/PreferenceChanges.h"

namespace occurrel::testing {
namespace {

using platform::testkit::readText;
using platform::testkit::waitUntil;

class QuorrinEventsTest : public OccurrelFixture {
protected:
    void SetUp() override {
        OccurrelFixture::SetUp();
        installBundle(std::string(BUNDLES_DIR) + "/QuorrinEvents.plugin", "QuorrinEvents");
    }
};

TEST_F(QuorrinEventsTest, AChangedQuestionFiresTheJobOnceAndIllegalQueriesAreLogged) {
    auto record = writeSubscriber("com.example.props", "com.tamsor.Quorrin.QuorrinEvents", "q",
                                  common::Value(common::Dictionary{{"Queries", common::Array{common::Value("DeviceName"),
                                                                                             common::Value("DeviceName"),
                                                                                             common::Value(5)}}}));
    writeSubscriber("com.example.noqueries", "com.tamsor.Quorrin.QuorrinEvents", "q", common::Value(common::Dictionary{}));
    writeSubscriber("com.example.notarray", "com.tamsor.Quorrin.QuorrinEvents", "q",
                    common::Value(common::Dictionary{{"Queries", "DeviceName"}}));
    startLauncher();
    ASSERT_TRUE(logShows("QuorrinEvents.cpp")) << launcherLog();
    ASSERT_TRUE(logShows("no queries specified"));
    ASSERT_TRUE(logShows("queries value is not an array"));
    ASSERT_TRUE(logShows("illegal query at index 2"));
    EXPECT_EQ(count(launcherLog(), "illegal query at index"), 1u);

    auto device = platform::device::Device::connect();
    // The subscription is registered once its add has been handled; keep changing until heard.
    // Heard is a recorded line: the job creates its record before it writes the event there.
    int round = 0;
    std::vector<std::string> lines;
    ASSERT_TRUE(waitUntil([&] {
        EXPECT_TRUE(device->setProperties({{"DeviceName", common::Value("Wrist " + std::to_string(++round))}}));
        return waitUntil([&] { return !(lines = platform::testkit::linesOf(record)).empty(); }, std::chrono::milliseconds(300));
    })) << launcherLog();
    EXPECT_NE(lines[0].find("ChangedQuestions"), std::string::npos) << lines[0];
    // Once as the changed question, once with its answer under "AdditionalInfo".
    EXPECT_EQ(count(lines[0], "DeviceName"), 2u) << lines[0];
    EXPECT_NE(lines[0].find("AdditionalInfo"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Wrist "), std::string::npos) << lines[0];

    ASSERT_TRUE(device->setProperties({{"BuildVersion", common::Value("other")}}));
    ASSERT_TRUE(device->setProperties({{"DeviceName", common::Value("Wrist final")}}));
    ASSERT_TRUE(waitUntil([&] { return platform::testkit::linesOf(record).size() > lines.size(); }));
    for (const std::string& line : platform::testkit::linesOf(record)) EXPECT_EQ(line.find("BuildVersion"), std::string::npos);
}

TEST_F(QuorrinEventsTest, EachChangeOfTheDeviceLocalePostsOneNotice) {
    platform::notify::publishPreferenceChanges();
    startLauncher();
    ASSERT_TRUE(logShows("All plugins finished initializing")) << launcherLog();
    std::atomic<int> notices{0};  // the broker lives in the launcher
    auto registration = platform::notify::registerHandler("com.tamsor.Quorrin.LocaleChanged",
                                                          platform::Queue::serial("test.locale"), [&] { ++notices; });
    ASSERT_TRUE(registration);

    auto global = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain, common::prefs::User::Mobile);
    ASSERT_TRUE(global);
    ASSERT_TRUE(global->setValue("TamsorLocale", "fr_FR"));
    ASSERT_TRUE(waitUntil([&] { return notices == 1; })) << launcherLog();
    ASSERT_TRUE(global->setValue("TamsorLanguages", common::Array{common::Value("fr")}));  // not the locale
    EXPECT_FALSE(waitUntil([&] { return notices > 1; }, std::chrono::seconds(1)));
    ASSERT_TRUE(global->setValue("TamsorLocale", "de_DE"));
    EXPECT_TRUE(waitUntil([&] { return notices == 2; })) << launcherLog();
}

}  // namespace
}  // namespace occurrel::testing
