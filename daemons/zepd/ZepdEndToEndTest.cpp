// zepd as its clients meet it: the real launcher in a temporary device root starts the daemon
// when a client of the push client library connects; the device token lies in the keychain,
// and pushes are injected through the fake-message path of internal builds.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/zepd/test/ZepdTestSupport.h"
#include "platform/device/Device.h"
#include "platform/push/PushMessages.h"
#include "platform/push/PushProtocol.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/LineProcess.h"
#include "platform/testkit/Matchers.h"

namespace zepd {
namespace {

using common::Dictionary;
using common::Value;
using platform::testkit::LineProcess;
using testing::clientEntitlements;
using testing::kTestTopic;
using testing::readText;
using testing::kToken;

constexpr const char* kLabel = "com.tamsor.zepd";
constexpr const char* kClientProgram = "/usr/local/bin/zepd-test-client";
constexpr const char* kClientLabel = "com.example.pushclient";
constexpr const char* kWakePort = "com.example.pushclient.wake";

std::size_t occurrences(const std::string& text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}


class ZepdEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testkit::DeviceOptions options;
        options.components = {"zepd"};
        device_ = std::make_unique<platform::testkit::Device>(std::move(options));
        ASSERT_THAT(device_->installProgram(ZEPD_TEST_CLIENT, kClientProgram), platform::testkit::Succeeded());
        ASSERT_THAT(testing::storeDeviceToken(kToken), platform::testkit::Succeeded());
    }
    // After the test's job files are written: the launcher reads them when it starts.
    void boot() {
        ASSERT_THAT(device_->boot(), platform::testkit::Succeeded());
        ASSERT_THAT(device_->simulator().setProperties({{"InternalBuild", Value(true)}}), platform::testkit::Succeeded());
    }
    void TearDown() override {
        clients_.clear();
        if (HasFailure())
        {
            std::cerr << "launcher:\n" << readText(device_->launcherLog()) << "\nzepd:\n" << readText(device_->jobLog(kLabel))
                      << "\n";
            for (const auto& label : clientJobs_) std::cerr << label << ":\n" << readText(device_->jobLog(label)) << "\n";
        }
        device_.reset();
    }

    LineProcess& client(std::vector<std::string> arguments, const Dictionary& entitlements = clientEntitlements()) {
        arguments.insert(arguments.begin(), {common::fs::hostPath(kClientProgram).string(), "--wait-go"});
        auto process = LineProcess::spawn(std::move(arguments), entitlements);
        EXPECT_NE(process, nullptr);
        clients_.push_back(std::move(process));
        EXPECT_EQ(clients_.back()->readLine(), "ready");
        return *clients_.back();
    }

    bool zepdRunning() { return device_->listedPid(kLabel) > 0; }

    // A client job woken through its port: it runs once, gets its token and is stopped again, so
    // the daemon keeps only its record.
    void bootWithAStoppedPersistentClient() {
        Dictionary job{
            {"ProgramArguments", Value(common::Array{Value(kClientProgram), Value("--port"), Value(kWakePort), Value("--topics"),
                                                     Value(kTestTopic), Value("--ack")})},
            {"MachServices", Value(platform::testkit::serviceNames({kWakePort}))},
            {"RunAtLoad", Value(true)},
            {"Entitlements", Value(clientEntitlements())},
        };
        ASSERT_THAT(device_->writeJob(kClientLabel, job), platform::testkit::Succeeded());
        clientJobs_.push_back(kClientLabel);
        ASSERT_NO_FATAL_FAILURE(boot());
        ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kClientLabel), "token " + testing::hexOf(kToken)));
        ASSERT_EQ(device_->zidevectl({"stop", kClientLabel}).status, 0);
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_->listedPid(kClientLabel) == 0; }));
    }

    std::unique_ptr<platform::testkit::Device> device_;
    std::vector<std::unique_ptr<LineProcess>> clients_;
    std::vector<std::string> clientJobs_;
};

