// Launch on message with the real launcher: the link's daemon and a job declaring a channel
// run as the launcher's jobs in a temporary device root; a message from the phone starts the job.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/companion/CompanionProtocol.h"
#include "platform/testkit/LauncherFixture.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/phone/PhonePeer.h"

namespace peers::phone {
namespace {

namespace companion = platform::companion;

// The phone connects on this channel, and the job gets it both as its argument and in its declared
// channel list; the three have to agree.
constexpr const char* kChannel = "com.tamsor.private.ferrit.launchtest";
constexpr const char* kEchoLabel = "com.test.companion.echo";

class LaunchOnMessageTest : public platform::testkit::LauncherFixture {
protected:
    // The phone root is made before any job is written, because the daemon's arguments carry its
    // path.
    void SetUp() override {
        LauncherFixture::SetUp();
        char pattern[] = "/tmp/phone-root-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        phoneRoot_ = pattern;
    }
    // The base fixture is torn down first, so the directory goes after the fixture whose daemon
    // was given it. A failed removal is ignored.
    void TearDown() override {
        LauncherFixture::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(phoneRoot_, ec);
    }

    // The ASSERT macros return from the enclosing function, which has to be void; a failure here
    // ends this helper and marks the test failed.
    void install(const char* program, std::string_view devicePath) {
        ASSERT_THAT(device_.installProgram(program, devicePath), platform::testkit::Succeeded());
    }
    void writeDefinition(const std::string& label, common::Dictionary keys) {
        ASSERT_THAT(device_.writeJob(label, std::move(keys)), platform::testkit::Succeeded());
    }

    // The echo job, not running, is started by a request from the phone and answers it.
    void expectAMessageStartsTheEchoJobAndIsAnswered() {
        // Declared outside the wait so that the connection made in the lambda lives on for the
        // rest of the exchange.
        std::unique_ptr<PhonePeer> phone;
        // The daemon is a separate process started just before this, so connecting is tried again
        // until it succeeds or the wait runs out.
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            auto connected = PhonePeer::connect(phoneRoot_, kChannel);
            if (connected) phone = std::move(*connected);
            return phone != nullptr;
        }));
        // Checked after the phone has connected: a connection alone must not start the job, or the
        // message would prove nothing.
        EXPECT_EQ(listedPid(kEchoLabel), 0);
        auto request = phone->sendProtobuf(common::Bytes{'o', 'n'}, 1);
        ASSERT_TRUE(request);
        // The predicate passes over messages of other types; the request went out as type 1 and
        // the answer is type 2.
        auto response = phone->awaitMessage([](const IncomingMessage& m) { return m.type == 2; });
        ASSERT_TRUE(response);
        EXPECT_EQ(response->data, (common::Bytes{'n', 'o'}));
        // The identifier returned by the send ties this answer to that request, not merely to some
        // message of the right type.
        EXPECT_EQ(response->context.incomingResponseIdentifier, *request);
        EXPECT_GT(listedPid(kEchoLabel), 0);
    }

    std::filesystem::path phoneRoot_;
};

TEST_F(LaunchOnMessageTest, AMessageOnADeclaredChannelStartsItsJobThroughTheLauncher) {
    install(WRIST_COMPANIOND, "/usr/libexec/wrist-companiond");
    install(COMPANION_TEST_JOB, "/usr/libexec/companion-test-job");
    // The daemon gets the same phone root that PhonePeer::connect uses, which is how the two meet.
    writeDefinition("com.tamsor.platform.companiond",
                    {{"ProgramArguments", common::Array{"/usr/libexec/wrist-companiond", "--phone-root", phoneRoot_.string()}},
                     {"MachServices", services({companion::protocol::kServiceName.data()})},
                     {"RunAtLoad", true}});
    // Here the job's service name is its own label, and there is no launch notification; the next
    // test changes both.
    writeDefinition(kEchoLabel, {{"ProgramArguments", common::Array{"/usr/libexec/companion-test-job", kChannel}},
                                 {"MachServices", services({kEchoLabel})},
                                 {std::string(companion::protocol::kJobChannelsKey), common::Array{kChannel}}});
    startLauncher();
    expectAMessageStartsTheEchoJobAndIsAnswered();
}

TEST_F(LaunchOnMessageTest, AJobNamingALaunchNotificationIsStartedByItsLaunchEventsWithTheMessageWaiting) {
    // This name goes into the job twice, under the launch notification key and in the matching
    // LaunchEvents entry. If the two differed, the notification posted would not be the one waited
    // for.
    constexpr const char* kNotification = "com.test.companion.echo.launch";
    install(WRIST_COMPANIOND, "/usr/libexec/wrist-companiond");
    install(COMPANION_TEST_JOB, "/usr/libexec/companion-test-job");
    writeDefinition("com.tamsor.platform.companiond",
                    {{"ProgramArguments", common::Array{"/usr/libexec/wrist-companiond", "--phone-root", phoneRoot_.string()}},
                     {"MachServices", services({companion::protocol::kServiceName.data()})},
                     {"RunAtLoad", true}});
    // Its one service name is not how it is reached: the notification is.
    writeDefinition(kEchoLabel,
                    {{"ProgramArguments", common::Array{"/usr/libexec/companion-test-job", kChannel}},
                     {"MachServices", services({"com.test.companion.echo.unrelated"})},
                     {std::string(companion::protocol::kJobChannelsKey), common::Array{kChannel}},
                     {std::string(companion::protocol::kJobLaunchNotificationKey), kNotification},
                     {"LaunchEvents", common::Dictionary{{"com.tamsor.notifyd.matching",
                                                          common::Dictionary{{kNotification, common::Dictionary{{"Notification", kNotification}}}}}}}});
    startLauncher();
    expectAMessageStartsTheEchoJobAndIsAnswered();
    // Started by its launch event: neither through its service name nor by the control tool.
    const std::string log = platform::testkit::readText(device_.launcherLog());
    // Takes the first start line for the label, so it tells how the job was first launched.
    const auto started = log.find(std::string("Started ") + kEchoLabel);
    ASSERT_NE(started, std::string::npos) << log;
    // Cuts out that one line, so words about other jobs cannot affect the checks below. If the log
    // ends without a newline, the count is larger than what is left and substr stops at the end.
    const std::string line = log.substr(started, log.find('\n', started) - started);
    EXPECT_EQ(line.find("on demand"), std::string::npos) << line;
    EXPECT_EQ(line.find("by the control tool"), std::string::npos) << line;
}

}  // namespace
}  // namespace peers::phone
