#include "plugins/migrator/KestorAppMigrator/KXAppMigrator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Users.h"
#include "common/log/Capture.h"
#include "common/log/Logging.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "platform/appinstall/AppInstallation.h"

namespace {

namespace stdfs = std::filesystem;
using platform::appinstall::AppInstallationForTesting;

constexpr const char* kApplications = "/private/var/mobile/Applications";
constexpr const char* kInstallMap = "/private/var/mobile/Library/Caches/com.tamsor.mobile.installation.plist";
constexpr const char* kHarborMap = "/private/var/mobile/Library/Kestor/SafeHarbor.plist";
constexpr const char* kMarkerName = "com.tamsor.mobile.installation.container_migrator.plist";
constexpr const char* kAppId = "com.example.app";
constexpr const char* kVpnId = "com.example.vpn";
constexpr const char* kFailedLine = "KXAppMigrator: Returning migration failed.";

std::string container(const std::string& name) { return std::string(kApplications) + "/" + name; }
std::string dataContainer(const std::string& identifier) {
    return std::string(platform::appinstall::kDataContainerRoot) + "/" + identifier;
}
stdfs::path host(const std::string& devicePath) { return common::fs::hostPath(devicePath); }
bool exists(const std::string& devicePath) {
    struct stat st {};
    return ::lstat(host(devicePath).c_str(), &st) == 0;
}
std::string readText(const std::string& devicePath) {
    std::ifstream in(host(devicePath), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& devicePath, const std::string& text) {
    stdfs::create_directories(host(devicePath).parent_path());
    std::ofstream(host(devicePath), std::ios::binary) << text;
}

void writePlist(const std::string& devicePath, const common::Value& value) {
    auto bytes = common::plist::writeXml(value);
    ASSERT_TRUE(bytes);
    writeFile(devicePath, std::string(bytes->begin(), bytes->end()));
}

// A PNG as far as its header goes, which is all the icon path reads.
std::string pngBytes() {
    std::string png = "\x89PNG\r\n\x1a\n";
    png += std::string("\0\0\0\x0d", 4) + "IHDR" + std::string("\0\0\0\x3c\0\0\0\x3c\x08\x06\0\0\0", 13);
    return png;
}

void makeBundle(const std::string& path, std::optional<std::string> identifier, const char* version = "2.0") {
    common::Value info(common::Dictionary{{"CFBundleExecutable", "App"}, {"CFBundleVersion", version},
                                          {"CFBundleDisplayName", "Example"}, {"NSPrincipalClass", "Ignored"}});
    if (identifier) info.set("CFBundleIdentifier", *identifier);
    writePlist(path + "/Info.plist", info);
    writeFile(path + "/App", "binary");
    writeFile(path + "/Icon.png", pngBytes());
}

void makeUserData(const std::string& containerPath) {
    writeFile(containerPath + "/Documents/notes.txt", "mine");
    writeFile(containerPath + "/Library/Preferences/app.plist", "prefs");
}

void chownTree(const std::string& devicePath, uid_t uid) {
    for (const auto& entry : stdfs::recursive_directory_iterator(host(devicePath)))
        ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0);
    ASSERT_EQ(::lchown(host(devicePath).c_str(), uid, uid), 0);
}

common::Array installs() {
    auto state = AppInstallationForTesting::state();
    EXPECT_TRUE(state);
    auto found = state->find("Installs");
    return found == state->end() ? common::Array{} : *found->second.array();
}

std::vector<std::string> installedPackages(std::string_view identifier) {
    std::vector<std::string> packages;
    for (const common::Value& record : installs())
        if (*record.stringAt("Identifier") == identifier)
            packages.push_back(*record.stringAt("PackageType"));
    return packages;
}

class KXAppMigratorTest : public ::testing::Test {
protected:
    void SetUp() override { common::log::setPrivateDataShown(true); }
    void TearDown() override {
        common::log::setPrivateDataShown(false);
        if (HasFailure()) std::cerr << capture.dump();
    }

    bool run() {
        auto migrator = KXAppMigrator::create();
        EXPECT_TRUE(migrator);
        return migrator && migrator->performMigration();
    }