TEST_F(ZepdEndToEndTest, AnEntitledClientGetsItsTokenAndThePushesOfItsTopic) {
    ASSERT_NO_FATAL_FAILURE(boot());
    LineProcess& listener = client({"--topics", kTestTopic});
    EXPECT_EQ(listener.expect("token "), "token " + testing::hexOf(kToken));

    LineProcess& sender = client({});
    sender.send(std::string("fake ") + kTestTopic + " 10 1");
    EXPECT_EQ(sender.expect("fake "), "fake 1");
    EXPECT_EQ(listener.expect("message "), std::string("message ") + kTestTopic + " - 0");

    // The sender listens to nothing, so it got no push; a low-priority one passes the gate.
    sender.send(std::string("fake ") + kTestTopic + " 1 1");
    EXPECT_EQ(sender.expect("fake "), "fake 1");
    EXPECT_EQ(listener.expect("message "), std::string("message ") + kTestTopic + " - 0");
}

TEST_F(ZepdEndToEndTest, RefusesClientsWithoutTheEntitlementAndTopicsTheyDoNotOwn) {
    ASSERT_NO_FATAL_FAILURE(boot());
    LineProcess& unentitled = client({"--topics", kTestTopic}, {});
    EXPECT_EQ(unentitled.expect("invalidated"), "invalidated");

    // Entitled, but not for this topic: the topic is dropped, so its pushes never reach it.
    LineProcess& other = client({"--topics", "com.example.not-mine"});
    EXPECT_TRUE(other.expect("token "));
    LineProcess& sender = client({});
    sender.send("fake com.example.not-mine 10 1");
    EXPECT_EQ(sender.expect("fake "), "fake 1");
    sender.send("debug");
    auto state = sender.expect("debug ");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->find("com.example.not-mine"), std::string::npos) << *state;
    EXPECT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "may not use the topic com.example.not-mine"));
}

// The daemon may end (idle exit or stop) with a client's setup read but unanswered: the
// client is not refused, it sets up again and the launch service starts the daemon again.
TEST_F(ZepdEndToEndTest, AClientWhoseSetupTheDaemonDroppedByEndingSetsUpAgain) {
    ASSERT_NO_FATAL_FAILURE(boot());
    for (const bool idleExit : {true, false}) {
        SCOPED_TRACE(idleExit ? "idle exit" : "stopped");
        const auto zepdLog = device_->jobLog(kLabel);
        {
            LineProcess& first = client({"--topics", kTestTopic});
            ASSERT_TRUE(first.expect("token "));
            first.send("quit");
        }
        const pid_t zepd = device_->listedPid(kLabel);
        ASSERT_GT(zepd, 0);
        if (idleExit) {
            // The idle timer armed, its deadline passed while the daemon stands still.
            ASSERT_TRUE(device_->waitForLogLine(zepdLog, "Removing connection server"));
            ASSERT_THAT(device_->simulator().advanceClocks(3), platform::testkit::Succeeded());
            ASSERT_TRUE(device_->waitForLogLine(zepdLog, "removed the courier of production, 0 left"));
        }
        ASSERT_EQ(::kill(zepd, SIGSTOP), 0);
        struct Resume {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } resume{zepd};
        LineProcess& second = client({"--topics", kTestTopic});
        // The daemon finds the setup and its end together when it runs on.
        if (idleExit) ASSERT_THAT(device_->simulator().advanceClocks(16), platform::testkit::Succeeded());
        else ASSERT_EQ(::kill(zepd, SIGTERM), 0);
        ASSERT_EQ(::kill(zepd, SIGCONT), 0);
        EXPECT_EQ(second.expect("token "), "token " + testing::hexOf(kToken));
        second.send("debug");
        EXPECT_TRUE(second.expect("debug "));
        second.send("quit");
    }
}

TEST_F(ZepdEndToEndTest, FakePushesNeedAnInternalBuild) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_THAT(device_->simulator().setProperties({{"InternalBuild", Value(false)}}), platform::testkit::Succeeded());
    LineProcess& listener = client({"--topics", kTestTopic});
    EXPECT_TRUE(listener.expect("token "));
    listener.send(std::string("fake ") + kTestTopic + " 10 1");
    // No reply: the request is refused and the client's question fails.
    EXPECT_EQ(listener.expect("fake "), "fake 0");
    EXPECT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "ZEPXPCSendFakeMessageEvent not allowed on non-internal build"));
}

