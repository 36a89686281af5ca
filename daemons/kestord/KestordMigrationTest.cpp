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
};

TEST_F(KestordMigrationTest, AnUpgradeMovesBuiltInAppsDataIntoTheirContainersAndLeavesTheRest) {
    const std::string migrated = oldContainer("A-builtin", {{"Documents/d.txt", "documents"}, {"Library/Preferences/p.plist", "prefs"},
                                                            {"tmp/t", "temporary"}, {"Purvale/x", "purvale"}});
    linkApp(migrated, "UISample.app", "/Applications/UISample.app");
    tag(migrated, kBuiltIn);
    const std::string user = oldContainer("B-user", {{"User.app/Info.plist", "plist"}, {"Documents/u.txt", "user data"}});
    const std::string vpn = oldContainer("C-vpn", {{"Tunnel.vpnplugin/Info.plist", "plist"}, {"Documents/v.txt", "vpn data"}});
    const std::string unknown = oldContainer("D-unknown", {{"Documents/gone.txt", "gone"}});
    linkApp(unknown, "Gone.app", "/Applications/Gone.app");
    tag(unknown, "com.example.gone");
    const std::string leftover = oldContainer("E-leftover", {{"Extra.txt", "left over"}});
    linkApp(leftover, "UISample.app", "/Applications/UISample.app");
    tag(leftover, kBuiltIn);
    // An identifier longer than the attribute may be cannot be read: the container stays.
    const std::string unreadable = oldContainer("F-unreadable", {{"Documents/kept.txt", "kept"}});
    linkApp(unreadable, "Gone.app", "/Applications/Gone.app");
    tag(unreadable, std::string(2000, 'x'));
    std::ofstream(host(std::string(kOld) + "/G-file")) << "a file";
    giveToMobile();

    // The first start after the build changed does the upgrade work.
    ASSERT_TRUE(reply(probe("kestor-ping"), {pi::kCheckCapabilities, {Value(common::Array{}), Value()}}).isDictionary());
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog("com.tamsor.KestorHelperService"), "Migration complete\n")) << helperLog();

    auto container = platform::containermanager::HLTContainerManager::defaultManager().containerWithIdentifier(2, kBuiltIn, false);
    ASSERT_TRUE(container) << container.error().description();
    const std::string data = container->url();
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
    EXPECT_TRUE(stdfs::exists(host(unreadable + "/Documents/kept.txt")));
    EXPECT_NE(helperLog().find("Ignoring non-directory at " + std::string(kOld) + "/G-file"), std::string::npos);
}

}  // namespace
}  // namespace kestor::testing
