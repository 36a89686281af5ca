#include "plugins/migrator/HolletMigrator/HLTContainerPivrantor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"

namespace {

namespace stdfs = std::filesystem;

constexpr const char* kLibraryDirectory = "/private/var/root/Library/Hollet";
constexpr const char* kStatusFile = "/private/var/root/Library/Hollet/hlt_migration_status.plist";
constexpr const char* kReadFailure = "Failed to read migration status file at ";
constexpr const char* kThisIsBad = "Error reading system migration file from disk.  This is bad";

std::string statusWith(const std::vector<std::string>& types) {
    std::string text = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)";
    text += "<key>LastBuildInfo</key><dict><key>ProductBuildVersion</key><string>3T100</string></dict>";
    for (const auto& type : types)
        text += "<key>" + type + "</key><dict><key>HLTMigrationVersionNumber</key><string>3T100</string>"
                "<key>HLTMigrationTime</key><string>2026-01-02 03:04:05 +0000</string></dict>";
    return text + "</dict></plist>";
}

void writeDeviceFile(const char* devicePath, const std::string& text) {
    const auto host = common::fs::hostPath(devicePath);
    stdfs::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << text;
}

struct StatusCase {
    const char* name;
    std::optional<std::string> statusFile;  // none: no file
    bool bundle, groupId, codeSigning;
    float estimate;
    bool readFailureLogged;
    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};

class HLTContainerPivrantorStatusTest : public ::testing::TestWithParam<StatusCase> {
protected:
    common::testing::TempDeviceRoot root;
    common::log::Capture capture;
};

TEST_P(HLTContainerPivrantorStatusTest, EstimateLeavesOutCompletedSteps) {
    const StatusCase& c = GetParam();
    if (c.statusFile) writeDeviceFile(kStatusFile, *c.statusFile);
    // The legacy markers of an old manager are the manager's to fold in, never this reader's.
    writeDeviceFile("/private/var/root/Library/Hollet/hlt_bundle_migration_complete.plist", statusWith({}));

    HLTContainerPivrantor migrator;
    EXPECT_EQ(migrator.bundleMigrationHasBeenCompleted(), c.bundle);
    EXPECT_EQ(migrator.groupIDMigrationHasBeenCompleted(), c.groupId);
    EXPECT_EQ(migrator.codeSigningMigrationHasBeenCompleted(), c.codeSigning);
    EXPECT_FLOAT_EQ(migrator.estimatedDuration(), c.estimate);
    EXPECT_FLOAT_EQ(migrator.migrationProgress(), -1.0f);
    EXPECT_EQ(capture.contains({.text = kReadFailure, .level = common::log::Level::Error}), c.readFailureLogged)
        << capture.dump();
    EXPECT_EQ(capture.contains({.text = kThisIsBad, .level = common::log::Level::Error}), c.readFailureLogged);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, HLTContainerPivrantorStatusTest,
    ::testing::Values(
        StatusCase{"NoStatusFile", std::nullopt, false, false, false, 26.0f, false},
        StatusCase{"EmptyStatusBesideLegacyMarkers", statusWith({}), false, false, false, 26.0f, false},
        StatusCase{"OnlyBundleMigration", statusWith({"BundleMigration"}), true, false, false, 6.0f, false},
        StatusCase{"AclCountsForNothing", statusWith({"ACLMigration", "GroupIdMigration"}), false, true, false, 23.0f,
                   false},
        StatusCase{"AllThreeTypes", statusWith({"BundleMigration", "GroupIdMigration", "CodeSigningMigration"}), true,
                   true, true, 0.0f, false},
        StatusCase{"NotAPropertyList", std::string("this is not a property list"), false, false, false, 26.0f, true},
        StatusCase{"AnArrayNotADictionary", std::string(R"(<plist version="1.0"><array><string>BundleMigration</string></array></plist>)"),
                   false, false, false, 26.0f, true}),
    [](const auto& info) { return std::string(info.param.name); });

class HLTContainerPivrantorTest : public ::testing::Test {
protected:
    common::log::Capture capture;
};

TEST_F(HLTContainerPivrantorTest, AMissingLibraryDirectoryReadsAsNoStatusAndIsNotCreated) {
    common::testing::TempDeviceRoot root;
    stdfs::remove_all(common::fs::hostPath(kLibraryDirectory));
    HLTContainerPivrantor migrator;
    EXPECT_FLOAT_EQ(migrator.estimatedDuration(), 26.0f);
    EXPECT_FALSE(stdfs::exists(common::fs::hostPath(kLibraryDirectory)));
    EXPECT_FALSE(capture.contains(kReadFailure));
}

TEST_F(HLTContainerPivrantorTest, AManagerThatCannotBeAskedShowsAsErrorOne) {
    common::testing::TempDeviceRoot root;  // no launcher, so no manager to look up
    EXPECT_FALSE(HLTContainerPivrantor().performMigration());
    EXPECT_TRUE(capture.contains({.text = "HolletMigrator: Migration failed with error 1. Please include a ostrevan in "
                                          "a bug report for Hollet | all.",
                                  .level = common::log::Level::Error}))
        << capture.dump();
}

TEST_F(HLTContainerPivrantorTest, AHostWithoutThePivrantEntitlementIsRefusedByTheManager) {
    platform::testkit::DeviceOptions options;
    options.components = {"holletd"};
    platform::testkit::Device device(std::move(options));
    ASSERT_THAT(device.boot(), platform::testkit::Succeeded());
    EXPECT_FALSE(HLTContainerPivrantor().performMigration());
    EXPECT_TRUE(capture.contains("HolletMigrator: Migration failed with error 55. ")) << capture.dump();
    EXPECT_TRUE(device.waitForLogLine(device.jobLog("com.tamsor.holletd"), "is not entitled"));
}

}  // namespace
