// The upgrade boot's migration of old-layout system-app data containers: kestord asks the helper,
// which moves a built-in app's user data into its container-manager data container as mobile,
// deletes containers of apps no system knows and leaves everything else.

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "daemons/kestord/KestordTestSupport.h"
#include "libs/kestorinstall/KXContainer.h"
#include "platform/containermanager/ContainerManager.h"
#include "platform/ipc/Peer.h"

namespace kestor::testing {
namespace {

constexpr const char* kOld = "/private/var/mobile/Applications";
constexpr const char* kBuiltIn = "com.tamsor.platform.uisample";

class KestordMigrationTest : public KestordDeviceTest {
protected:
    void SetUp() override {
        KestordDeviceTest::SetUp();
        if (IsSkipped()) return;
        boot({"base", "holletd", "KestorHelperService", "kestord", "UISample"});
        entitleForHollet();
    }

    // An old container "<old>/<name>" holding `files` (relative path -> text), mobile's.
    std::string oldContainer(const std::string& name, const std::map<std::string, std::string>& files) {
        const std::string path = std::string(kOld) + "/" + name;
        stdfs::create_directories(host(path));
        for (const auto& [relative, text] : files) {
            stdfs::create_directories(host(path + "/" + relative).parent_path());
            std::ofstream(host(path + "/" + relative)) << text;
        }
        return path;
    }
    void linkApp(const std::string& container, const std::string& name, const std::string& target) {
        stdfs::create_directory_symlink(target, host(container + "/" + name));
    }
    // The container's identifier attribute as kestord wrote it: the text and a NUL.
    void tag(const std::string& container, const std::string& value) {
        std::string stored = value;
        stored.push_back('\0');
        ASSERT_EQ(::setxattr(host(container).c_str(), "user.com.tamsor.kestord.container_bundle_id", stored.data(), stored.size(), 0), 0);
    }
    void giveToMobile() {
        ASSERT_EQ(::lchown(host(kOld).c_str(), 501, 501), 0);
        for (const auto& e : stdfs::recursive_directory_iterator(host(kOld))) ASSERT_EQ(::lchown(e.path().c_str(), 501, 501), 0) << e.path();
    }
    // An old container of the built-in app: the link to it, its identifier and `files`.
    std::string builtInContainer(const std::string& name, const std::map<std::string, std::string>& files) {
        const std::string path = oldContainer(name, files);
        linkApp(path, "UISample.app", "/Applications/UISample.app");
        tag(path, kBuiltIn);
        return path;
    }
    // Names for two new old containers that the helper lists in the order asked for, whatever
    // order the file system lists a directory in (by name hash or by creation).
    std::pair<std::string, std::string> namesListedInOrder() {
        stdfs::create_directories(host(kOld));
        for (int attempt = 0; attempt < 64; ++attempt) {
            const std::string first = "P" + std::to_string(attempt), second = "Q" + std::to_string(attempt);
            for (const std::string& name : attempt % 2 ? std::vector{second, first} : std::vector{first, second})
                stdfs::create_directory(host(std::string(kOld) + "/" + name));
            std::vector<std::string> listed;
            for (const auto& e : stdfs::directory_iterator(host(kOld))) listed.push_back(e.path().filename().string());
            if (listed == std::vector{first, second}) return {first, second};
            stdfs::remove(host(std::string(kOld) + "/" + first));
            stdfs::remove(host(std::string(kOld) + "/" + second));
        }
        ADD_FAILURE() << "no pair of names listed in the order asked for";
        return {};
    }
    // The first start after the build changed does the upgrade work; `runs` counts the helper's
    // migration runs of this device so far, the awaited one included.
    void awaitMigration(std::size_t runs = 1) {
        ASSERT_TRUE(reply(probe("kestor-ping"), {pi::kCheckCapabilities, {Value(common::Array{}), Value()}}).isDictionary());
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return logCountIn(helperLog(), "Migration complete\n") >= runs; })) << helperLog();
    }
    // A later system upgrade: kestord's first start of the next boot finds a new build.
    void upgradeAgain() {
        stdfs::remove(host("/private/var/kestord/Library/Kestor/LastBuildInfo.plist"));
        reboot();
        entitleForHollet();
    }
    std::string dataContainer() {
        auto container = platform::containermanager::HLTContainerManager::defaultManager().containerWithIdentifier(2, kBuiltIn, false);
        EXPECT_TRUE(container) << container.error().description();
        return container ? container->url() : std::string("/nonexistent");
    }
};

