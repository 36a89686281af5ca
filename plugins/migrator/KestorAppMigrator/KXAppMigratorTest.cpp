#include "plugins/migrator/KestorAppMigrator/KXAppMigrator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Users.h"
#include "common/log/Capture.h"
#include "common/log/Logging.h"
#include "common/plist/PropertyList.h"
#include "libs/codefixtures/RidarApps.h"
#include "libs/codefixtures/Signatures.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/install/KestorInstallerConnection.h"
#include "platform/install/KestorInstallerProtocol.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/Peer.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"
#include "platform/testkit/tls/CodeSigningAuthorities.h"

namespace {

namespace stdfs = std::filesystem;
using platform::appregistry::ApplicationWorkspace;

constexpr const char* kApplications = "/private/var/mobile/Applications";
constexpr const char* kInstallMap = "/private/var/mobile/Library/Caches/com.tamsor.mobile.installation.plist";
constexpr const char* kHarborMap = "/private/var/mobile/Library/Kestor/SafeHarbor.plist";
constexpr const char* kMarkerName = "com.tamsor.mobile.installation.container_migrator.plist";
constexpr const char* kAppId = "com.example.app";
constexpr const char* kVpnId = "com.example.vpn";
constexpr const char* kFailedLine = "KXAppMigrator: Returning migration failed.";
constexpr const char* kKestord = "com.tamsor.mobile.kestord";

std::string container(const std::string& name) { return std::string(kApplications) + "/" + name; }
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

// The test binary's signing authorities; each test's device trusts them.
platform::testkit::CodeSigningAuthorities& authorities() {
    static auto* made = new platform::testkit::CodeSigningAuthorities();
    return *made;
}

// An old app bundle as kestord installs it: a signed generation-2 ridar app with an icon and
// the display name "Example", at `path`.
void makeSignedBundle(const std::string& path, const std::string& identifier, const char* version = "2.0",
                      common::Dictionary entitlements = {}) {
    codefixtures::RidarApp app;
    app.identifier = identifier;
    app.version = version;
    app.entitlements = std::move(entitlements);
    app.entitlements.insert_or_assign("application-identifier", common::Value("TEAM." + identifier));
    app.extraInfo = {{"CFBundleDisplayName", "Example"}};
    app.resources = {{"Icon.png", common::Value(pngBytes())}};
    const std::string build = "/private/var/tmp/build-" + identifier;
    auto made = codefixtures::makeSignedRidarApp(host(build).string(), app, authorities());
    ASSERT_TRUE(made) << made.error().description();
    stdfs::create_directories(host(path).parent_path());
    stdfs::rename(*made, host(path));
}

void makeSignedVpnPlugin(const std::string& path, const std::string& identifier) {
    auto made = codefixtures::makeSignedVpnPlugin(host("/private/var/tmp/build-" + identifier).string(), identifier, "2.0", authorities());
    ASSERT_TRUE(made) << made.error().description();
    stdfs::create_directories(host(path).parent_path());
    stdfs::rename(*made, host(path));
}

// An old bundle no installer takes (unsigned), for containers the migrator gives up before it
// installs, and for placeholders, which carry no code.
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

// The device path of the app's data container, as the registry records it ("" when none).
std::string dataContainer(const std::string& identifier) {
    auto proxy = ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(identifier);
    return proxy && proxy->dataContainerURL ? *proxy->dataContainerURL : std::string();
}

// A record of the registry's with a data container (of an app the registry knew before).
void addRegistryRecord(const std::string& identifier, const char* type, const char* version) {
    platform::appregistry::ApplicationProxy proxy;
    proxy.bundleIdentifier = identifier;
    proxy.applicationType = type;
    proxy.bundleVersion = version;
    proxy.dataContainerURL = "/private/var/mobile/Containers/Data/Known/" + identifier;
    stdfs::create_directories(host(*proxy.dataContainerURL));
    ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install({proxy}));
}

// A built-in app of that version: in the system's applications folder, and in the registry.
void addBuiltInApplication(const std::string& identifier, const char* version) {
    writePlist("/Applications/" + identifier + ".app/Info.plist",
               common::Value(common::Dictionary{{"CFBundleIdentifier", identifier}, {"CFBundleVersion", version}}));
    addRegistryRecord(identifier, "System", version);
}

