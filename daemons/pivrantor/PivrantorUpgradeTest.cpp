// An upgrade end to end: the daemon, its wrapper and test bundles in a booted device root.

#include <gmock/gmock.h>

#include "platform/migration/testing/MigrationTestSupport.h"
#include "platform/systemapps/ProgressWindow.h"
#include "platform/telemetry/TelemetryReader.h"

namespace pivrantor {
namespace {

using namespace platform::migration;
using namespace platform::migration::testing;
using PivrantorTest = MigrationDeviceTest;

using ::testing::ElementsAre;

TEST_F(PivrantorTest, UpgradeRunsInstalledWhitelistedPluginsInWhitelistOrderOnce) {
    boot({"TestSucceedMigrator"});
    // File names sort against the whitelist order (system apps, time daemon, then notes); a
    // bundle no row names and a "." item never run.
    cloneBundle("TestSucceedMigrator", "CloneA.migrator", "com.tamsor.migrator.Notes");
    cloneBundle("TestSucceedMigrator", "CloneB.migrator", "com.tamsor.migrator.TimeDaemon");
    cloneBundle("TestSucceedMigrator", "Unlisted.migrator", "com.example.not-in-the-whitelist");
    cloneBundle("TestSucceedMigrator", ".Hidden.migrator", "com.tamsor.migrator.KeyBag");
    setBuilds(kBuildA, kBuildB);
    auto finished = countPosts(kMigrationDidFinishNotification);

    EXPECT_EQ(migrate(), static_cast<std::int64_t>(MigrationResult::FinishedSuccessfully));
    EXPECT_THAT(runs(), ElementsAre("TestSucceedMigrator.migrator 100000", "CloneB.migrator 100000",
                                    "CloneA.migrator 100000"));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return *finished >= 1; }));
    EXPECT_EQ(MigrationEnvironment::open()->lastBuildVersion(), kBuildB);
    // The window goes after the clients are answered.
    EXPECT_TRUE(platform::testkit::waitUntil(
        [] { return platform::systemapps::ProgressWindow::recordedState().boolAt("Exists") == false; }));
    EXPECT_EQ(platform::systemapps::ProgressWindow::recordedState().int64At("TimesShown"), 1);
    auto metrics = platform::telemetry::wirelessMetrics(0x680001);
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->size(), 1u);

    // Unchanged build: answered at once, the folder is not read again, nothing is posted.
    EXPECT_EQ(migrate(), static_cast<std::int64_t>(MigrationResult::NotNecessary));
    EXPECT_EQ(logCount("items in migration plugin directory"), 1u);
    EXPECT_EQ(runs().size(), 3u);
    auto needed = request(msg(PivrantorRequest::IsMigrationNeeded), kPlainClient);
    ASSERT_TRUE(needed);
    EXPECT_EQ(needed->boolAt(kIsMigrationNeededKey), false);
    EXPECT_EQ(*finished, 1);
}

TEST_F(PivrantorTest, ListingNamesThePluginsThatWouldRunAndForgettingMigratesAgain) {
    boot({"TestSucceedMigrator"});
    cloneBundle("TestSucceedMigrator", "CloneA.migrator", "com.tamsor.migrator.Notes");
    setBuilds(kBuildB, kBuildB);

    auto listed = request(msg(PivrantorRequest::ListPlugins), kPlainClient);
    ASSERT_TRUE(listed);
    ASSERT_TRUE(listed->arrayAt(kResultsKey));
    EXPECT_EQ(common::Value(*listed->arrayAt(kResultsKey)),
              common::Value(common::Array{
                  "com.tamsor.migrator.installation.SystemApps (TestSucceedMigrator.migrator, user-agnostic)",
                  "com.tamsor.migrator.Notes (CloneA.migrator)"}));

    EXPECT_EQ(migrate(), static_cast<std::int64_t>(MigrationResult::NotNecessary));
    // No plug-in ran in this process: the results reply carries no archive.
    auto results = request(msg(PivrantorRequest::MigrationPluginResults), kPlainClient);
    ASSERT_TRUE(results);
    EXPECT_FALSE(results->contains(kResultsKey));
    ASSERT_TRUE(request(msg(PivrantorRequest::ForceMigrationOnNextReboot)));
    auto needed = request(msg(PivrantorRequest::IsMigrationNeeded), kPlainClient);
    ASSERT_TRUE(needed);
    EXPECT_EQ(needed->boolAt(kIsMigrationNeededKey), true);
    EXPECT_EQ(migrate(), static_cast<std::int64_t>(MigrationResult::FinishedSuccessfully));
    EXPECT_EQ(runs().size(), 2u);
}

TEST_F(PivrantorTest, ControllingRequestsNeedTheEntitlementAndUnknownIdsGetNoReply) {
    boot({"TestSucceedMigrator"});
    setBuilds(kBuildA, kBuildB);
    for (PivrantorRequest refused : {PivrantorRequest::Migrate, PivrantorRequest::TestProgressWindow,
                                     PivrantorRequest::SetProgressWindowVisible, PivrantorRequest::ForceMigrationOnNextReboot,
                                     PivrantorRequest::ReportMigrationFailure}) {
        SCOPED_TRACE(static_cast<int>(refused));
        auto reply = request(msg(refused), kPlainClient);
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->contains("error"));
    }
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(MigrationEnvironment::open()->lastBuildVersion(), kBuildA);

    for (std::int64_t unknown : {11, -1}) {
        SCOPED_TRACE(unknown);
        auto connection = device_->connect(std::string(kPivrantorServiceName));
        platform::testkit::Future<platform::ipc::Message> reply;
        common::Value body{common::Dictionary{{std::string(kMessageIdKey), common::Value::int64(unknown)}}};
        connection.sendWithReply(body, platform::Queue::serial("test.reply"),
                                 [reply](common::Result<platform::ipc::Message> answer) { reply.set(std::move(answer)); });
        EXPECT_TRUE(device_->waitForLogLine(daemonLog(), "received invalid message ID (" + std::to_string(unknown) + ")"));
        // Absence can only be watched for a while.
        EXPECT_FALSE(platform::testkit::waitUntil([&] { return reply.ready(); }, std::chrono::milliseconds(300)));
        connection.cancel();
    }
}

}  // namespace
}  // namespace pivrantor