TEST_F(ZepdEndToEndTest, ExitsFifteenSecondsAfterItsLastClientAndStartsAgainOnTheNextRequest) {
    ASSERT_NO_FATAL_FAILURE(boot());
    {
        LineProcess& first = client({"--topics", kTestTopic});
        EXPECT_EQ(first.expect("token "), "token " + testing::hexOf(kToken));
        ASSERT_TRUE(zepdRunning());
        first.send("quit");
    }
    // The courier goes 2 s after its last client; the daemon 15 s after its last courier.
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "Removing connection server"));
    ASSERT_THAT(device_->simulator().advanceClocks(3), platform::testkit::Succeeded());
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "removed the courier of production, 0 left"));
    ASSERT_THAT(device_->simulator().advanceClocks(16), platform::testkit::Succeeded());
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "Terminating due to inactivity"));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !zepdRunning(); }));

    LineProcess& second = client({"--topics", kTestTopic});
    EXPECT_EQ(second.expect("token "), "token " + testing::hexOf(kToken));
    EXPECT_TRUE(zepdRunning());
}

TEST_F(ZepdEndToEndTest, APersistentClientIsWokenThroughItsPortForAPushAndKeptAcrossRestarts) {
    // The client goes away; its record stays, and the daemon restarting keeps it.
    ASSERT_NO_FATAL_FAILURE(bootWithAStoppedPersistentClient());
    const auto clientLog = device_->jobLog(kClientLabel);
    ASSERT_EQ(device_->zidevectl({"stop", kLabel}).status, 0);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !zepdRunning(); }));

    LineProcess& sender = client({});
    sender.send("debug");
    auto state = sender.expect("debug ");
    ASSERT_TRUE(state);
    EXPECT_NE(state->find(std::string("connectionPortName=") + kWakePort), std::string::npos) << *state;

    sender.send(std::string("fake ") + kTestTopic + " 10 1");
    EXPECT_EQ(sender.expect("fake "), "fake 1");
    EXPECT_TRUE(device_->waitForLogLine(clientLog, std::string("message ") + kTestTopic + " - 0"));
}

// A persistent client that comes back keeps the topics of its record until it sets its own:
// woken again as a program that names no topics, it still gets the pushes that come after its
// setup, not only those that waited for it.
TEST_F(ZepdEndToEndTest, AWokenPersistentClientKeepsItsTopicsUntilItSetsItsOwn) {
    ASSERT_NO_FATAL_FAILURE(bootWithAStoppedPersistentClient());
    const auto clientLog = device_->jobLog(kClientLabel);
    ASSERT_EQ(device_->zidevectl({"unload", kClientLabel}).status, 0);
    Dictionary job{
        {"ProgramArguments", Value(common::Array{Value(kClientProgram), Value("--port"), Value(kWakePort), Value("--ack")})},
        {"MachServices", Value(platform::testkit::serviceNames({kWakePort}))},
        {"Entitlements", Value(clientEntitlements())},
    };
    ASSERT_THAT(device_->writeJob(kClientLabel, job), platform::testkit::Succeeded());
    ASSERT_EQ(device_->zidevectl({"load", std::string(platform::testkit::kZideveDaemons) + "/" + kClientLabel + ".plist"}).status, 0);

    LineProcess& sender = client({});
    sender.send(std::string("fake ") + kTestTopic + " 10 1");
    EXPECT_EQ(sender.expect("fake "), "fake 1");
    ASSERT_TRUE(device_->waitForLogLine(clientLog, std::string("message ") + kTestTopic + " - 0"));
    sender.send(std::string("fake ") + kTestTopic + " 10 2");
    EXPECT_EQ(sender.expect("fake "), "fake 2");
    EXPECT_TRUE(device_->waitForLogLine(clientLog, std::string("message ") + kTestTopic + " - 1"));
}