// The migrator as the plug-in wrapper runs it: in a booted device with kestord, its helper and
// the container manager, this process entitled as the wrapper's job to install for the migrator.
class KXAppMigratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "kestord runs as _kestord and its helper switches user ids: root only";
        platform::testkit::DeviceOptions options;
        // "base" holds the system's extension-point definitions.
        options.components = {"base", "holletd", "KestorHelperService", "kestord"};
        device_.emplace(std::move(options));
        ASSERT_THAT(device_->boot(), platform::testkit::Succeeded());
        authorities().installAnchors();
        auto self = platform::ipc::openPidfd(::getpid());
        ASSERT_TRUE(self);
        const common::Array allowed{common::Value("InstallForAppRegistry"), common::Value("InstallForPivrantor"),
                                    common::Value("RegisterSafeHarbor"), common::Value("CopySafeHarbors")};
        ASSERT_THAT(platform::ipc::recordJobEntitlements(platform::ipc::uniqueProcessIdOf(self->borrow()),
                                                         {{std::string(platform::install::kAllowedSPIEntitlement), common::Value(allowed)}}),
                    platform::testkit::Succeeded());
        common::log::setPrivateDataShown(true);
    }
    void TearDown() override {
        common::log::setPrivateDataShown(false);
        if (HasFailure()) std::cerr << capture.dump() << "\nkestord log:\n" << kestordLog();
    }

    bool run() {
        auto migrator = KXAppMigrator::create();
        EXPECT_TRUE(migrator);
        return migrator && migrator->performMigration();
    }
    std::string kestordLog() const { return device_ ? platform::testkit::readText(device_->jobLog(kKestord)) : std::string(); }
    // The package types of the installs kestord was asked for, in order.
    std::vector<std::string> installRequests() const {
        std::vector<std::string> types;
        std::istringstream lines(kestordLog());
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find("\" type ");
            if (line.find("Install of \"") == std::string::npos || at == std::string::npos) continue;
            const std::string rest = line.substr(at + 7);
            types.push_back(rest.substr(0, rest.find(' ')));
        }
        return types;
    }

    std::optional<platform::testkit::Device> device_;
    common::log::Capture capture;
};

// One old container per case, migrated by a whole run.
struct ContainerCase {
    const char* name;
    std::function<void(const std::string& containerPath)> build;
    bool result;
    bool containerKept;
    std::vector<std::string> appInstalls;  // package types of the installs asked of kestord, in order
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
    EXPECT_EQ(installRequests(), c.appInstalls);
    EXPECT_EQ(exists(dataContainer(kAppId) + "/Documents/notes.txt"), c.dataMoved);
    EXPECT_TRUE(capture.contains(c.logLine)) << c.logLine;
    EXPECT_EQ(capture.contains(kFailedLine), !c.result);
    // The old layout goes only once nothing is left in it.
    EXPECT_EQ(exists(kApplications), c.containerKept);
    EXPECT_EQ(exists(kInstallMap), c.containerKept);
}

const std::vector<std::string> kPlaceholderThenApp = {"Placeholder", "Customer"};

