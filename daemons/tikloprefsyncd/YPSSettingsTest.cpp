// The settings bundles read into the sync lists, whitelists and backup lists: the merge rules
// and what a malformed bundle costs.

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Capture.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tikloprefsyncd/YPSSettings.h"

namespace tikloprefsyncd {
namespace {

using common::Array;
using common::Dictionary;
using common::Value;

class YPSSettingsTest : public ::testing::Test {
protected:
    void bundle(const std::string& name, const Dictionary& info) {
        const auto host = common::fs::hostPath(std::string(kSettingsBundleDirectory) + "/" + name + ".bundle/Info.plist");
        std::filesystem::create_directories(host.parent_path());
        ASSERT_TRUE(common::fs::writeFileAtomically(host, *common::plist::writeBinary(Value(info)), 0644));
    }
    static Dictionary domains(Array entries) { return {{"YPSDomains", std::move(entries)}}; }
    static Dictionary entry(std::string action, Array keys, Dictionary more = {}) {
        Dictionary out{{"YPSDefaultsDomain", "D"}, {"YPSDefaultsKeys", std::move(keys)}, {"YPSAction", std::move(action)}};
        for (auto& [key, value] : more) out[key] = value;
        return out;
    }
    const WhitelistedUserDefaultsKey* whitelisted(const std::string& key) {
        auto domain = settings_.whitelisedUserDefaults().find("D");
        return domain == settings_.whitelisedUserDefaults().end() ? nullptr : domain->second->lookup(key);
    }
    bool logged(std::string_view text) { return capture_.contains(text); }

    common::testing::TempDeviceRoot root_;
    common::log::Capture capture_;
    YPSSettings settings_;
};

TEST_F(YPSSettingsTest, NoBundleFolderLeavesEveryListEmpty) {
    settings_.loadSettingsBundles();
    EXPECT_TRUE(settings_.syncedUserDefaults().empty() && settings_.whitelisedUserDefaults().empty() &&
                settings_.backupableUserDefaultContainers().empty() && settings_.backupableFiles().empty() &&
                settings_.backupableDirectories().empty());
    EXPECT_TRUE(logged("Bundle directory (/System/Library/PreferencesSyncBundles) does not exist"));
}

TEST_F(YPSSettingsTest, TwoWayKeysJoinTheWhitelistAndTheFirstDeclarationWins) {
    bundle("A", domains({entry("TwoWaySync", {"k"}, {{"YPSChangeNotificationName", "one"}, {"YPSContainer", "C"}}),
                         entry("Whitelist", {"k"}, {{"YPSChangeNotificationName", Array{"two"}}, {"YPSContainer", "C"}}),
                         entry("Whitelist", {"k"}, {{"YPSContainer", "Other"}}),
                         entry("TwoWaySync", {"k"}, {{"YPSChangeNotificationName", "three"}}),
                         entry("OneWaySync", {"p", 5}, {{"YPSDefaultsKeyPrefixes", Array{"x.", 7}}})}));
    settings_.loadSettingsBundles();
    const WhitelistedUserDefaultsKey* key = whitelisted("k");
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->twoWaySync);
    EXPECT_EQ(key->container, "C");
    EXPECT_EQ(key->notificationNames, (std::set<std::string>{"one", "two"}));
    EXPECT_TRUE(logged("Cannot overwrite existing container C with Other for whitelisted <D, k> in bundle A.bundle."));
    EXPECT_TRUE(logged("Key k already syncing in domain D for bundle A.bundle."));
    const auto& synced = *settings_.syncedUserDefaults().at("D");
    EXPECT_TRUE(synced.keys.contains("p"));
    EXPECT_TRUE(synced.keyPrefixes.contains("x."));
    EXPECT_EQ(synced.lookup("x.y")->key, "x.");
    EXPECT_EQ(synced.lookup("X.y"), nullptr) << "prefixes are case-sensitive";
    EXPECT_TRUE(logged("Item in container for key YPSDefaultsKeyPrefixes expected to be of type NSString."));
    EXPECT_TRUE(logged("Item in container for key YPSDefaultsKeys expected to be of type NSString."));
}

TEST_F(YPSSettingsTest, BackupsAndFilesMergeAcrossBundlesAndMalformedPartsAreSkipped) {
    bundle("A", {{"YPSDomains", Array{entry("Backup", {"a"}, {{"YPSContainer", "C"}}), entry("Backup", {"n"}),
                                      entry("Whitelist", {}), entry("Jump", {"j"})}},
                 {"YPSFileBackup", Dictionary{{"YPSFilePaths", "/var/x/./f"}, {"YPSDirectoryPaths", Array{"/var/x/../y"}}}}});
    bundle("B", {{"YPSDomains", Array{entry("Backup", {"b"}, {{"YPSContainer", "C"}})}},
                 {"YPSFileBackup", Dictionary{{"YPSFilePaths", 3}, {"YPSDirectoryPaths", "/var/never"}}}});
    bundle("Broken", {{"YPSDomains", Dictionary{}}, {"YPSFileBackup", Dictionary{{"YPSFilePaths", "/var/broken"}}}});
    settings_.loadSettingsBundles();
    auto domain = settings_.backupableUserDefaultDomainForContainer("C", "D");
    ASSERT_TRUE(domain);
    EXPECT_EQ(domain->keys.size(), 2u) << "two bundles, one container record";
    EXPECT_TRUE(settings_.backupableUserDefaultDomainForContainer(std::nullopt, "D"));
    EXPECT_TRUE(settings_.backupableUserDefaultDomainForContainer(std::string(), "D"));
    EXPECT_EQ(settings_.backupableUserDefaultKeyForContainer(std::nullopt, "D", "n")->domain.lock(),
              settings_.backupableUserDefaultDomainForContainer(std::nullopt, "D"));
    EXPECT_EQ(settings_.backupableFiles(), (std::set<std::string>{"/var/x/f"}));
    EXPECT_EQ(settings_.backupableDirectories(), (std::set<std::string>{"/var/y/"}));
    EXPECT_TRUE(logged("Missing YPSDefaultsKeys or YPSDefaultsKeyPrefixes entry for bundle: A.bundle."));
    EXPECT_TRUE(logged("Action Jump not supported in bundle (A.bundle)."));
    EXPECT_TRUE(logged("Malformed bundle plist for bundle: B.bundle. Key YPSFilePaths expected to be of type NSArray."));
    EXPECT_TRUE(logged("Malformed bundle plist for bundle: Broken.bundle. Key YPSDomains expected to be of type NSArray."));
    // The summary names every list member, not a count.
    EXPECT_TRUE(logged("backupableFiles: ({(/var/x/f)})"));
    EXPECT_TRUE(logged("backupableDirectories: ({(/var/y/)})"));
    EXPECT_TRUE(capture_.contains({.text = "backupableUserDefaultContainers: ({\"\" = <BackupableUserDefaultsContainer: 0x",
                                   .level = common::log::Level::Debug}));
    EXPECT_TRUE(logged(">, C = <BackupableUserDefaultsContainer: 0x"));
}

}  // namespace
}  // namespace tikloprefsyncd