// Its flags too: woken as a program that sets none, the client keeps the app-launch statistics
// flag it set in its earlier run.
TEST_F(ZepdEndToEndTest, AWokenPersistentClientKeepsTheFlagsItSetBefore) {
    auto job = [](bool usesAppLaunchStats) {
        common::Array arguments{Value(kClientProgram), Value("--port"), Value(kWakePort), Value("--topics"), Value(kTestTopic)};
        if (usesAppLaunchStats) arguments.push_back(Value("--uses-als"));
        return Dictionary{{"ProgramArguments", Value(std::move(arguments))},
                          {"MachServices", Value(platform::testkit::serviceNames({kWakePort}))},
                          {"RunAtLoad", Value(usesAppLaunchStats)},
                          {"Entitlements", Value(clientEntitlements())}};
    };
    ASSERT_THAT(device_->writeJob(kClientLabel, job(true)), platform::testkit::Succeeded());
    clientJobs_.push_back(kClientLabel);
    ASSERT_NO_FATAL_FAILURE(boot());
    const auto clientLog = device_->jobLog(kClientLabel);
    ASSERT_TRUE(device_->waitForLogLine(clientLog, "token " + testing::hexOf(kToken)));
    LineProcess& sender = client({});
    const std::string uses = std::string("connectionPortName=") + kWakePort + ", criticalReliability=no, usesAppLaunchStats=yes";
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        sender.send("debug");
        auto state = sender.expect("debug ");
        return state && state->find(uses) != std::string::npos;
    }));
    ASSERT_EQ(device_->zidevectl({"unload", kClientLabel}).status, 0);
    ASSERT_THAT(device_->writeJob(kClientLabel, job(false)), platform::testkit::Succeeded());
    ASSERT_EQ(device_->zidevectl({"load", std::string(platform::testkit::kZideveDaemons) + "/" + kClientLabel + ".plist"}).status, 0);

    sender.send(std::string("fake ") + kTestTopic + " 10 1");
    EXPECT_EQ(sender.expect("fake "), "fake 1");
    ASSERT_TRUE(device_->waitForLogLine(clientLog, std::string("message ") + kTestTopic + " - 0"));
    sender.send("debug");
    auto state = sender.expect("debug ");
    ASSERT_TRUE(state);
    EXPECT_NE(state->find(uses), std::string::npos) << *state;
}

// A woken client that cannot start yet gets at most 101 waiting pushes; the rest are dropped.
TEST_F(ZepdEndToEndTest, AWokenClientThatCannotStartYetKeepsAtMostOneHundredAndOneWaitingPushes) {
    ASSERT_NO_FATAL_FAILURE(bootWithAStoppedPersistentClient());
    const auto clientLog = device_->jobLog(kClientLabel);
    LineProcess& sender = client({});
    sender.send("debug");
    ASSERT_TRUE(sender.expect("debug "));

    // With the launcher stopped the woken client cannot start: every push waits for it.
    const pid_t launcher = device_->launcherPid();
    ASSERT_GT(launcher, 0);
    ASSERT_EQ(::kill(launcher, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{launcher};
    sender.send(std::string("fake ") + kTestTopic + " 10 105");
    EXPECT_EQ(sender.expect("fake "), "fake 105");
    const auto zepdLog = device_->jobLog(kLabel);
    ASSERT_TRUE(device_->waitForLogLine(zepdLog, "_queue has too many operations 101! Droping block."));
    ASSERT_EQ(::kill(launcher, SIGCONT), 0);

    // Delivered in order once it runs: the first 101, the last of them numbered 100.
    ASSERT_TRUE(device_->waitForLogLine(clientLog, std::string("message ") + kTestTopic + " - 100"));
    sender.send("debug");
    ASSERT_TRUE(sender.expect("debug "));
    auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
        return n;
    };
    EXPECT_EQ(count(readText(clientLog), "message " + std::string(kTestTopic) + " "), 101u);
    // The four pushes beyond it, and any status message that came while it was full.
    EXPECT_GE(count(readText(zepdLog), "_queue has too many operations 101! Droping block."), 4u);
}

// A daemon-wide request sent without expecting a reply does nothing (13 asks no courier to
// connect); the debug state (5) is answered to any process, set up or not, entitled or not.
TEST_F(ZepdEndToEndTest, RequestsThatNeedAReplyDoNothingWithoutOneAndTheDebugStateNeedsNoServer) {
    ASSERT_NO_FATAL_FAILURE(boot());
    LineProcess& app = client({"--topics", kTestTopic});
    EXPECT_TRUE(app.expect("token "));
    const auto log = device_->jobLog(kLabel);
    app.send("raw 13 noreply");
    EXPECT_EQ(app.expect("raw "), "raw sent");
    // Answered after the 13 before it was handled: one connection, in order.
    app.send("raw 5 reply");
    auto debug = app.expect("raw ");
    ASSERT_TRUE(debug);
    EXPECT_NE(debug->find("connectionsDebuggingState"), std::string::npos) << *debug;
    EXPECT_EQ(readText(log).find("Requesting courier connections"), std::string::npos);
    app.send("raw 13 reply");
    EXPECT_TRUE(app.expect("raw reply "));
    EXPECT_TRUE(device_->waitForLogLine(log, "Requesting courier connections"));

    LineProcess& stranger = client({}, {});
    stranger.send("raw 5 reply");
    auto answered = stranger.expect("raw ");
    ASSERT_TRUE(answered);
    EXPECT_NE(answered->find("connectionsDebuggingState"), std::string::npos) << *answered;
}

// "*" is a topic only for a peer whose allowed topics list it; such a peer may then use any topic.
TEST_F(ZepdEndToEndTest, TheWildcardTopicNeedsItsEntitlementAndThenAllowsEveryTopic) {
    ASSERT_NO_FATAL_FAILURE(boot());
    LineProcess& plain = client({"--topics", "*"});
    EXPECT_TRUE(plain.expect("token "));
    EXPECT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "may not use the topic *"));

    Dictionary wildcard = clientEntitlements();
    wildcard[std::string(platform::push::entitlements::kAllowedTopics)] =
        Value(common::Array{Value(std::string(platform::push::kWildcardTopic))});
    LineProcess& any = client({"--topics", "com.example.anyones"}, wildcard);
    EXPECT_TRUE(any.expect("token "));
    LineProcess& sender = client({});
    sender.send("fake com.example.anyones 10 1");
    EXPECT_EQ(sender.expect("fake "), "fake 1");
    EXPECT_EQ(any.expect("message "), "message com.example.anyones - 0");
}