INSTANTIATE_TEST_SUITE_P(
    Containers, KXAppMigratorContainerTest,
    ::testing::Values(
        ContainerCase{"AppWithData",
                      [](const std::string& c) {
                          makeSignedBundle(c + "/Example.app", kAppId);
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
                          makeSignedBundle(c + "/Example.app", kAppId);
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
                          makeSignedBundle(c + "/Example.app", kAppId);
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
                      true, false, {"Placeholder"}, true,
                      "KXAppMigrator: Removing container for com.example.app"},
        ContainerCase{"FailedPlaceholderInstallKeepsTheContainer",
                      [](const std::string& c) {
                          makeBundle(c + "/Example.app", kAppId);
                          makeUserData(c);
                          // A newer built-in app the registry does not list: kestord refuses the placeholder.
                          writePlist("/Applications/Example.app/Info.plist",
                                     common::Value(common::Dictionary{{"CFBundleIdentifier", kAppId}, {"CFBundleVersion", "3.0"}}));
                      },
                      false, true, {"Placeholder"}, false,
                      "KXAppMigrator: Failed to install placeholder for com.example.app"},
        ContainerCase{"NewerBuiltInAppCountsAsInstalled",
                      [](const std::string& c) {
                          makeSignedBundle(c + "/Example.app", kAppId, "1.0");
                          makeUserData(c);
                          addBuiltInApplication(kAppId, "3.0");
                      },
                      true, false, {"Customer"}, true,
                      "because it's older than what's built into the system. Data migration already happened"}),
    [](const auto& info) { return std::string(info.param.name); });

// The app and its VPN plug-in go to kestord as one payload; kestord takes no VPN plug-in that is
// not a wrist app, so the install fails with the data already in the placeholder's container.
TEST_F(KXAppMigratorTest, AnAppWithAVpnPluginGoesToTheInstallerAsOnePayload) {
    const std::string c = container("C1");
    makeSignedBundle(c + "/Example.app", kAppId);
    makeSignedVpnPlugin(c + "/Tunnel.vpnplugin", kVpnId);
    makeUserData(c);

    EXPECT_FALSE(run());
    EXPECT_TRUE(capture.contains("(and secondary " + c + "/Tunnel.vpnplugin)"));
    EXPECT_EQ(installRequests(), kPlaceholderThenApp) << "one install for both bundles";
    EXPECT_TRUE(capture.contains("(InvalidWristelApp : 92)"));
    // The app went in before kestord refused the plug-in, its data container moving as in an
    // update: the data is in exactly one app container.
    int holding = 0;
    for (const auto& data : stdfs::directory_iterator(host("/private/var/mobile/Containers/Data/Application")))
        if (stdfs::exists(data.path() / "Documents/notes.txt")) ++holding;
    EXPECT_EQ(holding, 1);
    EXPECT_FALSE(ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(kVpnId));
    EXPECT_TRUE(exists(c + "/" + kMarkerName));
}

TEST_F(KXAppMigratorTest, AppContainersRunBeforeVpnOnlyContainersAndAVpnPluginGetsNoPlaceholder) {
    makeSignedVpnPlugin(container("V") + "/Tunnel.vpnplugin", kVpnId);
    writeFile(container("V") + "/Documents/vpn.txt", "vpn");
    // The registry knows the plug-in's identifier (an older version), so it has a data container.
    addRegistryRecord(kVpnId, "VPNPlugin", "1.0");
    makeSignedBundle(container("A") + "/Example.app", kAppId);
    makeSignedBundle(container("B") + "/Other.app", "com.example.other");
    writeFile(std::string(kApplications) + "/WhereDidMyApplicationsGo.txt", "gone");
    writeFile(std::string(kApplications) + "/a-regular-file", "x");
    const std::string vpnData = dataContainer(kVpnId);

    auto migrator = KXAppMigrator::create();
    ASSERT_TRUE(migrator);
    EXPECT_FLOAT_EQ(migrator->estimatedDuration(), 20.0f + 2.25f * 5);
    EXPECT_FLOAT_EQ(migrator->migrationProgress(), 0.0f);
    // kestord refuses the plug-in alone (it is no wrist app); the apps before it are installed.
    EXPECT_FALSE(migrator->performMigration());
    EXPECT_FLOAT_EQ(migrator->migrationProgress(), 1.0f);

    // Two apps, each a placeholder first, then the plug-in alone.
    EXPECT_EQ(installRequests(), (std::vector<std::string>{"Placeholder", "Customer", "Placeholder", "Customer", "Customer"}));
    for (const char* app : {kAppId, "com.example.other"})
        EXPECT_FALSE(ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(app)->isPlaceholder) << app;
    EXPECT_TRUE(capture.contains("Staging and installing app com.example.vpn at " + container("V") + "/Tunnel.vpnplugin"));
    EXPECT_TRUE(capture.contains("KXAppMigrator: Migration of com.example.vpn at " + container("V") + "/Tunnel.vpnplugin failed"));
    EXPECT_EQ(readText(vpnData + "/Documents/vpn.txt"), "vpn");
    EXPECT_TRUE(capture.contains("KXAppMigrator: Found regular file at "));
    EXPECT_FALSE(capture.contains("Introspecting " + std::string(kApplications) + "/WhereDidMyApplicationsGo.txt x"));
    EXPECT_FALSE(exists(container("A")));
    EXPECT_FALSE(exists(container("B")));
    EXPECT_TRUE(exists(container("V")));
}

// kestord refuses the app (a code byte changed) after taking the staged bundle: the placeholder
// stays with the app's data, and the next run, finding no bundle left, ends the container.
TEST_F(KXAppMigratorTest, AFailedInstallKeepsThePlaceholderWithTheDataAndTheNextRunEndsTheContainer) {
    const std::string c = container("C1");
    makeSignedBundle(c + "/Example.app", kAppId);
    ASSERT_TRUE(codefixtures::tamper(host(c + "/Example.app/Ridar").string(), codefixtures::Tamper::Code));
    makeUserData(c);
    writeFile(c + "/Manifest.plist", "store");
    writePlist(kInstallMap, common::Value(common::Dictionary{}));
    EXPECT_FALSE(run());
    EXPECT_TRUE(exists(c + "/" + kMarkerName));
    EXPECT_EQ(readText(dataContainer(kAppId) + "/Documents/notes.txt"), "mine");
    EXPECT_TRUE(capture.contains("KXAppMigrator: Installation of " + c + "/Example.app failed with Kestor error"));
    // The migrator's verification keeps refusing without signing info (kestord logs why).
    EXPECT_TRUE(capture.contains("(APIInternalError : 1)"));
    EXPECT_EQ(installRequests(), kPlaceholderThenApp);
    EXPECT_TRUE(exists(kInstallMap));
    auto placeholder = ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(kAppId);
    ASSERT_TRUE(placeholder);
    EXPECT_TRUE(placeholder->isPlaceholder);

    capture.clear();
    EXPECT_TRUE(run());
    EXPECT_TRUE(capture.contains("KXAppMigrator: Found migration marker "));
    EXPECT_TRUE(capture.contains("KXAppMigrator: App com.example.app is already installed, so not creating placeholder."));
    EXPECT_EQ(installRequests(), kPlaceholderThenApp) << "nothing left to install";
    EXPECT_EQ(readText(dataContainer(kAppId) + "/Library/Preferences/app.plist"), "prefs");
    EXPECT_FALSE(exists(kApplications));
}

TEST_F(KXAppMigratorTest, APlaceholderCarriesTheOldBundlesNamesIconAndStoreMetadata) {
    const std::string c = container("C1");
    makeBundle(c + "/Example.app", kAppId);  // unsigned: kestord keeps only the placeholder
    writePlist(c + "/MelodraMetadata.plist", common::Value(common::Dictionary{{"itemName", "Example"}}));
    EXPECT_FALSE(run());

    auto placeholder = ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(kAppId);
    ASSERT_TRUE(placeholder && placeholder->bundleURL && placeholder->bundleContainerURL);
    EXPECT_TRUE(placeholder->isPlaceholder);
    EXPECT_EQ(placeholder->installType, 6u);
    auto info = common::plist::readFile(host(*placeholder->bundleURL + "/Info.plist"));
    ASSERT_TRUE(info);
    for (const auto& [key, value] : common::Dictionary{{"CFBundleIdentifier", kAppId}, {"CFBundleExecutable", "App"},
                                                       {"CFBundleVersion", "2.0"}, {"CFBundleDisplayName", "Example"},
                                                       {"CFBundleIconFile", "Icon.png"}})
        EXPECT_EQ(info->find(key) ? *info->find(key) : common::Value(), value) << key;
    EXPECT_FALSE(info->find("NSPrincipalClass")) << "only the placeholder's keys are kept";
    EXPECT_EQ(readText(*placeholder->bundleURL + "/Icon.png"), pngBytes());
    auto metadata = common::plist::readFile(host(*placeholder->bundleContainerURL + "/MelodraMetadata.plist"));
    ASSERT_TRUE(metadata) << metadata.error().description();
    EXPECT_EQ(metadata->find("itemName") ? metadata->find("itemName")->stringOr("") : "", "Example");
    EXPECT_FALSE(exists(std::string(KXAppMigrator::kTemporaryDirectory) + "/com.tamsor.mobile.installation.migrator/" +
                        kAppId + ".app"));
}

// The migrator's installs skip the installer's block list.
TEST_F(KXAppMigratorTest, ABlockedIdentifierStillMigrates) {
    const std::string blocked = "com.tamsor.Ulvo6Updater";
    makeSignedBundle(container("C1") + "/Updater.app", blocked);
    makeUserData(container("C1"));
    EXPECT_TRUE(run());
    auto app = ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(blocked);
    ASSERT_TRUE(app);
    EXPECT_FALSE(app->isPlaceholder);
    EXPECT_EQ(readText(dataContainer(blocked) + "/Documents/notes.txt"), "mine");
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
    const auto groups = [](std::vector<const char*> names) {
        common::Array list;
        for (const char* name : names) list.emplace_back(name);
        return common::Dictionary{{"com.tamsor.security.application-groups", common::Value(std::move(list))}};
    };
    makeSignedBundle(container("A") + "/Example.app", kAppId, "2.0",
                     groups({"group.com.example.shared", "group.com.example.rootowned", "group.com.example.outside",
                             "group.com.example.linked"}));
    makeSignedBundle(container("B") + "/Second.app", "com.example.second", "2.0", groups({"group.com.example.shared"}));

    EXPECT_TRUE(run());
    auto app = ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(kAppId);
    ASSERT_TRUE(app);
    std::map<std::string, std::string> newGroups;
    for (const auto& group : app->groupContainerURLs) newGroups[group.groupIdentifier] = group.path;
    ASSERT_EQ(newGroups.size(), 4u);
    EXPECT_EQ(readText(newGroups["group.com.example.shared"] + "/shared.txt"), "shared");
    EXPECT_EQ(readText(newGroups["group.com.example.shared"] + "/Library/deep.txt"), "deep");
    EXPECT_FALSE(exists(shared));
    EXPECT_EQ(capture.count({.text = "KXAppMigrator: Migrating group container group.com.example.shared"}), 1u);
    EXPECT_TRUE(capture.contains("KXAppMigrator: No group container entry to migrate for "));
    EXPECT_EQ(capture.count({.text = "is not a legacy group container; skipping"}), 3u);
    for (const char* kept : {"/private/var/mobile/Library/GroupContainers/RootOwned/root.txt",
                             "/private/var/root/Secrets/secret.txt", "/private/var/mobile/Elsewhere/Group/linked.txt"})
        EXPECT_TRUE(exists(kept)) << kept;
    for (const char* untouched : {"group.com.example.rootowned", "group.com.example.outside", "group.com.example.linked"})
        for (const char* item : {"root.txt", "secret.txt", "linked.txt"})
            EXPECT_FALSE(exists(newGroups[untouched] + "/" + item)) << untouched;
}

constexpr const char* kLegacyHarbors = "/private/var/mobile/Library/Kestor/SafeHarbor";

void writeHarborMap(const common::Dictionary& harbors) { writePlist(kHarborMap, common::Value(harbors)); }
common::Value harbor(const std::string& path) { return common::Value(common::Dictionary{{"HarborPathKey", path}}); }
// A legacy harbor as the old installer kept it: its information and the data it holds.
void writeLegacyHarbor(const std::string& path, bool withInfo = true) {
    if (withInfo) writePlist(path + "/Info/Info.plist", common::Value(common::Dictionary{{"Origin", "legacy"}}));
    writeFile(path + "/Container/Documents/data.txt", "harbored");
    chownTree(path, common::fs::kMobileUid);
}
// kestord's harbors of app data: identifier -> the harbor's entry.
common::Dictionary appDataHarbors() {
    auto listed = platform::install::KestorInstallerConnection().callSync(platform::install::kListSafeHarbors,
                                                                         {common::Value::int64(2), common::Value()});
    EXPECT_TRUE(listed && !listed->error && listed->result && listed->result->dictionary());
    return listed && listed->result && listed->result->dictionary() ? *listed->result->dictionary() : common::Dictionary{};
}

TEST_F(KXAppMigratorTest, SafeHarborsAreRegisteredOnlyForOwnedLegacyHarbors) {
    const std::string kept = std::string(kLegacyHarbors) + "/com.example.kept";
    writeLegacyHarbor(kept);
    writeFile("/private/var/root/Library/Keys/key", "key");
    writeHarborMap({{"com.example.kept", harbor(kept)},
                    {"com.example.outside", harbor("/private/var/root/Library/Keys")},
                    {"com.example.nopath", common::Dictionary{}},
                    {"com.example.notadictionary", "x"}});

    EXPECT_TRUE(run());
    const common::Dictionary harbors = appDataHarbors();
    ASSERT_EQ(harbors.size(), 1u) << common::Value(harbors).description();
    const common::Value& entry = harbors.at("com.example.kept");
    EXPECT_EQ(*entry.find("Origin"), common::Value("legacy"));
    EXPECT_EQ(readText(std::string(entry.find("HarborPathKey")->stringOr("")) + "/Documents/data.txt"), "harbored");
    EXPECT_TRUE(exists("/private/var/root/Library/Keys/key"));
    EXPECT_TRUE(capture.contains("is not a legacy safe harbor; skipping"));
    EXPECT_TRUE(capture.contains("KXAppMigrator: Failed to get harbor path from harbor entry for com.example.nopath"));
    EXPECT_TRUE(capture.contains("KXAppMigrator: Failed to get harbor info for identifier com.example.notadictionary"));
    EXPECT_FALSE(exists(kHarborMap));
}

TEST_F(KXAppMigratorTest, AFailedHarborRegistrationFailsTheRunAndKeepsTheHarborMap) {
    // A harbor without its information is refused by the installation service.
    const std::string kept = std::string(kLegacyHarbors) + "/com.example.kept";
    writeLegacyHarbor(kept, false);
    writeHarborMap({{"com.example.kept", harbor(kept)}});

    EXPECT_FALSE(run());
    EXPECT_TRUE(capture.contains("KXAppMigrator: Failed to migrate safe harbor for identifier com.example.kept at " +
                                 kept + " : (null)"));
    EXPECT_TRUE(exists(kHarborMap));
    EXPECT_TRUE(exists(kept + "/Container/Documents/data.txt"));
    EXPECT_TRUE(appDataHarbors().empty());
    EXPECT_TRUE(capture.contains(kFailedLine));
}

}  // namespace
