// The installer's containers against the real container manager: a booted device with
// holletd, this test process its client with the container manager's entitlement.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "common/log/Capture.h"
#include "libs/kestorinstall/KXBundleTestSupport.h"
#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXContainerProtectionManager.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXHolletTestSupport.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/Peer.h"
#include "platform/notecenter/NoteCenter.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"

namespace kestor {
namespace {

using common::Value;
namespace cm = platform::containermanager;
namespace stdfs = std::filesystem;

class KXContainerEndToEndTest : public testing::HolletDeviceTest {
protected:
    // An app bundle in a staging folder.
    static std::shared_ptr<KXExecutableBundle> stagedApp(const std::string& id, common::Dictionary info = {}) {
        const std::string path = "/private/var/mobile/Staging/" + id + "/App.app";
        testing::makeBundle(path, id, std::move(info));
        auto bundle = KXBundle::initWithBundleURL<KXExecutableBundle>(path);
        EXPECT_TRUE(bundle) << bundle.error().description();
        return bundle ? *bundle : nullptr;
    }
};

TEST_F(KXContainerEndToEndTest, ATemporaryBundleContainerTakesItsAppAndBecomesLive) {
    bool created = false;
    auto missing = KXBundleContainer::appBundleContainerWithIdentifier("com.example.app", false, &created);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().domain(), cm::kErrorDomain);
    EXPECT_EQ(static_cast<std::uint64_t>(missing.error().code()), cm::kContainerNotFoundError);

    auto fresh = KXBundleContainer::appBundleContainerWithIdentifier("com.example.app", true, &created);
    ASSERT_TRUE(fresh) << fresh.error().description();
    EXPECT_TRUE(created);
    EXPECT_EQ((*fresh)->status(), KXContainerStatusTemporary);
    EXPECT_FALSE((*fresh)->makeContainerLiveReplacingContainer(nullptr, KXReplacementReasonUpdate, false))
        << "no existing container only for a new one";

    auto app = stagedApp("com.example.app");
    ASSERT_TRUE((*fresh)->captureBundleByMoving(app));
    ASSERT_TRUE((*fresh)->makeContainerLiveWithError());
    EXPECT_EQ((*fresh)->status(), KXContainerStatusLive);
    EXPECT_EQ(app->bundleURL(), (*fresh)->containerURL() + "/App.app");
    EXPECT_TRUE(stdfs::exists(host(app->bundleURL() + "/Info.plist")));

    // Found again: live, with its bundle; metadata starts fresh and is kept once saved.
    auto again = KXBundleContainer::appBundleContainerWithIdentifier("com.example.app", false, &created);
    ASSERT_TRUE(again) << again.error().description();
    EXPECT_FALSE(created);
    EXPECT_EQ((*again)->status(), KXContainerStatusLive);
    ASSERT_TRUE((*again)->bundle());
    EXPECT_EQ((*again)->bundle()->identifier(), "com.example.app");
    auto metadata = (*again)->bundleMetadataWithError();
    ASSERT_TRUE(metadata) << metadata.error().description();
    metadata->installType = 7;
    (*again)->setBundleMetadata(*metadata);
    ASSERT_TRUE((*again)->saveBundleMetadataWithError());
    auto reread = KXBundleContainer::appBundleContainerWithIdentifier("com.example.app", false, nullptr);
    EXPECT_EQ((*reread)->bundleMetadataWithError()->installType, 7u);
    ASSERT_TRUE(KXBundleContainer::updateMelodraMetadataForAppWithIdentifier("com.example.app", common::Bytes{'x'}));
    EXPECT_EQ(platform::testkit::readText(host((*reread)->containerURL() + "/MelodraMetadata.plist")), "x");

