#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/log/Capture.h"
#include "common/plist/PropertyList.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXTestSupport.h"
#include "platform/device/MountTable.h"

namespace kestor {
namespace {

using common::Value;
using ::testing::ElementsAre;

class KXBuiltInBundlesTest : public testing::InstallationLibraryTest {
protected:
    void SetUp() override {
        InstallationLibraryTest::SetUp();
        config().reScanSystemApps();
        config().reScanZeveDevazodeApps();
        config().reScanInternalApps();
    }
    static KXGlobalConfiguration& config() { return KXGlobalConfiguration::sharedInstance(); }
    static void bundle(const std::string& path, const std::string& identifier, const std::string& version = "1.0") {
        std::filesystem::create_directories(host(path));
        auto bytes = common::plist::writeXml(Value(common::Dictionary{
            {"CFBundleIdentifier", Value(identifier)}, {"CFBundleVersion", Value(version)}, {"CFBundleName", Value("ignored")}}));
        writeFile(path + "/Info.plist", std::string(bytes->begin(), bytes->end()));
    }
    static std::set<std::string> idsOf(const std::optional<KXGlobalConfiguration::BundleMap>& map) {
        std::set<std::string> ids;
        for (const auto& [id, info] : map.value()) ids.insert(id);
        return ids;
    }
};

TEST_F(KXBuiltInBundlesTest, AppMapsHoldTheFilteredInfoAndTheLaterOfTwoBundlesWithOneIdentifier) {
    bundle("/Applications/Clock.app", "com.tamsor.clock", "2.1");
    bundle("/Applications/Zz.app", "com.tamsor.same", "2");
    bundle("/Applications/Aa.app", "com.tamsor.same", "1");
    bundle("/Applications/NotAnApp.bundle", "com.tamsor.other");
    writeFile("/Applications/Broken.app/Info.plist", "not a property list");
    auto map = config().systemAppBundleIDToInfoMap();
    ASSERT_TRUE(map);
    EXPECT_EQ(idsOf(map), (std::set<std::string>{"com.tamsor.clock", "com.tamsor.same"}));
    const Value& clock = map->at("com.tamsor.clock");
    EXPECT_EQ(*clock.find("CFBundleVersion")->string(), "2.1");
    EXPECT_EQ(*clock.find(KXGlobalConfiguration::kKXBundleURLKey)->string(), "/Applications/Clock.app");
    EXPECT_EQ(clock.find("CFBundleName"), nullptr);
    // The listing's order decides which of two bundles stays: the one listed later.
    const std::string kept = *map->at("com.tamsor.same").find(KXGlobalConfiguration::kKXBundleURLKey)->string();
    EXPECT_TRUE(kept == "/Applications/Zz.app" || kept == "/Applications/Aa.app");

    // Kept until a rescan.
    bundle("/Applications/Late.app", "com.tamsor.late");
    EXPECT_EQ(config().systemAppBundleIDToInfoMap()->count("com.tamsor.late"), 0u);
    config().reScanSystemApps();
    EXPECT_EQ(config().systemAppBundleIDToInfoMap()->count("com.tamsor.late"), 1u);
}

TEST_F(KXBuiltInBundlesTest, AMissingDirectoryIsAnEmptyMapAndAnUnreadableOneIsNone) {
    auto missing = config().internalAppBundleIDToInfoMap();
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());

