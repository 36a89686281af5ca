#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "common/fs/DeviceRoot.h"
#include "platform/appregistry/AppRegistryControl.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/bundle/Bundle.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/appregistry/RegistryRecord.h"
#include "platform/notecenter/NoteCenter.h"

namespace platform::appregistry {
namespace {

// Records each callback as "<kind> <identifiers>", with a wait for a count.
class RecordingObserver : public WorkspaceObserver {
public:
    void applicationsDidInstall(const ApplicationProxies& p) override { add("install", p); }
    void applicationsDidUninstall(const ApplicationProxies& p) override { add("uninstall", p); }
    void applicationInstallsDidStart(const ApplicationProxies& p) override { add("start", p); }
    void applicationsDidFailToInstall(const ApplicationProxies& p) override { add("fail", p); }
    void applicationInstallsDidCancel(const ApplicationProxies& p) override { add("cancel", p); }
    void applicationStateDidChange(const ApplicationProxies& p) override { add("state", p); }

    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return heard_.size() >= count; });
    }
    std::vector<std::string> heard() {
        std::lock_guard lock(mutex_);
        return heard_;
    }
    ApplicationProxies lastProxies() {
        std::lock_guard lock(mutex_);
        return last_;
    }

private:
    void add(const char* kind, const ApplicationProxies& proxies) {
        std::lock_guard lock(mutex_);
        std::string line = kind;
        for (const ApplicationProxy& proxy : proxies) line += " " + proxy.bundleIdentifier;
        heard_.push_back(line);
        last_ = proxies;
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> heard_;
    ApplicationProxies last_;
};

ApplicationProxy app(const char* id, const char* version) {
    ApplicationProxy proxy;
    proxy.bundleIdentifier = id;
    proxy.bundleVersion = version;
    proxy.applicationType = kUserApplicationType;
    return proxy;
}

class AppRegistryTest : public ::testing::Test {
protected:
    common::testing::TempDeviceRoot root_;
    ApplicationWorkspace& workspace_ = ApplicationWorkspace::defaultWorkspace();
};

TEST_F(AppRegistryTest, ObserversHearEachKindOfEventWithWholeProxies) {
    RecordingObserver observer;
    ASSERT_TRUE(workspace_.addObserver(&observer));
    ApplicationProxy full = app("com.example.full", "12");
    full.shortVersionString = "1.2";
    full.entitlements = common::Value(common::Dictionary{{"beta-reports-active", true}});
    full.deviceIdentifierForVendor = common::Uuid::random();
    full.itemID = 123456789012;
    full.storeCohortMetadata = "cohort";
    full.storeFront = 143441;
    full.applicationDSID = 0xFEDCBA9876543210;  // above the signed range
    full.isAppUpdate = true;
    full.isPurchasedReDownload = true;
    full.originalInstallType = 3;
    full.installType = 5;
    full.isWristelApp = true;
    full.isBetaApp = true;
    full.fileSharingEnabled = true;
    full.profileValidated = true;
    full.isAdHocCodeSigned = true;
    full.UPPValidated = true;
    full.isDeletable = false;
    full.isRemovedSystemApp = true;
    full.appStateIsValid = false;
    full.hasParallelPlaceholder = true;
    full.companionApplicationIdentifier = "com.example.phone";
    full.counterpartIdentifiers = std::vector<std::string>{"com.example.one", "com.example.two"};
    ASSERT_TRUE(AppRegistrySimulator::startInstalls({full}));
    ASSERT_TRUE(observer.waitFor(1));
    ASSERT_EQ(observer.lastProxies().size(), 1u);
    EXPECT_EQ(observer.lastProxies().front(), full);

    ASSERT_TRUE(AppRegistrySimulator::failInstalls({app("com.example.a", "1"), app("com.example.b", "1")}));
    ASSERT_TRUE(AppRegistrySimulator::cancelInstalls({app("com.example.c", "1")}));
    ASSERT_TRUE(AppRegistrySimulator::install({app("com.example.d", "1")}));
    ApplicationProxy restricted = app("com.example.d", "1");
    restricted.isRestricted = true;
    ASSERT_TRUE(AppRegistrySimulator::changeStates({restricted}));
    ASSERT_TRUE(AppRegistrySimulator::uninstall({app("com.example.d", "1")}));
    ASSERT_TRUE(observer.waitFor(6));
    EXPECT_EQ(observer.heard(), (std::vector<std::string>{"start com.example.full", "fail com.example.a com.example.b",
                                                          "cancel com.example.c", "install com.example.d",
                                                          "state com.example.d", "uninstall com.example.d"}));

    workspace_.removeObserver(&observer);
    RecordingObserver later;
    ASSERT_TRUE(workspace_.addObserver(&later));
    ASSERT_TRUE(AppRegistrySimulator::install({app("com.example.e", "1")}));
    ASSERT_TRUE(later.waitFor(1));
    EXPECT_EQ(observer.heard().size(), 6u);
    workspace_.removeObserver(&later);
}

