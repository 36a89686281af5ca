// What a run shows while it goes and after: the phase, the progress window's visibility asked
// for by any client, a test-only run, the wrapper's refusals, and the clean exit of every
// process once its transactions are over.

#include <gmock/gmock.h>

#include "common/plist/PropertyList.h"
#include "daemons/pivrantor/MigrationState.h"
#include "platform/migration/testing/MigrationTestSupport.h"
#include "platform/launch/Launch.h"
#include "platform/migration/PluginWrapperProtocol.h"
#include "platform/cpumonitor/CpuUsageMonitor.h"
#include "platform/systemapps/ProgressWindow.h"

namespace pivrantor {
namespace {

using namespace platform::migration;
using namespace platform::migration::testing;
using PivrantorTest = MigrationDeviceTest;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using platform::systemapps::ProgressWindow;

std::optional<std::string> phaseOf(const common::Result<common::Value>& reply) {
    if (!reply || !reply->stringAt(kDescriptionKey)) return std::nullopt;
    return *reply->stringAt(kDescriptionKey);
}

TEST_F(PivrantorTest, AnyClientSetsTheRunningWindowsVisibilityAndThePhaseFollowsTheRun) {
    boot({"TestGateMigrator"});
    setBuilds(kBuildA, kBuildB);
    const auto phase = [&] { return phaseOf(request(msg(PivrantorRequest::MigrationPhaseDescription), kPlainClient)); };
    EXPECT_EQ(phase(), std::nullopt);

    PendingRequest migration = startRequest(msg(PivrantorRequest::Migrate));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return runs().size() == 1; }));
    EXPECT_EQ(phase(), "Running plugin com.tamsor.migrator.accounts.ObsoleteAccountTypes (TestGateMigrator.migrator)");
    for (bool visible : {false, true}) {
        SCOPED_TRACE(visible);
        auto reply = request(msg(PivrantorRequest::SetProgressWindowVisible, {{std::string(kVisibleKey), visible}}));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->boolAt(kSuccessKey), true);
        EXPECT_TRUE(platform::testkit::waitUntil([&] { return ProgressWindow::recordedState().boolAt("Visible") == visible; }));
    }
    std::ofstream{device_->host("/private/var/tmp/TestGateMigrator.migrator.gate")};
    auto reply = finish(migration);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->int64At(kMigrationResultKey), static_cast<std::int64_t>(MigrationResult::FinishedSuccessfully));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return phase() == std::string(kPhaseDidFinishWithSuccess); }));

    // No run, no window: the request changes nothing.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return ProgressWindow::recordedState().boolAt("Exists") == false; }));
    ASSERT_TRUE(request(msg(PivrantorRequest::SetProgressWindowVisible, {{std::string(kVisibleKey), true}})));
    EXPECT_EQ(ProgressWindow::recordedState().boolAt("Visible"), false);
}

// The limits set by processes of this device (the daemon is the only one that sets one).
std::vector<platform::cpumonitor::CpuUsageLimit> cpuUsageLimitsIn(const platform::testkit::Device& device) {
    std::vector<platform::cpumonitor::CpuUsageLimit> limits;
    for (pid_t pid : device.strayProcesses())
        if (auto limit = platform::cpumonitor::cpuUsageMonitorOf(pid); limit && *limit) limits.push_back(**limit);
    return limits;
}

TEST_F(PivrantorTest, TheDaemonLimitsItsCpuUsageWhileItRunsPlugins) {
    boot({"TestGateMigrator"});
    setBuilds(kBuildA, kBuildB);
    EXPECT_THAT(cpuUsageLimitsIn(*device_), ::testing::IsEmpty());
    PendingRequest migration = startRequest(msg(PivrantorRequest::Migrate));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return runs().size() == 1; }));
    // 1.5 times the default estimate rounds down to no time; the interval is at least a second.
    EXPECT_THAT(cpuUsageLimitsIn(*device_), ElementsAre(platform::cpumonitor::CpuUsageLimit{100, 1}));
    std::ofstream{device_->host("/private/var/tmp/TestGateMigrator.migrator.gate")};
    ASSERT_TRUE(finish(migration));
    EXPECT_THAT(cpuUsageLimitsIn(*device_), ::testing::IsEmpty());
}

TEST_F(PivrantorTest, ATestOnlyRunLoadsEachPluginWithoutRunningIt) {
    boot({"TestReturnFalseMigrator"});
    setBuilds(kBuildA, kBuildB);
    EXPECT_EQ(migrate({{std::string(kCheckNecessityKey), true}, {std::string(kTestMigrationInfrastructureOnlyKey), true}}),
              static_cast<std::int64_t>(MigrationResult::FinishedSuccessfully));
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(logCount("... completed migration for com.tamsor.migrator.AddressBook"), 1u);
}