    // The ELF executable records no SDK: 0 with no error, and that answer is cached.
    {
        common::log::Capture capture;
        EXPECT_EQ((*reread)->bundleMaxLinkedSDKVersion(), 0u);
        EXPECT_FALSE(capture.contains({.level = common::log::Level::Error}));
        auto cached = (*reread)->container().infoValueForKey(std::string(kKXBundleMaxLinkedSDKVersionKey));
        ASSERT_TRUE(cached);
        EXPECT_EQ(cached->asInt64(), 0);
    }
}

TEST_F(KXContainerEndToEndTest, ReplacingALiveContainerKeepsTheNewOneAndADowngradeIsAnnounced) {
    ASSERT_TRUE(platform::notecenter::NoteCenter::distributed().hearOtherProcesses());
    auto demotions = std::make_shared<std::vector<common::Dictionary>>();
    auto heard = std::make_shared<platform::Semaphore>();
    platform::notecenter::NoteCenter::distributed().addObserver(this, std::string(kKXDemotionCompleteNotification), std::nullopt,
                                                                [demotions, heard](const platform::notecenter::Note& note) {
                                                                    demotions->push_back(note.userInfo.value_or(common::Dictionary{}));
                                                                    heard->signal();
                                                                });
    for (const auto& [reason, contentClass, announced] :
         {std::tuple{KXReplacementReasonUpdate, 2, false}, std::tuple{KXReplacementReasonDowngradeToPlaceholder, 2, false},
          std::tuple{KXReplacementReasonDowngradeToPlaceholder, 1, true}}) {
        SCOPED_TRACE(std::to_string(reason) + "/" + std::to_string(contentClass));
        const std::string id = "com.example.r" + std::to_string(reason) + std::to_string(contentClass);
        auto first = KXContainer::tempContainerWithIdentifier(id, contentClass);
        ASSERT_TRUE(first) << first.error().description();
        ASSERT_TRUE((*first)->makeContainerLiveWithError());
        auto second = KXContainer::tempContainerWithIdentifier(id, contentClass);
        ASSERT_TRUE(second);
        ASSERT_NE((*second)->containerURL(), (*first)->containerURL());
        ASSERT_TRUE((*second)->makeContainerLiveReplacingContainer(first->get(), reason, true));
        EXPECT_EQ((*second)->status(), KXContainerStatusLive);
        auto live = KXContainer::containerWithIdentifier(id, contentClass, false, nullptr);
        ASSERT_TRUE(live);
        EXPECT_EQ((*live)->container().uuid(), (*second)->container().uuid());
        if (announced) {
            ASSERT_TRUE(heard->waitFor(std::chrono::seconds(20)));
            ASSERT_EQ(demotions->size(), 1u);
            EXPECT_EQ(Value(demotions->front()),
                      Value(common::Dictionary{{"CFBundleIdentifier", id}, {std::string(kKXDemotionCompleteErrorOccurredKey), false}}));
        }
    }
    platform::notecenter::NoteCenter::distributed().flush();
    EXPECT_EQ(demotions->size(), 1u) << "only an app bundle's downgrade is announced";
    platform::notecenter::NoteCenter::distributed().removeEveryObserver(this);
}

TEST_F(KXContainerEndToEndTest, InfoValuesAreCachedSetAndRemovedAndASafeHarborGoesLiveInTwoSteps) {
    auto data = KXContainer::tempContainerWithIdentifier<KXPluginDataContainer>("com.example.app.ext", 4);
    ASSERT_TRUE(data) << data.error().description();
    ASSERT_TRUE((*data)->makeContainerLiveWithError());
    EXPECT_EQ((*data)->contentProtectionClass(), 3) << "nothing stored";
    (*data)->setContentProtectionClass(1);
    (*data)->setParentBundleID("com.example.app");
    auto found = KXPluginDataContainer::pluginDataContainerWithIdentifier("com.example.app.ext", false, nullptr);
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)->contentProtectionClass(), 1);
    EXPECT_EQ((*found)->parentBundleID(), "com.example.app");

    // A temporary container carrying the harbor marker is a harbor once live; live again, not.
    auto harbor = KXContainer::tempContainerWithIdentifier<KXDataContainer>("com.example.harbor", 2);
    ASSERT_TRUE(harbor);
    ASSERT_TRUE((*harbor)->container().setInfoValue(Value(common::Dictionary{{"Harbored", true}}), std::string(kKXSafeHarborInfoKey)));
    ASSERT_TRUE((*harbor)->makeContainerLiveWithError());
    EXPECT_EQ((*harbor)->status(), KXContainerStatusSafeHarbor);
    ASSERT_TRUE((*harbor)->makeContainerLiveWithError());
    EXPECT_EQ((*harbor)->status(), KXContainerStatusLive);
    EXPECT_FALSE((*harbor)->container().infoValueForKey(std::string(kKXSafeHarborInfoKey)));
    EXPECT_TRUE(KXIsInstallerError((*harbor)->captureStoreDataFromDirectory("/nowhere", true, true).error(), 24) ||
                (*harbor)->captureStoreDataFromDirectory("/nowhere", true, false));
}

