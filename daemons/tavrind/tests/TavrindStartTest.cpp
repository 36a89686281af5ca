// The daemon's start: check-ins answered only once the start-up checks released them, the
// build the store was migrated to, a language change and a shutdown request ending it cleanly,
// and the clean-up after a run that ended inside its work.

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "daemons/tavrind/tests/TavrindTestSupport.h"
#include "platform/device/Device.h"
#include "platform/notify/Notify.h"
#include "platform/profiles/ProfilePaths.h"

namespace tavrind::testing {
namespace {

class TavrindStartTest : public TavrindDeviceTest {
protected:
    std::optional<std::string> lastMigratedBuild() const {
        auto metadata = common::plist::readFile(device_->host(profiles::kSystemMetadataFilePath));
        const std::string* build = metadata ? metadata->stringAt(profiles::kMetaLastMigratedBuildKey) : nullptr;
        return build ? std::optional<std::string>(*build) : std::nullopt;
    }
    std::string runningBuild() {
        auto version = device_->simulator().property("SystemVersion");
        const std::string* build = version ? version->stringAt("ProductBuildVersion") : nullptr;
        return build ? *build : std::string();
    }
    void waitForExit() {
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_->listedPid(std::string(profiles::kDaemonLabel)) <= 0; }))
            << "tavrind still runs";
    }
};

TEST_F(TavrindStartTest, CheckInsAreAnsweredInOrderAfterTheStartUpChecksRecordTheBuild) {
    boot();
    const std::string client = probe("tavrin-client");
    const auto replies = run(client, {{profiles::kCheckIn, {}}, {profiles::kCheckIn, {}}});
    ASSERT_EQ(replies.size(), 2u);
    for (const Value& r : replies) {
        EXPECT_EQ(r, Value(common::Array{Value()})) << json(r);
    }
    const std::string log = daemonLog();
    const auto resumed = log.find("Resuming check-in queue");
    ASSERT_NE(resumed, std::string::npos) << log;
    EXPECT_LT(resumed, log.find("Client checked in with tavrind"));
    EXPECT_EQ(logCount("Client checked in with tavrind"), 2u);

    ASSERT_FALSE(runningBuild().empty());
    EXPECT_EQ(lastMigratedBuild(), runningBuild());
    EXPECT_EQ(logCount("Migrating the profile store to build"), 1u);
    // The store's folders, made by the daemon itself.
    for (const char* folder : {profiles::kSystemProfileStorageDirectory, profiles::kSystemPublicInfoDirectory}) {
        const auto status = std::filesystem::status(device_->host(folder));
        EXPECT_EQ(status.permissions() & std::filesystem::perms::mask, static_cast<std::filesystem::perms>(0755)) << folder;
    }
}

// Once migrated, a client that does not wait for the post-restore passes is let go at once; one
// that does waits behind the worker queue's work.
TEST_F(TavrindStartTest, AfterTheStartAWaitWithoutThePostRestorePassesRepliesAtOnce) {
    boot();
    const std::string client = probe("tavrin-client");
    startDaemon(client);
    const auto replies = run(client, {{profiles::kWaitForMigration, {Value(false)}}, {profiles::kWaitForMigration, {Value(true)}}});
    EXPECT_EQ(replies, (std::vector<Value>(2, Value(common::Array{Value()}))));
    EXPECT_EQ(logCount("Allowing client to proceed."), 1u);
    EXPECT_EQ(logCount("Now allowing client to proceed."), 2u) << "the start's wait and the last one";
}

TEST_F(TavrindStartTest, ALanguageChangeEndsTheDaemonAndTheNextStartDoesNotMigrateAgain) {
    boot();
    const std::string client = probe("tavrin-client");
    ASSERT_EQ(reply(client, {profiles::kCheckIn, {}}), Value(common::Array{Value()}));
    ASSERT_TRUE(platform::notify::post(profiles::kLanguageChangedNotification));
    waitForExit();
    EXPECT_EQ(logCount("System language changed"), 1u);

    ASSERT_EQ(reply(client, {profiles::kCheckIn, {}}), Value(common::Array{Value()}));
    EXPECT_EQ(logCount("Service starting..."), 2u);
    EXPECT_EQ(logCount("Migrating the profile store to build"), 1u);
}

TEST_F(TavrindStartTest, ADeviceThatCannotTellItsBuildMigratesOnce) {
    boot();
    ASSERT_THAT(device_->simulator().setProperties({{"SystemVersion", Value(common::Dictionary{})}}), platform::testkit::Succeeded());
    const std::string client = probe("tavrin-client");
    ASSERT_EQ(reply(client, {profiles::kCheckIn, {}}), Value(common::Array{Value()}));
    ASSERT_TRUE(runningBuild().empty());
    EXPECT_TRUE(lastMigratedBuild());
    ASSERT_TRUE(platform::notify::post(profiles::kLanguageChangedNotification));
    waitForExit();

    ASSERT_EQ(reply(client, {profiles::kCheckIn, {}}), Value(common::Array{Value()}));
    EXPECT_EQ(logCount("Service starting..."), 2u);
    EXPECT_EQ(logCount("Migrating the profile store to build"), 1u);
    EXPECT_EQ(logCount("Tavrin completed migration."), 1u);
}