TEST_F(AppRegistryTest, TheRegistryHoldsTheLastFinishedInstallOfAnApp) {
    EXPECT_FALSE(workspace_.applicationProxyForIdentifier("com.example.a"));
    ASSERT_TRUE(AppRegistrySimulator::install({app("com.example.a", "1")}));
    ASSERT_TRUE(AppRegistrySimulator::startInstalls({app("com.example.a", "2")}));
    EXPECT_EQ(workspace_.applicationProxyForIdentifier("com.example.a")->bundleVersion, "1");
    ASSERT_TRUE(AppRegistrySimulator::install({app("com.example.a", "2")}));
    EXPECT_EQ(workspace_.applicationProxyForIdentifier("com.example.a")->bundleVersion, "2");
    ASSERT_TRUE(AppRegistrySimulator::uninstall({app("com.example.a", "2")}));
    EXPECT_FALSE(workspace_.applicationProxyForIdentifier("com.example.a"));
}

TEST_F(AppRegistryTest, EnumerationsDatabaseIdentifierAndSystemPlaceholders) {
    ApplicationProxy placeholder = app("com.example.placeholder", "1");
    placeholder.isPlaceholder = true;
    ApplicationProxy vpn = app("com.example.vpn", "1");
    vpn.applicationType = kVPNPluginApplicationType;
    ASSERT_TRUE(AppRegistrySimulator::install({app("com.example.a", "1"), placeholder, vpn, app("com.example.b", "1")}));
    auto walk = [&](BundleKind kind, std::size_t stopAfter = 99) {
        std::vector<std::string> seen;
        workspace_.enumerateBundlesOfType(kind, [&](const ApplicationProxy& proxy, bool& stop) {
            seen.push_back(proxy.bundleIdentifier);
            stop = seen.size() == stopAfter;
        });
        return seen;
    };
    EXPECT_EQ(walk(BundleKind::All), (std::vector<std::string>{"com.example.a", "com.example.placeholder", "com.example.b"}));
    EXPECT_EQ(walk(BundleKind::Installed), (std::vector<std::string>{"com.example.a", "com.example.b"}));
    EXPECT_EQ(walk(BundleKind::Placeholder), std::vector<std::string>{"com.example.placeholder"});
    EXPECT_EQ(walk(BundleKind::All, 1), std::vector<std::string>{"com.example.a"});
    EXPECT_EQ(walk(BundleKind::VPNPlugin), std::vector<std::string>{"com.example.vpn"});

    // Each registration gets a new cache GUID and sequence number.
    const auto first = *workspace_.applicationProxyForIdentifier("com.example.a");
    ASSERT_TRUE(AppRegistrySimulator::install({app("com.example.a", "2")}));
    const auto second = *workspace_.applicationProxyForIdentifier("com.example.a");
    ASSERT_TRUE(first.cacheGUID && second.cacheGUID);
    EXPECT_NE(*first.cacheGUID, *second.cacheGUID);
    EXPECT_GT(second.sequenceNumber, first.sequenceNumber);

    const auto database = workspace_.databaseIdentifier();
    ASSERT_TRUE(database);
    EXPECT_EQ(workspace_.databaseIdentifier(), database);
    ASSERT_TRUE(AppRegistrySimulator::rebuildDatabase());
    EXPECT_NE(workspace_.databaseIdentifier(), database);
    EXPECT_TRUE(workspace_.applicationProxyForIdentifier("com.example.b"));

    EXPECT_FALSE(workspace_.applicationProxyForSystemPlaceholder("com.example.music"));
    ASSERT_TRUE(AppRegistrySimulator::addSystemPlaceholder(app("com.example.music", "1")));
    EXPECT_EQ(workspace_.applicationProxyForSystemPlaceholder("com.example.music")->bundleIdentifier, "com.example.music");
}

