// Several clients of one migration, and the requests about why and from where data is migrated,
// through the real daemon and wrappers.

#include <gmock/gmock.h>

#include "platform/migration/testing/MigrationTestSupport.h"
#include "platform/migration/PivrantorClient.h"

namespace pivrantor {
namespace {

using namespace platform::migration;
using namespace platform::migration::testing;
using PivrantorTest = MigrationDeviceTest;

using ::testing::ElementsAre;

constexpr const char* kEarlyPlugin = "com.tamsor.migrator.installation.SystemApps";

TEST_F(PivrantorTest, ClientsNamingAnEarlyPluginAreAnsweredAtItsTurnOthersAtTheEnd) {
    boot({"TestSucceedMigrator", "TestGateMigrator"});
    setBuilds(kBuildA, kBuildB);
    const auto gate = device_->host("/private/var/tmp/TestGateMigrator.migrator.gate");

    const common::Dictionary early{{std::string(kLastRelevantPluginKey), kEarlyPlugin}};
    PendingRequest starter = startRequest(msg(PivrantorRequest::Migrate, early));
    // The gated plug-in runs last and waits: the early one has had its turn.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return runs().size() == 2; }));
    auto first = finish(starter);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->int64At(kMigrationResultKey), static_cast<std::int64_t>(MigrationResult::RelevantPluginFinished));

    PendingRequest waiter = startRequest(msg(PivrantorRequest::Migrate));
    ASSERT_TRUE(device_->waitForLogLine(daemonLog(), "Migrator already running. Client will be called when done."));
    auto late = request(msg(PivrantorRequest::Migrate, early));
    ASSERT_TRUE(late);
    EXPECT_EQ(late->int64At(kMigrationResultKey), static_cast<std::int64_t>(MigrationResult::RelevantPluginFinished));
    EXPECT_FALSE(stdfs::exists(waiter.reply));

    std::ofstream{gate};
    auto last = finish(waiter);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->int64At(kMigrationResultKey), static_cast<std::int64_t>(MigrationResult::FinishedSuccessfully));
    EXPECT_THAT(runs(), ElementsAre("TestSucceedMigrator.migrator 100000", "TestGateMigrator.migrator 100000"));
}

TEST_F(PivrantorTest, DispositionSaysWhyDataIsMigratedAndThePreviousBuild) {
    boot({"TestSucceedMigrator"});
    auto env = MigrationEnvironment::open();
    ASSERT_TRUE(env);
    const common::Value cloudRestoreFromAnotherDevice(common::Dictionary{
        {"DidRestoreFromBackup", true}, {"DidMigrateBackupFromDifferentDevice", true}, {"DidRestoreFromCloudBackup", true}});
    struct Case {
        const char* what;
        std::optional<std::string> lastBuild;
        std::string build;
        common::Value restoreContext;
        std::uint64_t bits;
    };
    // Each case runs on a build of its own: a disposition is kept for its build.
    const Case cases[] = {
        {"fresh install", std::nullopt, "4T200", {}, kDispositionFreshStart},
        {"upgrade", "4T200", "5T300", {}, kDispositionUpgrade},
        {"cloud restore from another device", std::nullopt, "6T400", cloudRestoreFromAnotherDevice, 0x1c},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(env->clearLastBuildVersionAndResult());
        setBuilds(c.lastBuild, c.build);
        if (c.restoreContext.dictionary()) {
            ASSERT_TRUE(env->setContextDictionary(c.restoreContext));
        }
        auto disposition = request(msg(PivrantorRequest::UserDataDisposition), kPlainClient);
        ASSERT_TRUE(disposition);
        EXPECT_EQ(disposition->uint64At(kDispositionKey), c.bits);
        auto asked = getUserDataDisposition();  // the framework's client call
        ASSERT_TRUE(asked) << asked.error().description();
        EXPECT_EQ(*asked, c.bits);
        auto previous = request(msg(PivrantorRequest::PreviousBuildVersion), kPlainClient);
        ASSERT_TRUE(previous);
        EXPECT_EQ(previous->stringAt(kPreviousBuildVersionKey) ? std::optional(*previous->stringAt(kPreviousBuildVersionKey))
                                                              : std::nullopt,
                  c.lastBuild);
    }
    // Each new build replaced the dictionary kept for the one before, and said so.
    for (const char* replaced : {"build version 4T200 is out of date relative to current build version 5T300",
                                 "build version 5T300 is out of date relative to current build version 6T400"}) {
        EXPECT_EQ(logCount(std::string("Disposition dictionary with ") + replaced), 1u) << replaced;
    }

    // The plug-ins of the restore see its context, which is gone after the run.
    EXPECT_EQ(migrate(), static_cast<std::int64_t>(MigrationResult::FinishedSuccessfully));
    EXPECT_THAT(runs(), ElementsAre("TestSucceedMigrator.migrator 011100"));
    EXPECT_EQ(env->context(), MigrationContext{});
}

}  // namespace
}  // namespace pivrantor