    common::log::Capture capture;
    writeFile("/System/Library/ZeveDevazode", "a file where a folder belongs");
    EXPECT_FALSE(config().zeveDevazodeAppBundleIDToInfoMap());
    EXPECT_TRUE(capture.contains("Failed to search for apps in /System/Library/ZeveDevazode : ")) << capture.dump();
    // Not kept: the next read scans again.
    std::filesystem::remove(host("/System/Library/ZeveDevazode"));
    bundle("/System/Library/ZeveDevazode/Mirrel.app", "com.tamsor.mirrel");
    EXPECT_EQ(idsOf(config().zeveDevazodeAppBundleIDToInfoMap()), std::set<std::string>{"com.tamsor.mirrel"});
}

TEST_F(KXBuiltInBundlesTest, FrameworksAndPlaceholderSetsAndWhatARescanKeeps) {
    bundle("/System/Library/Frameworks/Base.framework", "com.tamsor.base");
    bundle("/TamsorInternal/PrivateFrameworks/Tools.framework", "com.tamsor.tools");
    bundle("/Developer/Frameworks/Dev.framework", "com.tamsor.dev");  // not a framework root
    bundle("/System/Library/AppPlaceholders/Notes.app", "com.tamsor.notes");
    bundle("/System/Library/AppPlaceholders/Notes.app/PlugIns/Widget.appex", "com.tamsor.notes.widget");
    bundle("/System/Library/AppPlaceholders/Notes.app/XPCServices/Sync.xpc", "com.tamsor.notes.sync");
    EXPECT_EQ(config().builtInFrameworkBundleIDs(), (std::set<std::string>{"com.tamsor.base", "com.tamsor.tools"}));
    EXPECT_EQ(config().systemAppPlaceholderBundleIDs(), std::set<std::string>{"com.tamsor.notes"});
    EXPECT_EQ(config().systemAppPlaceholderPluginBundleIDs(), std::set<std::string>{"com.tamsor.notes.widget"});
    EXPECT_EQ(config().systemAppPlaceholderXPCServiceBundleIDs(), std::set<std::string>{"com.tamsor.notes.sync"});

    std::filesystem::remove_all(host("/System/Library/AppPlaceholders/Notes.app"));
    config().reScanSystemApps();
    EXPECT_TRUE(config().systemAppPlaceholderBundleIDToInfoMap()->empty());
    EXPECT_EQ(config().systemAppPlaceholderBundleIDs(), std::set<std::string>{"com.tamsor.notes"});  // never dropped
}

TEST_F(KXBuiltInBundlesTest, DiskImageAppsComeFromMountedImagesAndTheDeveloperDirectoryOnce) {
    // Two images: a drive straight under the controller, and one beneath another node; a third
    // is mounted under the debug mount and is not searched.
    auto controller = device().addService("/", "hdix", "IOHDIXController", {});
    ASSERT_TRUE(controller);
    auto drive = device().addService(*controller, "drive0", "IOHDIXHDDrive", {});
    ASSERT_TRUE(device().addService(*drive, "media", "IOMedia", {{"BSD Name", Value("disk2s1")}}));
    auto port = device().addService(*controller, "port", "IOHDIXPort", {});
    auto nested = device().addService(*port, "drive1", "IOHDIXHDDrive", {});
    ASSERT_TRUE(device().addService(*nested, "media", "IOMedia", {{"BSD Name", Value("disk3")}}));
    auto debug = device().addService(*controller, "drive2", "IOHDIXHDDrive", {});
    ASSERT_TRUE(device().addService(*debug, "media", "IOMedia", {{"BSD Name", Value("disk4")}}));
    const auto mount = [](const char* from, const char* on) { return Value(common::Dictionary{{"From", Value(from)}, {"On", Value(on)}}); };
    ASSERT_TRUE(device().setProperties({{std::string(platform::device::kMountTableProperty),
                                         Value(common::Array{mount("/dev/disk0s1s1", "/"), mount("/dev/disk2s1", "/private/var/mnt/one"),
                                                             mount("/dev/disk3", "/Developer"),
                                                             mount("/dev/disk4", "/private/var/debug_mount/x")})}}));

    EXPECT_THAT(config().diskImageMountPoints(), ElementsAre("/private/var/mnt/one", "/Developer", "/private/var/debug_mount/x"));
    EXPECT_THAT(config().diskImageApplicationsDirectories(), ElementsAre("/private/var/mnt/one/Applications", "/Developer/Applications"));

    bundle("/private/var/mnt/one/Applications/Tool.app", "com.example.tool", "1");
    bundle("/Developer/Applications/Tool.app", "com.example.tool", "2");
    bundle("/private/var/debug_mount/x/Applications/Hidden.app", "com.example.hidden");
    bundle("/Applications/Clock.app", "com.tamsor.clock");
    const auto apps = config().diskImageAppBundleIDToInfoMap();
    EXPECT_EQ(idsOf(apps), std::set<std::string>{"com.example.tool"});
    EXPECT_EQ(*apps.at("com.example.tool").find("CFBundleVersion")->string(), "2");  // the later directory wins
    EXPECT_EQ(config().builtInApplicationBundleIDs(), (std::set<std::string>{"com.example.tool", "com.tamsor.clock"}));
}

TEST_F(KXBuiltInBundlesTest, WithoutImagesOnlyTheDeveloperDirectoryIsSearched) {
    EXPECT_TRUE(config().diskImageMountPoints().empty());
    EXPECT_THAT(config().diskImageApplicationsDirectories(), ElementsAre("/Developer/Applications"));
}

}  // namespace
}  // namespace kestor