TEST_F(AppRegistryTest, InstallsAndRemovalsAreAnnouncedOnTheDistributedCentre) {
    auto& center = notecenter::NoteCenter::distributed();
    ASSERT_TRUE(center.hearOtherProcesses());
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> heard;
    for (const char* name : {kApplicationRegisteredNotice, kApplicationUnregisteredNotice})
        center.addObserver(&heard, name, std::nullopt, [&](const notecenter::Note& note) {
            std::lock_guard lock(mutex);
            heard.push_back(note.name + " " + common::Value(*note.userInfo).description());
            changed.notify_all();
        });
    ApplicationProxy placeholder = app("com.example.placeholder", "1");
    placeholder.isPlaceholder = true;
    ASSERT_TRUE(AppRegistrySimulator::install({app("com.example.a", "1"), placeholder}));
    ASSERT_TRUE(AppRegistrySimulator::uninstall({app("com.example.a", "1")}));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return heard.size() == 3; }));
    auto line = [](const char* name, bool placeholders, const char* identifier) {
        return std::string(name) + " " +
               common::Value(common::Dictionary{{"isPlaceholder", placeholders}, {"bundleIDs", common::Array{identifier}}})
                   .description();
    };
    EXPECT_EQ(heard, (std::vector<std::string>{line(kApplicationRegisteredNotice, false, "com.example.a"),
                                               line(kApplicationRegisteredNotice, true, "com.example.placeholder"),
                                               line(kApplicationUnregisteredNotice, false, "com.example.a")}));
    lock.unlock();
    center.removeEveryObserver(&heard);
}

}  // namespace
}  // namespace platform::appregistry

namespace platform::appregistry {
namespace {

TEST_F(AppRegistryTest, FakeBundlesAreWrittenRegisteredAndMoveTheKnowledgePosition) {
    // Observers are the first test's: the workspace watches the feed of the root it first saw.
    const auto start = workspace_.getKnowledgeUUID();
    ASSERT_TRUE(start);

    FakeBundle fake;
    fake.proxy = app("com.example.fake", "0");
    fake.proxy.bundleVersion.reset();
    fake.proxy.vendorName = "Example Vendor";
    fake.proxy.itemName = "Fake";
    fake.info = common::Dictionary{{"CFBundleVersion", "7"}, {"CFBundleName", "Fake"}, {"GUICHeadlessApplication", true},
                                   {kAppTagsInfoKey, common::Array{"hidden", "beta"}}};
    fake.localizedInfo["fr"] = common::Dictionary{{"CFBundleName", "Faux"}};
    auto installed = AppRegistryControl::installBundle(fake);
    ASSERT_TRUE(installed) << installed.error().description();
    EXPECT_EQ(installed->bundleURL, "/Applications/com.example.fake.app");
    EXPECT_EQ(installed->bundleVersion, "7");
    EXPECT_EQ(installed->appTags, (std::vector<std::string>{"hidden", "beta"}));
    auto onDisk = bundle::Bundle::open(common::fs::hostPath(*installed->bundleURL));
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(*onDisk->identifier(), "com.example.fake");
    EXPECT_EQ(onDisk->localizations(), std::vector<std::string>{"fr"});
    EXPECT_EQ(onDisk->localizedFilteredInfo({"CFBundleName"}, "fr"), (common::Dictionary{{"CFBundleName", "Faux"}}));

    const auto afterInstall = workspace_.getKnowledgeUUID();
    EXPECT_EQ(afterInstall->uuid, start->uuid);
    EXPECT_GT(afterInstall->sequenceNumber, start->sequenceNumber);
    EXPECT_GE(afterInstall->sequenceNumber, installed->sequenceNumber);

    ApplicationProxy restricted = *installed;
    restricted.isRestricted = true;
    restricted.appStateIsValid = false;
    ASSERT_TRUE(AppRegistryControl::changeApplication(restricted));
    const auto afterChange = workspace_.getKnowledgeUUID();
    EXPECT_GT(afterChange->sequenceNumber, afterInstall->sequenceNumber);
    const ApplicationState state = workspace_.applicationProxyForIdentifier("com.example.fake")->appState();
    EXPECT_TRUE(state.isRestricted);
    EXPECT_FALSE(state.isValid);
    EXPECT_FALSE(state.isRemovedSystemApp);

    ASSERT_TRUE(AppRegistryControl::rebuild());
    const auto afterRebuild = workspace_.getKnowledgeUUID();
    EXPECT_NE(afterRebuild->uuid, start->uuid);

    ASSERT_TRUE(AppRegistryControl::removeBundle("com.example.fake"));
    EXPECT_GT(workspace_.getKnowledgeUUID()->sequenceNumber, afterRebuild->sequenceNumber);
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath("/Applications/com.example.fake.app")));
    EXPECT_FALSE(AppRegistryControl::removeBundle("com.example.fake"));

    EXPECT_FALSE(workspace_.applicationProxyForIdentifier("com.example.fake"));