TEST_F(KestordMigrationTest, AnUpgradeMovesBuiltInAppsDataIntoTheirContainersAndLeavesTheRest) {
    const std::string migrated = builtInContainer("A-builtin", {{"Documents/d.txt", "documents"}, {"Library/Preferences/p.plist", "prefs"},
                                                                {"tmp/t", "temporary"}, {"Purvale/x", "purvale"}});
    const std::string user = oldContainer("B-user", {{"User.app/Info.plist", "plist"}, {"Documents/u.txt", "user data"}});
    const std::string vpn = oldContainer("C-vpn", {{"Tunnel.vpnplugin/Info.plist", "plist"}, {"Documents/v.txt", "vpn data"}});
    const std::string unknown = oldContainer("D-unknown", {{"Documents/gone.txt", "gone"}});
    linkApp(unknown, "Gone.app", "/Applications/Gone.app");
    tag(unknown, "com.example.gone");
    // A second old container of the same app, listed before or after the first: neither takes
    // away what the other moved in.
    const std::string leftover = builtInContainer("E-leftover", {{"Extra.txt", "left over"}});
    // An identifier longer than the attribute may be cannot be read: the container stays.
    const std::string unreadable = oldContainer("F-unreadable", {{"Documents/kept.txt", "kept"}});
    linkApp(unreadable, "Gone.app", "/Applications/Gone.app");
    tag(unreadable, std::string(2000, 'x'));
    // No identifier attribute at all: nothing names the app, so the container goes.
    const std::string untagged = oldContainer("H-untagged", {{"Documents/gone.txt", "gone"}});
    linkApp(untagged, "Gone.app", "/Applications/Gone.app");
    std::ofstream(host(std::string(kOld) + "/G-file")) << "a file";
    giveToMobile();

    awaitMigration();

    const std::string data = dataContainer();
    EXPECT_TRUE(data.starts_with("/private/var/mobile/Containers/")) << data;
    EXPECT_EQ(platform::testkit::readText(host(data + "/Documents/d.txt")), "documents");
    EXPECT_EQ(platform::testkit::readText(host(data + "/Library/Preferences/p.plist")), "prefs");
    EXPECT_EQ(platform::testkit::readText(host(data + "/tmp/t")), "temporary");
    EXPECT_EQ(platform::testkit::readText(host(data + "/Purvale/x")), "purvale");
    EXPECT_FALSE(stdfs::exists(host(migrated))) << "a container migrated whole is removed";
    EXPECT_NE(helperLog().find("Migration complete for com.tamsor.platform.uisample in " + migrated + "; removing old container"), std::string::npos);

    EXPECT_TRUE(stdfs::exists(host(user + "/Documents/u.txt")));
    EXPECT_NE(helperLog().find("Skipping non-system-app container " + user), std::string::npos);
    EXPECT_TRUE(stdfs::exists(host(vpn + "/Documents/v.txt")));
    EXPECT_NE(helperLog().find("Skipping VPN plugin container " + vpn), std::string::npos);
    EXPECT_FALSE(stdfs::exists(host(unknown)));
    EXPECT_NE(helperLog().find("Failed to locate system/internal app with bundle id com.example.gone at " + unknown + "/Gone.app; deleting container"),
              std::string::npos);
    EXPECT_TRUE(stdfs::exists(host(leftover + "/Extra.txt")));
    EXPECT_FALSE(stdfs::exists(host(leftover + "/UISample.app"))) << "the link goes";
    EXPECT_NE(helperLog().find("Found missed items: "), std::string::npos);
    EXPECT_FALSE(stdfs::exists(host(untagged)));
    EXPECT_NE(helperLog().find("Failed to locate system/internal app with bundle id (null) at " + untagged + "/Gone.app; deleting container"),
              std::string::npos);
    EXPECT_TRUE(stdfs::exists(host(unreadable + "/Documents/kept.txt")));
    EXPECT_NE(helperLog().find("Ignoring non-directory at " + std::string(kOld) + "/G-file"), std::string::npos);
}

