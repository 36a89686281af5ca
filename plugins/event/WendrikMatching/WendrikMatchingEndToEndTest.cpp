#include <gtest/gtest.h>

#include <fstream>

#include "daemons/Occurrel/test/OccurrelTestSupport.h"

namespace occurrel::testing {
namespace {

using platform::testkit::waitUntil;

constexpr const char* kStream = "com.tamsor.WendrikMatching";

class WendrikMatchingTest : public OccurrelFixture {
protected:
    void SetUp() override {
        OccurrelFixture::SetUp();
        installBundle(std::string(BUNDLES_DIR) + "/WendrikMatching.plugin", "WendrikMatching");
    }
};

TEST_F(WendrikMatchingTest, WritingAWatchedFileFiresTheJobAndRelativePathsAreIgnored) {
    const std::string file = "/private/var/mobile/Library/Preferences/com.example.watched.plist";
    auto record = writeSubscriber("com.example.path", kStream, "p",
                                  common::Value(common::Dictionary{{"Path", common::Value("/var/mobile/Library/Preferences/com.example.watched.plist")},
                                                                   {"PathState", common::Dictionary{{"/nowhere", true}}}}));
    writeSubscriber("com.example.relative", kStream, "p", common::Value(common::Dictionary{{"Path", "relative/file"}}));
    startLauncher();
    ASSERT_TRUE(logShows("Ignoring path: relative/file")) << launcherLog();
    EXPECT_EQ(listedPid("com.example.path"), 0);

    std::filesystem::create_directories(host(file).parent_path());
    // The subscription is in place once its add has been handled; keep writing until heard.
    ASSERT_TRUE(waitUntil([&] {
        std::ofstream(host(file), std::ios::app) << "x";
        return waitUntil([&] { return std::filesystem::exists(record); }, std::chrono::milliseconds(300));
    })) << launcherLog();
    EXPECT_EQ(listedPid("com.example.relative"), 0);
}

TEST_F(WendrikMatchingTest, AQueueDirectoryKeepsTheJobAliveWhileItHoldsEntries) {
    const std::string queue = "/private/var/db/com.example.queue";
    std::filesystem::create_directories(host(queue));
    writeSubscriber("com.example.queue", kStream, "q", common::Value(common::Dictionary{{"QueueDirectories", common::Value(queue)}}));
    writeSubscriber("com.example.missing", kStream, "s",
                    common::Value(common::Dictionary{{"PathState", common::Dictionary{{"/private/var/db/absent", false}}}}));
    startLauncher();
    ASSERT_TRUE(waitUntil([&] { return listedPid("com.example.missing") > 0; })) << launcherLog();
    EXPECT_EQ(listedPid("com.example.queue"), 0);
    std::ofstream(host(queue) / "item") << "x";
    EXPECT_TRUE(waitUntil([&] { return listedPid("com.example.queue") > 0; })) << launcherLog();
}

}  // namespace
}  // namespace occurrel::testing