    FakeBundle escaping;
    escaping.proxy = app("../escape", "1");
    EXPECT_FALSE(AppRegistryControl::installBundle(escaping));
}

TEST_F(AppRegistryTest, InfoValuesComeFromTheBundleOnDisk) {
    FakeBundle fake;
    fake.proxy = app("com.example.info", "1");
    fake.info = common::Dictionary{{"True", true},     {"False", false}, {"One", 1}, {"Zero", 0},
                                   {"Yes", "YES"},     {kAppTagsInfoKey, common::Array{"a", 3, "b"}}};
    auto installed = AppRegistryControl::installBundle(fake);
    ASSERT_TRUE(installed);
    const InfoDictionary info =
        installed->objectsForInfoDictionaryKeys({"True", "False", "One", "Zero", "Yes", "Missing", kAppTagsInfoKey});
    const std::vector<std::pair<const char*, bool>> cases{{"True", true},  {"False", false}, {"One", true},
                                                          {"Zero", false}, {"Yes", false},   {"Missing", false}};
    for (const auto& [key, expected] : cases) EXPECT_EQ(info.boolForKey(key), expected) << key;
    EXPECT_EQ(info.stringArrayForKey(kAppTagsInfoKey), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(info.stringArrayForKey("True"));
    EXPECT_FALSE(installed->objectsForInfoDictionaryKeys({"One"}).objectForKey("True"));

    ApplicationProxy nowhere = *installed;
    nowhere.bundleURL = "/Applications/none.app";
    EXPECT_TRUE(nowhere.objectsForInfoDictionaryKeys({"True"}).values().empty());
}

TEST_F(AppRegistryTest, ApplicationsOfATypeAreTheUsersOrTheBuiltInOnes) {
    ApplicationProxy system = app("com.example.system", "1");
    system.applicationType = kSystemApplicationType;
    ApplicationProxy internal = app("com.example.internal", "1");
    internal.applicationType = kInternalApplicationType;
    ApplicationProxy untyped = app("com.example.untyped", "1");
    untyped.applicationType.reset();
    ApplicationProxy placeholder = app("com.example.placeholder", "1");
    placeholder.applicationType = kSystemApplicationType;
    placeholder.isPlaceholder = true;
    ApplicationProxy second = app("com.example.system2", "1");
    second.applicationType = kSystemApplicationType;
    ASSERT_TRUE(AppRegistrySimulator::install({app("com.example.user", "1"), system, internal, untyped, placeholder, second}));
    auto walk = [&](ApplicationKind kind, std::size_t stopAfter = 99) {
        std::vector<std::string> seen;
        workspace_.enumerateApplicationsOfType(kind, [&](const ApplicationProxy& proxy, bool& stop) {
            seen.push_back(proxy.bundleIdentifier);
            stop = seen.size() == stopAfter;
        });
        return seen;
    };
    EXPECT_EQ(walk(ApplicationKind::System), (std::vector<std::string>{"com.example.system", "com.example.system2"}));
    EXPECT_EQ(walk(ApplicationKind::System, 1), std::vector<std::string>{"com.example.system"});
    EXPECT_EQ(walk(ApplicationKind::User), (std::vector<std::string>{"com.example.user", "com.example.untyped"}));
}

// The boot's build is due until one succeeds for the running build: here kestord is not there to
// ask, so each due build fails, records nothing, and the registry keeps what it held.
TEST_F(AppRegistryTest, TheBootBuildIsDueUntilOneSucceedsForTheRunningBuild) {
    ASSERT_TRUE(AppRegistrySimulator::install({app("com.example.kept", "1")}));
    for (const char* attempt : {"first", "again"}) {
        SCOPED_TRACE(attempt);
        EXPECT_FALSE(workspace_.buildDatabaseAtBoot("1A1"));
    }
    EXPECT_FALSE(workspace_.buildDatabaseAtBoot(std::nullopt)) << "an unknown build is built at every boot";
    ASSERT_TRUE(detail::recordDatabaseBuild("1A1"));
    auto current = workspace_.buildDatabaseAtBoot("1A1");
    ASSERT_TRUE(current) << current.error().description();
    EXPECT_EQ(current->reason, BootBuildReason::Current);
    EXPECT_EQ(current->builtFor, "1A1");
    EXPECT_FALSE(workspace_.buildDatabaseAtBoot("1A2"));
    EXPECT_EQ(detail::databaseBuild().value(), "1A1");
    EXPECT_TRUE(workspace_.applicationIsInstalled("com.example.kept"));
}

}  // namespace
}  // namespace platform::appregistry