TEST_F(TavrindStartTest, ShutdownNeedsItsEntitlementAndThenEndsTheDaemonAfterTheReply) {
    boot();
    const std::string plain = probe("tavrin-plain");
    auto refused = errorOf(profiles::kShutDown, reply(plain, {profiles::kShutDown, {}}));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), profiles::kXPCErrorLacksEntitlement);
    ASSERT_GT(device_->listedPid(std::string(profiles::kDaemonLabel)), 0);

    const std::string entitled = probe("tavrin-shutdown", {{std::string(profiles::kShutdownEntitlement), Value(true)}});
    EXPECT_EQ(reply(entitled, {profiles::kShutDown, {}}), Value(common::Array{Value()}));
    waitForExit();
}

TEST_F(TavrindStartTest, RestartRecordsAreReportedAndDeletedEvenWhenUnreadable) {
    // Laid before the launcher runs: a boot event may start the daemon before the test's call.
    boot([&] {
        std::filesystem::create_directories(device_->host(profiles::kSystemProfileStorageDirectory));
        ASSERT_TRUE(common::fs::writeFileAtomically(device_->host(profiles::kSystemRestartLogPath), std::string_view("\xff\xfe"), 0644));
        ASSERT_TRUE(common::fs::writeFileAtomically(device_->host(profiles::kSystemShutDownLogPath), std::string_view("2026-01-02 03:04"), 0644));
    });
    const std::string client = probe("tavrin-client");
    // Queued behind the whole start-up block, which reports the records.
    ASSERT_EQ(reply(client, {profiles::kWaitForMigration, {Value(true)}}), Value(common::Array{Value()}));
    EXPECT_EQ(logCount("Device restarted due to MDM command at unknown time."), 1u);
    EXPECT_EQ(logCount("Device shut down due to MDM command at 2026-01-02 03:04"), 1u);
    EXPECT_FALSE(std::filesystem::exists(device_->host(profiles::kSystemRestartLogPath)));
    EXPECT_FALSE(std::filesystem::exists(device_->host(profiles::kSystemShutDownLogPath)));
}

TEST_F(TavrindStartTest, WithoutAPasscodeTheUnlockWorkRunsTwiceAtStartAndEachMatchingEventRunsItsOwnWork) {
    boot();
    const std::string client = probe("tavrin-client");
    startDaemon(client);
    // Once in the start-up checks, once more from the start-up block.
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return logCount("Recomputing passcode requirement message") == 2; }))
        << logCount("Recomputing passcode requirement message");

    const struct {
        const char* notification;
        const char* work;
    } events[] = {
        {"com.tamsor.homlet.finishedstartup", "Committing restrictions."},
        {"com.tamsor.mobile.mosketd.grace_period_changed", "Rereading grace period"},
        {"com.tamsor.mobile.mosketd.first_unlock", "Fingerprint unlock state is not available yet. Ignoring."},
    };
    for (const auto& e : events) {
        SCOPED_TRACE(e.notification);
        const std::size_t before = logCount(e.work);
        ASSERT_TRUE(platform::notify::post(e.notification));
        EXPECT_TRUE(platform::testkit::waitUntil([&] { return logCount(e.work) > before; }));
    }
}

// Killed while stopped inside a worker item, the daemon leaves its crash-detection file; the next
// start cleans up after it and removes the file. Work that ends leaves no file.
TEST_F(TavrindStartTest, ADaemonEndedInsideItsWorkIsCleanedUpAfterAtTheNextStart) {
    bootFollowingTestPoints();
    const std::string client = probe("tavrin-remover", {{std::string(profiles::kConfigurationProfilesEntitlement), Value(common::Array{Value("Removal")})}});
    const Call removal{profiles::kRemoveProfile, {Value("com.example.absent"), Value::int64(1)}};
    startDaemon(client);
    const auto marker = device_->host(profiles::kCrashDetectionFilePath);
    ASSERT_EQ(reply(client, removal), Value(common::Array{Value()}));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return !std::filesystem::exists(marker); }));
    EXPECT_EQ(logCount("Cleaning up after previous crash"), 0u);

    stopDaemonAt("worker-item");
    const pid_t caller = spawnCall(client, removal, "stopped-call");
    ASSERT_GT(caller, 0);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return daemonStopped(); }, std::chrono::seconds(30))) << daemonLog();
    EXPECT_TRUE(std::filesystem::exists(marker));
    const pid_t daemon = device_->listedPid(std::string(profiles::kDaemonLabel));
    ASSERT_EQ(::kill(daemon, SIGKILL), 0);
    EXPECT_GE(platform::testkit::waitForExit(caller), 0);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_->listedPid(std::string(profiles::kDaemonLabel)) != daemon; }));
    EXPECT_TRUE(std::filesystem::exists(marker)) << "nothing removed it but the next start";

    startDaemon(client);
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return logCount("Cleaning up after previous crash") == 1 && !std::filesystem::exists(marker); }))
        << daemonLog();
    EXPECT_EQ(logCount("Service starting..."), 2u);
    ASSERT_EQ(reply(client, removal), Value(common::Array{Value()}));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return !std::filesystem::exists(marker); }));
    EXPECT_EQ(logCount("Cleaning up after previous crash"), 1u);
}

}  // namespace
}  // namespace tavrind::testing