// A topic under the caller's own bundle identifier needs no listing; the bundle speaks only for
// its own executable.
TEST_F(ZepdEndToEndTest, ATopicUnderTheCallersOwnBundleIdentifierIsAllowedUnlisted) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const std::string app = "/Applications/TopicSample.app";
    const std::string program = app + "/zepd-test-client";
    ASSERT_THAT(device_->installProgram(ZEPD_TEST_CLIENT, program), platform::testkit::Succeeded());
    const Dictionary info{{"CFBundleIdentifier", "com.example.topicsample"}, {"CFBundleExecutable", "zepd-test-client"}};
    ASSERT_TRUE(common::fs::writeFileAtomically(common::fs::hostPath(app + "/Info.plist"), *common::plist::writeXml(Value(info)), 0644));

    auto own = LineProcess::spawn({common::fs::hostPath(program).string(), "--wait-go", "--topics", "com.example.topicsample.news"},
                                  clientEntitlements());
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(own->readLine(), "ready");
    EXPECT_TRUE(own->expect("token "));
    LineProcess& sender = client({});
    sender.send("fake com.example.topicsample.news 10 1");
    EXPECT_EQ(sender.expect("fake "), "fake 1");
    EXPECT_EQ(own->expect("message "), "message com.example.topicsample.news - 0");

    // The same topic from outside the bundle is not its own.
    client({"--topics", "com.example.topicsample.other"});
    EXPECT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "may not use the topic com.example.topicsample.other"));
}

// A port name must be the caller's own (a service of its launched job, or its bundle's
// identifier): another is refused, and nothing is kept for it.
TEST_F(ZepdEndToEndTest, APortNameOtherThanTheCallersOwnIsRefused) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const auto log = device_->jobLog(kLabel);
    for (const char* option : {"--port", "--bundle-port"}) {
        SCOPED_TRACE(option);
        const std::string name = std::string("com.example.someone-else") + option;
        client({option, name, "--topics", kTestTopic});
        EXPECT_TRUE(device_->waitForLogLine(log, "may not register the port name " + name));
    }
    LineProcess& sender = client({});
    sender.send("debug");
    auto state = sender.expect("debug ");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->find("com.example.someone-else"), std::string::npos) << *state;
}