TEST_F(KXContainerEndToEndTest, AnAppsDataContainerIsMadeOnceNeededAndItsProtectionClassReachesTheManager) {
    auto app = stagedApp("com.example.dp");
    bool created = false;
    auto data = app->dataContainerCreatingIfNeeded(true, true, &created);
    ASSERT_TRUE(data) << data.error().description();
    EXPECT_TRUE(created);
    EXPECT_EQ((*data)->status(), KXContainerStatusLive);
    auto existing = app->dataContainerWithError();
    ASSERT_TRUE(existing);
    EXPECT_EQ((*existing)->containerURL(), (*data)->containerURL());

    app->setCodeSigningInfo(KXCodeSigningInfo(
        "Developer", "Example", "com.example.dp",
        common::Dictionary{{"com.tamsor.developer.default-data-protection", 5}, {"data-protection-class", "NSFileProtectionComplete"}}, false));
    KXContainerProtectionManager::defaultManager().setDataProtectionOnDataContainer(**data, *app, false);
    // The manager records the class it applied in the container's info.
    EXPECT_TRUE(platform::testkit::waitUntil([&] {
        auto again = KXContainer::containerWithIdentifier<KXDataContainer>("com.example.dp", 2, false, nullptr);
        return again && (*again)->contentProtectionClass() == 1;
    }));

    const std::string framework = "/private/var/mobile/Staging/K.framework";
    testing::makeBundle(framework, "com.example.kit");
    auto kit = KXBundle::initWithBundleURL<KXExecutableBundle>(framework);
    ASSERT_TRUE(kit);
    auto refused = (*kit)->dataContainerCreatingIfNeeded(true, true, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().localizedDescription(), "Asked for data container for " + framework + " but none is needed.");
}

TEST_F(KXContainerEndToEndTest, AllContainersOfAnAppComeInOrderAndTheBundleContainerCanBeRequired) {
    EXPECT_TRUE(KXContainer::allContainersForIdentifier("com.example.none", 0)->empty());
    EXPECT_TRUE(KXContainer::allContainersForIdentifier("com.example.none", KXContainerLookupRequireBundleContainer)->empty());
    auto required = KXContainer::allContainersForIdentifier("com.example.none", 7);
    ASSERT_FALSE(required);
    EXPECT_TRUE(KXIsInstallerError(required.error(), 26));

    auto bundleContainer = KXBundleContainer::tempAppBundleContainerWithIdentifier("com.example.all");
    ASSERT_TRUE(bundleContainer);
    auto app = stagedApp("com.example.all");
    testing::makeBundle("/private/var/mobile/Staging/com.example.all/App.app/PlugIns/E.appex", "com.example.all.e",
                                         testing::extensionInfo("com.tamsor.intents-service"));
    ASSERT_TRUE((*bundleContainer)->captureBundleByMoving(app));
    ASSERT_TRUE((*bundleContainer)->makeContainerLiveWithError());
    ASSERT_TRUE(app->dataContainerCreatingIfNeeded(true, true, nullptr));
    auto plugins = app->fennixBundlesSkippingPlatformValidation(true);
    ASSERT_TRUE(plugins && plugins->size() == 1u);
    bool created = false;
    auto pluginData = (*plugins)[0]->dataContainerCreatingIfNeeded(true, true, &created);
    ASSERT_TRUE(pluginData) << pluginData.error().description();
    EXPECT_EQ(std::dynamic_pointer_cast<KXPluginDataContainer>(*pluginData)->parentBundleID(), "com.example.all");

    auto all = KXContainer::allContainersForIdentifier("com.example.all", KXContainerLookupBundleContainers | KXContainerLookupDataContainers);
    ASSERT_TRUE(all) << all.error().description();
    std::vector<std::pair<std::string, std::uint64_t>> seen;
    for (const auto& c : *all) seen.emplace_back(c->identifier(), c->contentClass());
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::uint64_t>>{{"com.example.all", 1}, {"com.example.all", 2}, {"com.example.all.e", 4}}));
}

TEST_F(KXContainerEndToEndTest, AManagerThatDiesMidCallCompletesTheCallOnceWithAnError) {
    auto data = KXContainer::tempContainerWithIdentifier("com.example.dies", 2);
    ASSERT_TRUE(data);
    const pid_t holletd = device_->listedPid("com.tamsor.holletd");
    ASSERT_GT(holletd, 0);
    ASSERT_EQ(::kill(holletd, SIGSTOP), 0);
    auto calls = std::make_shared<std::vector<std::uint64_t>>();
    auto done = std::make_shared<platform::Semaphore>();
    cm::container_set_data_protection_for_current_user(2, "com.example.dies", 1, true, false, [calls, done](std::uint64_t error) {
        calls->push_back(error);
        done->signal();
    });
    ASSERT_EQ(::kill(holletd, SIGKILL), 0);
    ASSERT_TRUE(done->waitFor(std::chrono::seconds(20)));
    EXPECT_FALSE(done->waitFor(std::chrono::milliseconds(200))) << "a second completion";
    ASSERT_EQ(calls->size(), 1u);
    EXPECT_NE(calls->front(), 1u);
    // The next call starts the manager again.
    EXPECT_TRUE(KXContainer::tempContainerWithIdentifier("com.example.after", 2));
}

}  // namespace
}  // namespace kestor