TEST_F(PivrantorTest, TheWrapperServesOnlyTheDaemon) {
    boot({"TestSucceedMigrator"});
    const struct {
        const char* what;
        std::int64_t id;
        const char* logged;
    } cases[] = {
        {"a plug-in request from a process without the daemon's entitlement", 0, "Refusing a plug-in request from pid"},
        {"an unknown message id", 7, "received invalid message ID (7)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto connection = platform::launch::connectToInstance(kPluginWrapperServiceName, common::Uuid::random());
        ASSERT_TRUE(connection);
        connection->setEventHandler([](common::Result<platform::ipc::Message>) {});
        connection->activate();
        common::Value body{common::Dictionary{{std::string(kMessageIdKey), common::Value::int64(c.id)},
                                              {std::string(kPluginPathKey), "/System/Library/DataMigrationPlugins/TestSucceedMigrator.migrator"}}};
        platform::testkit::Future<platform::ipc::Message> reply;
        connection->sendWithReply(std::move(body), platform::Queue::serial("test.reply"),
                                  [reply](common::Result<platform::ipc::Message> answer) { reply.set(std::move(answer)); });
        const auto logs = device_->jobLog("any").parent_path();
        EXPECT_TRUE(platform::testkit::waitUntil([&] {
            std::error_code ec;
            for (const auto& entry : stdfs::directory_iterator(logs, ec))
                if (entry.path().filename().string().rfind("com.tamsor.pivrantpluginwrapper.", 0) == 0 &&
                    platform::testkit::readText(entry.path()).find(c.logged) != std::string::npos)
                    return true;
            return false;
        }));
        // Neither gets a result: the refusal is a cancelled request, the unknown id no reply.
        auto answer = reply.get(std::chrono::milliseconds(300));
        EXPECT_FALSE(answer && answer->body().contains(kPluginResultKey));
        connection->cancel();
    }
    EXPECT_TRUE(runs().empty());
}

// The daemon stays 10.5 seconds after a request, even one answered at once, and 3 more after a
// migration; each wrapper 10 seconds after its request. Then every process exits by itself,
// with status 0.
TEST_F(PivrantorTest, DaemonAndWrappersExitCleanlyOnceTheirTransactionsEnd) {
    boot({"TestSucceedMigrator"});
    setBuilds(kBuildA, kBuildB);
    ASSERT_EQ(migrate(), static_cast<std::int64_t>(MigrationResult::FinishedSuccessfully));
    const auto daemonRow = [&] {
        const std::string list = device_->zidevectl({"list"}).output;
        const auto at = list.find("\tcom.tamsor.pivrantor\n");
        return at == std::string::npos ? std::string() : list.substr(list.rfind('\n', at) + 1, at - list.rfind('\n', at) - 1);
    };
    EXPECT_THAT(daemonRow(), ::testing::Not(::testing::StartsWith("-")));  // still held by its transactions
    // A request's transaction lasts 10.5 seconds of the device's uptime from its arrival.
    ASSERT_THAT(device_->simulator().advanceClocks(11), platform::testkit::Succeeded());
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return daemonRow().rfind("-\t0\t", 0) == 0; })) << daemonRow();
    EXPECT_TRUE(device_->waitForLogLine(daemonLog(), "will attempt to exit clean."));
    EXPECT_TRUE(platform::testkit::waitUntil(
        [&] { return device_->zidevectl({"list"}).output.find("com.tamsor.pivrantpluginwrapper.") == std::string::npos; },
        std::chrono::seconds(15)));

    // A request answered at once starts the daemon again and still holds it for 10.5 seconds.
    ASSERT_TRUE(request(msg(PivrantorRequest::IsMigrationNeeded), kPlainClient));
    EXPECT_THAT(daemonRow(), ::testing::Not(::testing::StartsWith("-")));
    ASSERT_THAT(device_->simulator().advanceClocks(9), platform::testkit::Succeeded());
    EXPECT_THAT(daemonRow(), ::testing::Not(::testing::StartsWith("-")));
    ASSERT_THAT(device_->simulator().advanceClocks(2), platform::testkit::Succeeded());
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return daemonRow().rfind("-\t0\t", 0) == 0; })) << daemonRow();
}

}  // namespace
}  // namespace pivrantor