    common::testing::TempDeviceRoot root;
    common::log::Capture capture;
};

// One old container per case, migrated by a whole run.
struct ContainerCase {
    const char* name;
    std::function<void(const std::string& containerPath)> build;
    bool result;
    bool containerKept;
    std::vector<std::string> appInstalls;  // package types installed for kAppId, in order
    bool dataMoved;                        // into kAppId's data container
    const char* logLine;
    friend void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }
};

class KXAppMigratorContainerTest : public KXAppMigratorTest, public ::testing::WithParamInterface<ContainerCase> {};

TEST_P(KXAppMigratorContainerTest, MigratesOneContainer) {
    const ContainerCase& c = GetParam();
    const std::string path = container("C1");
    stdfs::create_directories(host(path));
    c.build(path);
    writePlist(kInstallMap, common::Value(common::Dictionary{{"User", common::Dictionary{}}}));

    EXPECT_EQ(run(), c.result);
    EXPECT_EQ(exists(path), c.containerKept);
    EXPECT_EQ(installedPackages(kAppId), c.appInstalls);
    EXPECT_EQ(exists(dataContainer(kAppId) + "/Documents/notes.txt"), c.dataMoved);
    EXPECT_TRUE(capture.contains(c.logLine)) << c.logLine;
    EXPECT_EQ(capture.contains(kFailedLine), !c.result);
    // The old layout goes only once nothing is left in it.
    EXPECT_EQ(exists(kApplications), c.containerKept);
    EXPECT_EQ(exists(kInstallMap), c.containerKept);
}

const std::vector<std::string> kPlaceholderThenApp = {"LSPackageTypePlaceholder", "LSPackageTypeCustomer"};