// A sender that waits is always answered: requests the daemon ignores (19 to 24 from an entitled
// peer, which need no server; any other unserved type from a set-up one) with an error, and one
// carried out that has no reply keys with an empty reply. The peer is kept either way.
TEST_F(ZepdEndToEndTest, EveryRequestWhoseSenderWaitsIsAnswered) {
    ASSERT_NO_FATAL_FAILURE(boot());
    LineProcess& app = client({});
    auto answer = [&](const std::string& request) {
        app.send("raw " + request);
        return app.expect("raw ").value_or("(no answer)");
    };
    for (const char* type : {"19", "20", "21", "22", "24"}) {
        SCOPED_TRACE(type);
        const std::string got = answer(std::string(type) + " reply");
        EXPECT_TRUE(got.starts_with("raw reply ")) << got;
        EXPECT_NE(got.find("request type " + std::string(type) + " is not served"), std::string::npos) << got;
        EXPECT_NE(got.find("45"), std::string::npos) << got;
    }
    ASSERT_TRUE(answer(R"(0 reply {"environmentName":"production","processName":"raw"})").starts_with("raw reply "));
    for (const char* type : {"23", "30", "37"}) {
        SCOPED_TRACE(type);
        const std::string got = answer(std::string(type) + " reply");
        EXPECT_NE(got.find("request type " + std::string(type) + " is not served"), std::string::npos) << got;
    }
    const std::string cancelled = answer(R"(11 reply {"messageID":1})");
    EXPECT_TRUE(cancelled.starts_with("raw reply ")) << cancelled;
    EXPECT_EQ(cancelled.find("errorCode"), std::string::npos) << cancelled;
    // Without waiting, nothing comes back, and the same peer is still served.
    EXPECT_EQ(answer("19 noreply"), "raw sent");
    EXPECT_TRUE(answer("5 reply").starts_with("raw reply "));
}

// A client process that ends, by quitting or killed, is seen as its connection becoming
// invalid: the line names its process, and its server is closed and removed from the courier.
TEST_F(ZepdEndToEndTest, AClientThatEndsIsSeenAsItsConnectionBecomingInvalid) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const auto log = device_->jobLog(kLabel);
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "quit");
        LineProcess& app = client({"--topics", kTestTopic});
        EXPECT_TRUE(app.expect("token "));
        const pid_t pid = app.pid();
        const std::size_t removed = occurrences(readText(log), "Removing connection server");
        if (killed) {
            ASSERT_EQ(::kill(pid, SIGKILL), 0);
        } else {
            app.send("quit");
        }
        EXPECT_TRUE(device_->waitForLogLine(log, "peer(" + std::to_string(pid) + ") received XPC_ERROR_CONNECTION_INVALID"));
        EXPECT_TRUE(platform::testkit::waitUntil([&] { return occurrences(readText(log), "Removing connection server") > removed; }));
    }
}

// Each client connection that closes schedules its own idle check 2 s later: two clients leaving
// together give two checks, and while a third is connected neither ends the courier; once the
// last one leaves, its check does.
TEST_F(ZepdEndToEndTest, EachClosedClientConnectionSchedulesItsOwnIdleCheck) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const auto log = device_->jobLog(kLabel);
    LineProcess& stays = client({"--topics", kTestTopic});
    ASSERT_TRUE(stays.expect("token "));
    for (int n = 0; n < 2; ++n) {
        LineProcess& leaves = client({"--topics", kTestTopic});
        ASSERT_TRUE(leaves.expect("token "));
        leaves.send("quit");
    }
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return occurrences(readText(log), "Removing connection server") >= 2; }));
    ASSERT_THAT(device_->simulator().advanceClocks(3), platform::testkit::Succeeded());
    const std::string kept = "_performIdleCheck activeSlaves 0  connections 1";
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return occurrences(readText(log), kept) >= 2; }));
    EXPECT_EQ(occurrences(readText(log), kept), 2u);
    EXPECT_EQ(occurrences(readText(log), "removed the courier of production"), 0u);

    stays.send("quit");
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return occurrences(readText(log), "Removing connection server") >= 3; }));
    ASSERT_THAT(device_->simulator().advanceClocks(3), platform::testkit::Succeeded());
    EXPECT_TRUE(device_->waitForLogLine(log, "removed the courier of production, 0 left"));
}

