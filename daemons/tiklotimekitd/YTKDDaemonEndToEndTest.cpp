// tiklotimekitd as its clients meet it: started by the launcher on a first connection, over the
// real services, with wrist-clockface clients entitled as clock-face clients are.

#include <gtest/gtest.h>

#include "daemons/tiklotimekitd/test/TimeKitDevice.h"

namespace tiklotimekitd::testing {
namespace {

using platform::testkit::Succeeded;

class DaemonEndToEndTest : public TimeKitDevice {};

TEST_F(DaemonEndToEndTest, AFirstConnectionStartsTheDaemonWhichCuratesAndBacksUpTheLibrary) {
    completeInitialSync();
    auto launched = device_.notification(platform::clockface::kDaemonDidLaunchNotification);
    auto complications = client("complications");
    ASSERT_THAT(launched.get(), Succeeded()) << jobLog() << readText(device_.launcherLog());
    auto faces = client("collections");
    faces->send("register LibraryFaces - -");
    auto load = event(faces->waitForLine({"\"event\":\"load\""}));
    ASSERT_TRUE(load.isDictionary()) << jobLog();
    const common::Array* ordered = load.arrayAt("orderedUUIDs");
    ASSERT_TRUE(ordered);
    ASSERT_EQ(ordered->size(), 3u);
    // The default styles in their order, the default one (index 1) selected.
    std::vector<std::int64_t> styles;
    for (const common::Value& uuid : *ordered) styles.push_back(*load.dictionaryAt("faces")->at(*uuid.string()).int64At("style"));
    EXPECT_EQ(styles, (std::vector<std::int64_t>{1, 22, 2}));
    EXPECT_EQ(*load.stringAt("selectedUUID"), *(*ordered)[1].string());
    EXPECT_EQ(readText(library("version.string")), "4.000000");

    // The backup: a file per face, the order, the selection and the version, each announced.
    faces->send("flush backed-up");
    ASSERT_TRUE(faces->waitForLine({"flushed", "backed-up"}));
    const std::string backups = std::string(platform::clockface::kHomeDirectory) + "/Backups/";
    std::vector<std::string> expected{backups + "faceList", backups + "selectedFace", backups + "version"};
    for (const common::Value& uuid : *ordered) expected.push_back(backups + *uuid.string() + ".facebackup");
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        const auto announced = announcedBackups();
        for (const std::string& path : expected)
            if (std::find(announced.begin(), announced.end(), path) == announced.end()) return false;
        return true;
    })) << jobLog();
    for (const std::string& path : expected) EXPECT_TRUE(std::filesystem::exists(device_.host(path))) << path;
    EXPECT_EQ(readText(device_.host(backups + "version")), "4.000000");
    EXPECT_EQ(readText(device_.host(backups + "selectedFace")), *(*ordered)[1].string());
    EXPECT_EQ(jobLog().find("SYNC DISABLED"), std::string::npos);
}

}  // namespace
}  // namespace tiklotimekitd::testing