INSTANTIATE_TEST_SUITE_P(
    Containers, KXAppMigratorContainerTest,
    ::testing::Values(
        ContainerCase{"AppWithData",
                      [](const std::string& c) {
                          makeBundle(c + "/Example.app", kAppId);
                          makeUserData(c);
                          writeFile(c + "/Manifest.plist", "store");
                      },
                      true, false, kPlaceholderThenApp, true, "KXAppMigrator: Removing container for com.example.app"},
        ContainerCase{"AppSymlink",
                      [](const std::string& c) {
                          makeBundle(c + "/../Elsewhere.app", kAppId);
                          stdfs::create_directory_symlink("../Elsewhere.app", host(c + "/Example.app"));
                          makeUserData(c);
                      },
                      false, true, {}, false, "KXAppMigrator: Skipping container with app symlink at "},
        ContainerCase{"UnreadableIdentifierWithDataIsKept",
                      [](const std::string& c) {
                          makeBundle(c + "/Example.app", std::nullopt);
                          makeUserData(c);
                      },
                      false, true, {}, false, "KXAppMigrator: Could not get identifier for bundle at "},
        ContainerCase{"IdentifierThatIsNoIdentifierWithDataIsKept",
                      [](const std::string& c) {
                          makeBundle(c + "/Example.app", "../../../../root/x");
                          makeUserData(c);
                      },
                      false, true, {}, false, "keeping it for its data"},
        ContainerCase{"UnreadableIdentifierWithoutDataIsRemoved",
                      [](const std::string& c) { makeBundle(c + "/Example.app", std::nullopt); }, true, false, {},
                      false, "KXAppMigrator: No app or vpn bundle found in container "},
        ContainerCase{"NoBundleIsRemoved", [](const std::string& c) { writeFile(c + "/stray.txt", "x"); }, true, false,
                      {}, false, "KXAppMigrator: No app or vpn bundle found in container "},
        ContainerCase{"MissedItemsKeepTheContainer",
                      [](const std::string& c) {
                          makeBundle(c + "/Example.app", kAppId);
                          makeUserData(c);
                          writeFile(c + "/Unexpected.db", "x");
                      },
                      false, true, kPlaceholderThenApp, true, "KXAppMigrator: Found missed items in "},
        ContainerCase{"MalformedMarker",
                      [](const std::string& c) {
                          makeBundle(c + "/Example.app", kAppId);
                          writePlist(c + "/" + kMarkerName,
                                     common::Value(common::Dictionary{{"BundlePath", c + "/Example.app"}}));
                      },
                      false, true, {}, false, "KXAppMigrator: Failed to get container type from migration marker file"},
        ContainerCase{"MarkerNamingABundleOutsideItsContainer",
                      [](const std::string& c) {
                          makeBundle(c + "/Example.app", kAppId);
                          makeBundle("/private/var/mobile/Library/Other.app", kAppId);
                          writePlist(c + "/" + kMarkerName,
                                     common::Value(common::Dictionary{
                                         {"BundlePath", c + "/../../Library/Other.app"}, {"ContainerType", "App"},
                                         {"ContainerPath", c}, {"BundleIdentifier", kAppId}}));
                      },
                      false, true, {}, false, "is outside its container"},
        ContainerCase{"MarkerNamingAnotherContainerUsesTheScannedOne",
                      [](const std::string& c) {
                          makeBundle(c + "/Example.app", kAppId);
                          makeUserData(c);
                          writeFile("/private/var/mobile/Library/Precious/keep.txt", "keep");
                          writePlist(c + "/" + kMarkerName,
                                     common::Value(common::Dictionary{{"BundlePath", c + "/Example.app"},
                                                                      {"ContainerType", "App"},
                                                                      {"ContainerPath", "/private/var/mobile/Library/Precious"},
                                                                      {"BundleIdentifier", kAppId}}));
                      },
                      true, false, kPlaceholderThenApp, true, "KXAppMigrator: Found migration marker "},
        ContainerCase{"PlaceholderBundleIsNotInstalled",
                      [](const std::string& c) {
                          makeBundle(c + "/Example.app", kAppId);
                          makeUserData(c);
                          ASSERT_EQ(::setxattr(host(c + "/Example.app").c_str(), (std::string("user.") + kestor::kPlaceholderAttribute).c_str(), "1234",
                                               4, 0),
                                    0);
                      },
                      true, false, {"LSPackageTypePlaceholder"}, true,
                      "KXAppMigrator: Removing container for com.example.app"},
        ContainerCase{"FailedPlaceholderInstallKeepsTheContainer",
                      [](const std::string& c) {
                          makeBundle(c + "/Example.app", kAppId);
                          makeUserData(c);
                          ASSERT_TRUE(AppInstallationForTesting::failInstalls(kAppId, "InstallFailed"));
                      },
                      false, true, {}, false,
                      "KXAppMigrator: Failed to install placeholder for com.example.app"},
        ContainerCase{"NewerBuiltInAppCountsAsInstalled",
                      [](const std::string& c) {
                          makeBundle(c + "/Example.app", kAppId, "1.0");
                          makeUserData(c);
                          ASSERT_TRUE(AppInstallationForTesting::addBuiltInApplication(kAppId, "3.0"));
                      },
                      true, false, {}, true,
                      "because it's older than what's built into the system. Data migration already happened"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KXAppMigratorTest, AnAppWithAVpnPluginInstallsBothFromOnePayload) {
    const std::string c = container("C1");
    makeBundle(c + "/Example.app", kAppId);
    makeBundle(c + "/Tunnel.vpnplugin", kVpnId);
    makeUserData(c);

    EXPECT_TRUE(run());
    const std::string bundles = std::string(platform::appinstall::kBundleContainerRoot) + "/" + kAppId;
    EXPECT_TRUE(exists(bundles + "/Example.app/Info.plist"));
    EXPECT_TRUE(exists(bundles + "/Tunnel.vpnplugin/Info.plist"));
    EXPECT_TRUE(installedPackages(kVpnId).empty());
    EXPECT_TRUE(capture.contains("(and secondary " + c + "/Tunnel.vpnplugin)"));
    EXPECT_FALSE(exists(c));
}

TEST_F(KXAppMigratorTest, AppContainersRunBeforeVpnOnlyContainersAndAVpnPluginGetsNoPlaceholder) {
    makeBundle(container("V") + "/Tunnel.vpnplugin", kVpnId);
    writeFile(container("V") + "/Documents/vpn.txt", "vpn");
    // The registry knows the plug-in's identifier (an older version), so it has a data container.
    ASSERT_TRUE(AppInstallationForTesting::addBuiltInApplication(kVpnId, "1.0"));
    makeBundle(container("A") + "/Example.app", kAppId);
    makeBundle(container("B") + "/Other.app", "com.example.other");
    writeFile(std::string(kApplications) + "/WhereDidMyApplicationsGo.txt", "gone");
    writeFile(std::string(kApplications) + "/a-regular-file", "x");

    auto migrator = KXAppMigrator::create();
    ASSERT_TRUE(migrator);
    EXPECT_FLOAT_EQ(migrator->estimatedDuration(), 20.0f + 2.25f * 5);
    EXPECT_FLOAT_EQ(migrator->migrationProgress(), 0.0f);
    EXPECT_TRUE(migrator->performMigration());
    EXPECT_EQ(migrator->countItemsMigrated(), 5u);
    EXPECT_FLOAT_EQ(migrator->migrationProgress(), 1.0f);

    const common::Array list = installs();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(*list.back().stringAt("Identifier"), kVpnId);
    EXPECT_EQ(installedPackages(kVpnId), std::vector<std::string>{"LSPackageTypeCustomer"});
    EXPECT_EQ(readText(dataContainer(kVpnId) + "/Documents/vpn.txt"), "vpn");
    EXPECT_TRUE(capture.contains("KXAppMigrator: Found regular file at "));
    EXPECT_FALSE(capture.contains("Introspecting " + std::string(kApplications) + "/WhereDidMyApplicationsGo.txt x"));
    EXPECT_FALSE(exists(kApplications));
}

TEST_F(KXAppMigratorTest, AFailedInstallKeepsItsStagingAndTheNextRunInstallsFromIt) {
    const std::string c = container("C1");
    makeBundle(c + "/Example.app", kAppId);
    makeUserData(c);
    writeFile(c + "/Manifest.plist", "store");
    writePlist(kInstallMap, common::Value(common::Dictionary{}));
    ASSERT_TRUE(AppInstallationForTesting::failInstalls(kAppId, "PackageInspectionFailed",
                                                        platform::appinstall::kPackageTypeCustomer));
    EXPECT_FALSE(run());
    EXPECT_TRUE(exists(c + "/Staging/Payload/Example.app/Info.plist"));
    EXPECT_TRUE(exists(c + "/Staging/Manifest.plist"));
    EXPECT_TRUE(exists(c + "/" + kMarkerName));
    EXPECT_EQ(readText(dataContainer(kAppId) + "/Documents/notes.txt"), "mine");
    EXPECT_TRUE(capture.contains("KXAppMigrator: Installation of " + c + "/Example.app failed with Kestor error"));
    EXPECT_EQ(installedPackages(kAppId), std::vector<std::string>{"LSPackageTypePlaceholder"});
    EXPECT_TRUE(exists(kInstallMap));

    ASSERT_TRUE(AppInstallationForTesting::clearInstallFailures(kAppId));
    capture.clear();
    EXPECT_TRUE(run());
    EXPECT_TRUE(capture.contains("KXAppMigrator: Found migration marker "));
    EXPECT_TRUE(capture.contains("KXAppMigrator: App com.example.app is already installed, so not creating placeholder."));
    EXPECT_EQ(installedPackages(kAppId), kPlaceholderThenApp);
    EXPECT_TRUE(exists(std::string(platform::appinstall::kBundleContainerRoot) + "/" + kAppId + "/Example.app/App"));
    EXPECT_EQ(readText(dataContainer(kAppId) + "/Library/Preferences/app.plist"), "prefs");
    EXPECT_FALSE(exists(kApplications));
}

TEST_F(KXAppMigratorTest, APlaceholderCarriesTheOldBundlesNamesIconAndStoreMetadata) {
    const std::string c = container("C1");
    makeBundle(c + "/Example.app", kAppId);
    writeFile(c + "/MelodraMetadata.plist", "metadata");
    // Keep the placeholder as the installed bundle.
    ASSERT_TRUE(AppInstallationForTesting::failInstalls(kAppId, "PackageInspectionFailed",
                                                        platform::appinstall::kPackageTypeCustomer));
    EXPECT_FALSE(run());

    const std::string placeholder =
        std::string(platform::appinstall::kBundleContainerRoot) + "/" + kAppId + "/" + kAppId + ".app";
    auto info = common::plist::readFile(host(placeholder + "/Info.plist"));
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, common::Value(common::Dictionary{{"CFBundleIdentifier", kAppId}, {"CFBundleExecutable", "App"},
                                                      {"CFBundleVersion", "2.0"}, {"CFBundleDisplayName", "Example"},
                                                      {"CFBundleIconFile", "Icon.png"}}));
    EXPECT_EQ(readText(placeholder + "/Icon.png"), pngBytes());
    const common::Array list = installs();
    ASSERT_FALSE(list.empty());
    const common::Value& options = *list.front().find("Options");
    const std::string metadata = "metadata";
    EXPECT_EQ(*options.find("LSMelodraMetadataKey"), common::Value(common::Bytes(metadata.begin(), metadata.end())));
    EXPECT_EQ(options.boolAt("SkipBlacklist"), true);
    EXPECT_FALSE(exists(std::string(KXAppMigrator::kTemporaryDirectory) + "/com.tamsor.mobile.installation.migrator/" +
                        kAppId + ".app"));
}

TEST_F(KXAppMigratorTest, WithoutOldContainersOnlyTheSafeHarborsAreMigrated) {
    auto migrator = KXAppMigrator::create();
    ASSERT_TRUE(migrator);
    EXPECT_FALSE(migrator->itemsToMigrate());
    EXPECT_FLOAT_EQ(migrator->estimatedDuration(), 20.0f);
    EXPECT_FLOAT_EQ(migrator->migrationProgress(), 0.5f);
    EXPECT_TRUE(migrator->performMigration());
    EXPECT_FALSE(capture.contains("Failed to determine if any items were remaining"));
}

TEST_F(KXAppMigratorTest, AnEmptyOldContainerDirectoryGoesWithTheInstallMapAtCreation) {
    stdfs::create_directories(host(kApplications));
    writePlist(kInstallMap, common::Value(common::Dictionary{}));
    auto migrator = KXAppMigrator::create();
    ASSERT_TRUE(migrator);
    EXPECT_FALSE(migrator->itemsToMigrate());
    EXPECT_FALSE(exists(kApplications));
    EXPECT_FALSE(exists(kInstallMap));
    EXPECT_TRUE(migrator->performMigration());
}

TEST_F(KXAppMigratorTest, AnOldContainerDirectoryThatCannotBeListedMakesNoMigrator) {
    stdfs::create_directories(host("/private/var/mobile/Elsewhere/C1"));
    stdfs::create_directory_symlink("Elsewhere", host(kApplications));
    EXPECT_FALSE(KXAppMigrator::create());
    EXPECT_TRUE(capture.contains("KXAppMigrator: Failed to get items at "));
}

constexpr const char* kLegacyGroups = "/private/var/mobile/Library/GroupContainers";

TEST_F(KXAppMigratorTest, GroupContainersMoveOnlyFromOwnedLegacyFoldersAndOnlyOnce) {
    const std::string shared = std::string(kLegacyGroups) + "/Shared";
    const std::string rootOwned = std::string(kLegacyGroups) + "/RootOwned";
    const std::string throughLink = std::string(kLegacyGroups) + "/Link/Group";
    writeFile(shared + "/shared.txt", "shared");
    writeFile(shared + "/Library/deep.txt", "deep");
    chownTree(shared, common::fs::kMobileUid);
    writeFile(rootOwned + "/root.txt", "root");
    writeFile("/private/var/root/Secrets/secret.txt", "secret");
    writeFile("/private/var/mobile/Elsewhere/Group/linked.txt", "linked");
    chownTree("/private/var/mobile/Elsewhere", common::fs::kMobileUid);
    stdfs::create_directory_symlink("../../Elsewhere", host(std::string(kLegacyGroups) + "/Link"));

    auto group = [](const std::string& path) { return common::Value(common::Dictionary{{"Container", path}}); };
    writePlist(kInstallMap, common::Value(common::Dictionary{{"GroupContainers", common::Dictionary{
        {"group.com.example.shared", group(shared)},
        {"group.com.example.rootowned", group(rootOwned)},
        {"group.com.example.outside", group("/private/var/root/Secrets")},
        {"group.com.example.linked", group(throughLink)},
    }}}));
    ASSERT_TRUE(AppInstallationForTesting::setApplicationGroups(
        kAppId, {"group.com.example.shared", "group.com.example.rootowned", "group.com.example.outside",
                 "group.com.example.linked"}));
    ASSERT_TRUE(AppInstallationForTesting::setApplicationGroups("com.example.second", {"group.com.example.shared"}));
    makeBundle(container("A") + "/Example.app", kAppId);
    makeBundle(container("B") + "/Second.app", "com.example.second");

    EXPECT_TRUE(run());
    const std::string newGroups = platform::appinstall::kGroupContainerRoot;
    EXPECT_EQ(readText(newGroups + "/group.com.example.shared/shared.txt"), "shared");
    EXPECT_EQ(readText(newGroups + "/group.com.example.shared/Library/deep.txt"), "deep");
    EXPECT_FALSE(exists(shared));
    EXPECT_EQ(capture.count({.text = "KXAppMigrator: Migrating group container group.com.example.shared"}), 1u);
    EXPECT_TRUE(capture.contains("KXAppMigrator: No group container entry to migrate for "));
    EXPECT_EQ(capture.count({.text = "is not a legacy group container; skipping"}), 3u);
    for (const char* kept : {"/private/var/mobile/Library/GroupContainers/RootOwned/root.txt",
                             "/private/var/root/Secrets/secret.txt", "/private/var/mobile/Elsewhere/Group/linked.txt"})
        EXPECT_TRUE(exists(kept)) << kept;
    for (const char* untouched : {"group.com.example.rootowned", "group.com.example.outside", "group.com.example.linked"})
        EXPECT_TRUE(stdfs::is_empty(host(newGroups + "/" + untouched))) << untouched;
}

constexpr const char* kLegacyHarbors = "/private/var/mobile/Library/Kestor/SafeHarbor";

void writeHarborMap(const common::Dictionary& harbors) { writePlist(kHarborMap, common::Value(harbors)); }
common::Value harbor(const std::string& path) { return common::Value(common::Dictionary{{"HarborPathKey", path}}); }

TEST_F(KXAppMigratorTest, SafeHarborsAreRegisteredOnlyForOwnedLegacyHarbors) {
    const std::string kept = std::string(kLegacyHarbors) + "/com.example.kept";
    writeFile(kept + "/data.txt", "harbored");
    chownTree(kept, common::fs::kMobileUid);
    writeFile("/private/var/root/Library/Keys/key", "key");
    writeHarborMap({{"com.example.kept", harbor(kept)},
                    {"com.example.outside", harbor("/private/var/root/Library/Keys")},
                    {"com.example.nopath", common::Dictionary{}},
                    {"com.example.notadictionary", "x"}});

    EXPECT_TRUE(run());
    EXPECT_EQ(readText(std::string(platform::appinstall::kSafeHarborRoot) + "/com.example.kept/data.txt"), "harbored");
    EXPECT_TRUE(exists("/private/var/root/Library/Keys/key"));
    EXPECT_TRUE(capture.contains("is not a legacy safe harbor; skipping"));
    EXPECT_TRUE(capture.contains("KXAppMigrator: Failed to get harbor path from harbor entry for com.example.nopath"));
    EXPECT_TRUE(capture.contains("KXAppMigrator: Failed to get harbor info for identifier com.example.notadictionary"));
    EXPECT_FALSE(exists(kHarborMap));
}

TEST_F(KXAppMigratorTest, AFailedHarborRegistrationFailsTheRunAndKeepsTheHarborMap) {
    const std::string kept = std::string(kLegacyHarbors) + "/com.example.kept";
    writeFile(kept + "/data.txt", "harbored");
    chownTree(kept, common::fs::kMobileUid);
    writeHarborMap({{"com.example.kept", harbor(kept)}});
    ASSERT_TRUE(AppInstallationForTesting::failSafeHarbors("com.example.kept"));

    EXPECT_FALSE(run());
    EXPECT_TRUE(capture.contains("KXAppMigrator: Failed to migrate safe harbor for identifier com.example.kept at " +
                                 kept + " : (null)"));
    EXPECT_TRUE(exists(kHarborMap));
    EXPECT_TRUE(exists(kept + "/data.txt"));
    EXPECT_TRUE(capture.contains(kFailedLine));
}

}  // namespace
