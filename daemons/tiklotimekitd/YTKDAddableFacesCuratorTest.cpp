#include "daemons/tiklotimekitd/YTKDAddableFacesCurator.h"

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "common/prefs/Preferences.h"
#include "daemons/tiklotimekitd/YTKDLibraryFacesCurator.h"
#include "daemons/tiklotimekitd/test/TimeKitTestSupport.h"
#include "platform/ipc/Transaction.h"
#include "platform/locale/CurrentLocale.h"
#include "platform/notify/NotificationCenter.h"

namespace tiklotimekitd::testing {
namespace {

namespace clockface = platform::clockface;

class AddableFacesCuratorTest : public TimeKitFixture {
protected:
    void SetUp() override {
        TimeKitFixture::SetUp();
        ASSERT_TRUE(common::prefs::Preferences::forDomain("com.tamsor.tiklowelko")->setValue("ForceNoWelko", true));
    }
    static std::shared_ptr<YTKDCollectionStore> checkout(std::string_view identifier) {
        YTKDLibraryFacesCurator::sharedInstance();
        YTKDAddableFacesCurator::sharedInstance();
        platform::testkit::Future<std::shared_ptr<YTKDCollectionStore>> store;
        YTKDCollectionCoordinator::sharedInstance().checkoutStoreForCollectionIdentifier(
            std::string(identifier), std::nullopt, [store](std::shared_ptr<YTKDCollectionStore> s) { store.set(std::move(s)); });
        auto got = store.get();
        EXPECT_TRUE(got && *got);
        return got ? *got : nullptr;
    }
    static std::vector<std::int32_t> styles(YTKDCollectionStore& store) {
        std::vector<std::int32_t> out;
        for (const common::Uuid& uuid : store.orderedUUIDs()) out.push_back(store.faceStyleForUUID(uuid));
        return out;
    }
    // Waits until the addable store shows `expected` (the curator follows the library on its queues).
    static bool becomes(YTKDCollectionStore& store, const std::vector<std::int32_t>& expected) {
        return platform::testkit::waitUntil([&] { return styles(store) == expected; });
    }
};

TEST_F(AddableFacesCuratorTest, OneFacePerAvailableStyleInStyleOrderUnlikeTheLibrarys) {
    auto addable = checkout(clockface::kCollectionIdentifierAddableFaces);
    ASSERT_TRUE(addable);
    EXPECT_EQ(styles(*addable), (std::vector<std::int32_t>{1, 2, 7, 22, 26}));
    EXPECT_FALSE(addable->isBuildVersionOutdated());
    auto modular = addable->faceForUUID(addable->orderedUUIDs()[0]);
    EXPECT_EQ(modular->configuration().option("10"), common::Value("red"));  // the library's is white

    // A single-instance face in the library takes its addable face away; removing the library's
    // last one brings it back, in style order.
    auto library = checkout(clockface::kCollectionIdentifierLibraryFaces);
    common::Uuid astronomy = common::Uuid::random();
    library->addFace(faceOfStyle(7), astronomy);
    EXPECT_TRUE(becomes(*addable, {1, 2, 22, 26}));
    library->removeFaceForUUID(astronomy);
    EXPECT_TRUE(becomes(*addable, {1, 2, 7, 22, 26}));
}

TEST_F(AddableFacesCuratorTest, NoPrideFaceWhereThePrideFaceIsUnavailable) {
    std::string table = kTestStyles;
    table.replace(table.find("\"PrideFaceAvailable\": true"), std::string("\"PrideFaceAvailable\": true").size(), "\"PrideFaceAvailable\": false");
    installStyles(table);
    auto addable = checkout(clockface::kCollectionIdentifierAddableFaces);
    ASSERT_TRUE(addable);
    EXPECT_EQ(styles(*addable), (std::vector<std::int32_t>{1, 2, 7, 22}));
    // Nor when the library's pride face goes.
    auto library = checkout(clockface::kCollectionIdentifierLibraryFaces);
    common::Uuid pride = common::Uuid::random();
    library->addFace(faceOfStyle(26), pride);
    library->removeFaceForUUID(pride);
    platform::testkit::Future<void> flushed;
    library->flushWithObserverCallback([flushed] { flushed.set({}); });
    ASSERT_TRUE(flushed.get());
    addable->synchronize();
    EXPECT_EQ(styles(*addable), (std::vector<std::int32_t>{1, 2, 7, 22}));
}

TEST_F(AddableFacesCuratorTest, ALocaleChangeEndsTheDaemonWhenCleanAndTheNextStartSortsByLocalizedName) {
    // A store from an earlier start of this build, sorted for another locale.
    {
        auto earlier = YTKDCollectionStore::initWithCollectionIdentifier(std::string(clockface::kCollectionIdentifierAddableFaces), std::nullopt);
        for (std::int32_t style : {1, 2, 7, 22, 26}) earlier->addFace(faceOfStyle(style), common::Uuid::random());
        earlier->markInitialSetupComplete();
        earlier->setBuildVersion("20A100");
        earlier->synchronize();
    }
    // Every locale change here, the first included, makes the daemon exit when clean: the test
    // process must stay.
    platform::ipc::setCleanExitActionForTesting([] {});
    auto globals = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain);
    ASSERT_TRUE(globals->setValue(platform::locale::kLocaleKey, "fr_FR"));
    auto addable = checkout(clockface::kCollectionIdentifierAddableFaces);
    ASSERT_TRUE(addable);
    // Astronomie, Basique, Fierté, Modulaire, Photos.
    EXPECT_EQ(styles(*addable), (std::vector<std::int32_t>{7, 2, 26, 1, 22}));
    auto daemon = common::prefs::Preferences::forDomain(clockface::kDaemonPreferencesDomain);
    EXPECT_EQ(daemon->copyValue("AddableFacesCuratorPreviousLocale"), common::Value("fr_FR"));

    // The exit itself waits for the open busy markers (the daemon's end-to-end tests see it).
    common::log::Capture capture;
    ASSERT_TRUE(globals->setValue(platform::locale::kLocaleKey, "de_DE"));
    EXPECT_TRUE(capture.waitFor("received locale change notification; setting daemon to exit when clean"));
}

}  // namespace
}  // namespace tiklotimekitd::testing
