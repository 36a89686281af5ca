#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/appregistry/ApplicationWorkspace.h"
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
    ASSERT_TRUE(AppRegistrySimulator::uninstall({app("com.example.d", "1")}));
    ASSERT_TRUE(observer.waitFor(5));
    EXPECT_EQ(observer.heard(), (std::vector<std::string>{"start com.example.full", "fail com.example.a com.example.b",
                                                          "cancel com.example.c", "install com.example.d",
                                                          "uninstall com.example.d"}));

    workspace_.removeObserver(&observer);
    RecordingObserver later;
    ASSERT_TRUE(workspace_.addObserver(&later));
    ASSERT_TRUE(AppRegistrySimulator::install({app("com.example.e", "1")}));
    ASSERT_TRUE(later.waitFor(1));
    EXPECT_EQ(observer.heard().size(), 5u);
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