// Two old containers of one built-in app in one run, in both listing orders: each brings its own
// items, and the one handled second leaves alone what the first moved in.
class KestordMigrationOrderTest : public KestordMigrationTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KestordMigrationOrderTest, TwoOldContainersOfOneAppBothKeepTheirData) {
    const auto [first, second] = namesListedInOrder();
    ASSERT_FALSE(first.empty());
    const bool documentsFirst = GetParam();
    const std::map<std::string, std::string> documents{{"Documents/d.txt", "documents"}, {"Library/l", "library"}};
    const std::map<std::string, std::string> rest{{"tmp/t", "temporary"}, {"Purvale/x", "purvale"}};
    const std::string a = builtInContainer(first, documentsFirst ? documents : rest);
    const std::string b = builtInContainer(second, documentsFirst ? rest : documents);
    giveToMobile();
    awaitMigration();

    const std::string data = dataContainer();
    EXPECT_EQ(platform::testkit::readText(host(data + "/Documents/d.txt")), "documents");
    EXPECT_EQ(platform::testkit::readText(host(data + "/Library/l")), "library");
    EXPECT_EQ(platform::testkit::readText(host(data + "/tmp/t")), "temporary");
    EXPECT_EQ(platform::testkit::readText(host(data + "/Purvale/x")), "purvale");
    EXPECT_FALSE(stdfs::exists(host(a)));
    EXPECT_FALSE(stdfs::exists(host(b)));
}

INSTANTIATE_TEST_SUITE_P(ListingOrders, KestordMigrationOrderTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "DocumentsListedFirst" : "DocumentsListedSecond"; });

// A container whose move failed stays and is handled again at the next upgrade: the retry moves
// what is left and keeps what the first run moved and what the app wrote since.
TEST_F(KestordMigrationTest, ARetryAfterAFailedMoveKeepsTheAppsNewerData) {
    const std::string old = builtInContainer("R-retried", {{"Documents/d.txt", "documents"}, {"Library/l", "library"},
                                                          {"tmp/t", "temporary"}, {"Purvale/x", "purvale"}});
    giveToMobile();
    // Mobile may not move a directory it cannot write (its ".." would change): "tmp" stays.
    ASSERT_EQ(::chmod(host(old + "/tmp").c_str(), 0555), 0);
    awaitMigration();
    const std::string data = dataContainer();
    ASSERT_EQ(platform::testkit::readText(host(data + "/Documents/d.txt")), "documents") << helperLog();
    ASSERT_TRUE(stdfs::exists(host(old + "/tmp/t"))) << "the failed move keeps the container";
    ASSERT_TRUE(stdfs::is_symlink(host(old + "/UISample.app"))) << "the link stays for the retry";

    // The app runs and writes before the next upgrade.
    std::ofstream(host(data + "/Documents/since.txt")) << "written since";
    std::ofstream(host(data + "/Library/since")) << "written since";
    ASSERT_EQ(::chmod(host(old + "/tmp").c_str(), 0755), 0);
    upgradeAgain();
    awaitMigration(2);

    EXPECT_EQ(platform::testkit::readText(host(data + "/Documents/d.txt")), "documents");
    EXPECT_EQ(platform::testkit::readText(host(data + "/Documents/since.txt")), "written since");
    EXPECT_EQ(platform::testkit::readText(host(data + "/Library/l")), "library");
    EXPECT_EQ(platform::testkit::readText(host(data + "/Library/since")), "written since");
    EXPECT_EQ(platform::testkit::readText(host(data + "/tmp/t")), "temporary");
    EXPECT_EQ(platform::testkit::readText(host(data + "/Purvale/x")), "purvale");
    EXPECT_FALSE(stdfs::exists(host(old)));
}

}  // namespace
}  // namespace kestor::testing