// A client's fields of the wrong type are refused without harm: a topic list that is not a list,
// a list holding a non-string, a flag that is not a bool, a message that is not a dictionary, a
// checkpoint archive of another class, per-app token and acknowledgement keys of other types.
// Each is logged or read as absent; the peer stays set up and the daemon serves on.
TEST_F(ZepdEndToEndTest, ClientFieldsOfTheWrongTypeAreRefusedWithoutHarm) {
    ASSERT_NO_FATAL_FAILURE(boot());
    LineProcess& app = client({});
    const auto log = device_->jobLog(kLabel);
    platform::push::IncomingMessageCheckpointTrace otherTrace;
    otherTrace.start("ZEPSendToClient");
    auto archived = platform::push::archiveCheckpointTrace(otherTrace);
    ASSERT_TRUE(archived);
    const std::string topic = kTestTopic;
    struct Case {
        std::string request;
        const char* reply;  // a text the reply holds, or none when no reply is asked for
        std::string logged;
    } cases[] = {
        {R"(0 reply {"environmentName":"production","processName":"raw","enabledTopics":")" + topic +
             R"(","ignoredTopics":[")" + topic + R"(",7],"enableCriticalReliability":"yes"})",
         "enableCriticalReliability", "sent enabledTopics that is not a list"},
        {R"(1 reply {"opportunisticTopics":[[")" + topic + R"("]]})", "opportunisticTopics",
         "sent opportunisticTopics holding a value that is not a topic"},
        {R"(2 reply {"enableCriticalReliability":1})", "enableCriticalReliability", "Looking up connection on peer"},
        {R"(6 reply {"message":"not a dictionary"})", "success", "ZEPXPCSendOutgoingMessageEvent requestMessage"},
        {R"(6 reply {"message":{"topic":")" + topic + R"("},"checkpoint":"hex:)" + testing::hexOf(*archived) + R"("})",
         "success", "Cannot read the checkpoint of message"},
        {R"(14 noreply {"topic":5,"identifier":"app"})", nullptr, "ZEPXPCRequestAppTokenEvent requestMessage"},
        {R"(15 noreply {"topic":")" + topic + R"(","identifier":["app"]})", nullptr, "ZEPXPCInvalidateAppTokenEvent requestMessage"},
        {R"(16 noreply {"guid":5,"topic":{"a":1},"tracingUUID":"not data"})", nullptr, "Looking up connection on peer"},
        {R"(11 noreply {"messageID":"one"})", nullptr, "Looking up connection on peer"},
    };
    const pid_t zepd = [&] {
        app.send("raw 5 reply");
        EXPECT_TRUE(app.expect("raw reply "));
        return device_->listedPid(kLabel);
    }();
    ASSERT_GT(zepd, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        app.send("raw " + c.request);
        auto answer = app.expect("raw ");
        ASSERT_TRUE(answer);
        if (c.reply) {
            EXPECT_TRUE(answer->starts_with("raw reply ")) << *answer;
            EXPECT_NE(answer->find(c.reply), std::string::npos) << *answer;
        } else {
            EXPECT_EQ(*answer, "raw sent");
        }
        EXPECT_TRUE(device_->waitForLogLine(log, c.logged));
    }
    // The refused values changed nothing: no topic, no critical reliability; the peer is still set
    // up, so a well-formed list is taken, and the same daemon answers.
    app.send("debug");
    auto before = app.expect("debug ");
    ASSERT_TRUE(before);
    EXPECT_NE(before->find("process=raw"), std::string::npos) << *before;
    EXPECT_EQ(before->find("criticalReliability=yes"), std::string::npos) << *before;
    EXPECT_EQ(before->find(topic), std::string::npos) << *before;
    app.send(R"(raw 1 reply {"enabledTopics":[")" + topic + R"("]})");
    auto taken = app.expect("raw ");
    ASSERT_TRUE(taken);
    EXPECT_NE(taken->find(topic), std::string::npos) << *taken;
    EXPECT_EQ(device_->listedPid(kLabel), zepd);
}

}  // namespace
}  // namespace zepd
