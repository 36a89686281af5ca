// zepd's push proxy as two devices meet it: a wrist and its paired phone, each a temporary
// device root with its own launcher and zepd, joined by the paired-device link's broker (run by
// the wrist). Only the phone reaches the test push server; the wrist's pushes and messages go
// through the phone's connection. Each device's helpers run with its root made the process's.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "daemons/zepd/protocol/TopicHash.h"
#include "daemons/zepd/test/ZepdServerTestSupport.h"
#include "daemons/zepd/test/TwoDeviceRoots.h"
#include "daemons/zepd/test/ZepdTestSupport.h"
#include "platform/companion/LinkConnection.h"
#include "platform/device/Device.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/LineProcess.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"
#include "tests/peers/phone/PhonePeer.h"
#include "tests/peers/push/PushTestServer.h"

namespace zepd {
namespace {

using common::Value;
using platform::testkit::LineProcess;
using platform::testkit::Succeeded;
using testing::kTestTopic;
using testing::readBytes;
using testing::readText;
using testing::useRoot;
using tests::push::PushTestServer;
using tests::push::ReceivedMessage;
using tests::push::WireMessage;

constexpr const char* kLabel = "com.tamsor.zepd";
constexpr const char* kClientProgram = "/usr/local/bin/zepd-test-client";
constexpr const char* kJobFile = "/System/Library/ZideveDaemons/com.tamsor.zepd.plist";
constexpr std::uint8_t kConnect = 7, kFilter = 9, kMessage = 10, kAck = 11, kAppToken = 17, kTracingAck = 27;
const common::Bytes kPhoneToken{0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x6b, 0x6c};
const common::Bytes kWristToken{0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x7b, 0x7c};

std::size_t countOf(const std::vector<ReceivedMessage>& received, std::uint8_t command) {
    return static_cast<std::size_t>(std::count_if(received.begin(), received.end(),
                                                  [&](const ReceivedMessage& r) { return r.message.command == command; }));
}

// A filter, acknowledgement or message of the server's log that carries `token`.
bool carriesToken(const WireMessage& m, const common::Bytes& token) {
    const std::uint8_t item = m.command == kMessage ? 2 : 1;
    for (const auto& value : m.all(item))
        if (value == token) return true;
    return false;
}

class ZepdProxyEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testkit::DeviceOptions wristOptions;
        wristOptions.components = {"zepd"};
        wristOptions.companion = true;
        wrist_ = std::make_unique<platform::testkit::Device>(std::move(wristOptions));
        linkPhoneSide_ = common::fs::platformStateDir() / "companion-phone";
        ASSERT_THAT(wrist_->installProgram(ZEPD_TEST_CLIENT, kClientProgram), Succeeded());
        // The wrist logs in with its own identity, through the phone.
        ASSERT_THAT(testing::provisionForTestServer(serverAuthority_.root(), deviceAuthority_), Succeeded());

        // The phone's zepd plays the paired phone of the wrist's link.
        phone_ = std::make_unique<platform::testkit::Device>();
        ASSERT_THAT(phone_->install("zepd"), Succeeded());
        ASSERT_THAT(phone_->install("zepd-phone"), Succeeded());
        ASSERT_THAT(phone_->installProgram(ZEPD_TEST_CLIENT, kClientProgram), Succeeded());
        ASSERT_THAT(testing::provisionForTestServer(serverAuthority_.root(), deviceAuthority_), Succeeded());
        auto job = common::plist::read(readBytes(phone_->host(kJobFile)));
        ASSERT_TRUE(job && job->isDictionary());
        common::Dictionary keys = *job->dictionary();
        keys["ProgramArguments"] = common::Array{Value("/usr/local/bin/zepd-phone"), Value(linkPhoneSide_.string())};
        ASSERT_THAT(platform::testkit::writePlistFile(phone_->host(kJobFile), Value(keys)), Succeeded());

        tests::push::PushTestServerOptions options;
        options.identity = serverAuthority_.issueServer();
        options.deviceRoot = deviceAuthority_.root();
        options.token = kPhoneToken;
        options.proxiedToken = kWristToken;
        auto server = PushTestServer::start(std::move(options));
        ASSERT_TRUE(server) << server.error().description();
        server_ = std::move(*server);
        ASSERT_THAT(testing::pointProductionAt(server_->port()), Succeeded());

        useRoot(*wrist_);
        ASSERT_THAT(wrist_->boot(), Succeeded());
        ASSERT_TRUE(platform::testkit::waitUntil(
            [&] { return std::filesystem::exists(platform::companion::phoneSideSocketPath(linkPhoneSide_)); }));
        useRoot(*phone_);
        ASSERT_THAT(phone_->boot(), Succeeded());
        auto& simulator = phone_->simulator();
        ASSERT_THAT(simulator.setProperties({{"InternalBuild", Value(true)}}), Succeeded());
        ASSERT_THAT(simulator.setInterface("en0", true, "127.0.0.1"), Succeeded());
        // The link's controls, from the phone's side.
        auto control = peers::phone::PhonePeer::connect(linkPhoneSide_, "com.example.link-control");
        ASSERT_TRUE(control) << control.error().description();
        link_ = std::move(*control);
    }

    void TearDown() override {
        clients_.clear();
        link_.reset();
        if (HasFailure()) {
            if (phone_) std::cerr << "phone zepd:\n" << readLog(*phone_) << "\n";
            if (wrist_) std::cerr << "wrist zepd:\n" << readLog(*wrist_) << "\n";
        }
        testing::shutdownDevices(phone_, wrist_);
        server_.reset();
    }

    static std::string readLog(platform::testkit::Device& device) {
        useRoot(device);
        return readText(device.jobLog(kLabel));
    }

    LineProcess& client(platform::testkit::Device& device, std::vector<std::string> arguments,
                        const common::Dictionary& entitlements = testing::clientEntitlements()) {
        useRoot(device);
        arguments.insert(arguments.begin(), {common::fs::hostPath(kClientProgram).string(), "--wait-go"});
        auto process = LineProcess::spawn(std::move(arguments), entitlements);
        EXPECT_NE(process, nullptr);
        clients_.push_back(std::move(process));
        EXPECT_EQ(clients_.back()->readLine(), "ready");
        return *clients_.back();
    }

    std::size_t logged(platform::testkit::Device& device, std::string_view line) {
        const std::string log = readLog(device);
        std::size_t n = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + line.size())) ++n;
        return n;
    }
    bool waitLogged(platform::testkit::Device& device, std::string_view line, std::size_t times = 1) {
        return platform::testkit::waitUntil([&] { return logged(device, line) >= times; });
    }

    // The phone's connection, once the server has the wrist's filter on it.
    int waitForWristFilter() {
        int connection = 0;
        EXPECT_TRUE(server_->waitFor([&](const auto& received) {
            for (const auto& r : received)
                if (r.message.command == kFilter && carriesToken(r.message, kWristToken)) {
                    connection = r.connection;
                    return true;
                }
            return false;
        }));
        return connection;
    }

    platform::testkit::TestCertificateAuthority serverAuthority_{"Push Test Root"};
    platform::testkit::TestCertificateAuthority deviceAuthority_{"Device Test Root", platform::security::KeyType::Rsa};
    std::unique_ptr<PushTestServer> server_;
    std::unique_ptr<platform::testkit::Device> wrist_;
    std::unique_ptr<platform::testkit::Device> phone_;
    std::filesystem::path linkPhoneSide_;
    std::unique_ptr<peers::phone::PhonePeer> link_;
    std::vector<std::unique_ptr<LineProcess>> clients_;
};

// The wrist's presence goes out on the phone's connection; the token the server gives it comes
// back to the wrist's client, and the wrist's topics reach the server as the filter of that token.
// A push for the wrist goes server -> phone -> wrist -> client, and its acknowledgement back; the
// client's message goes the other way and its result returns. When the link goes down, every
// message still waiting fails with "Proxy connection died" (5) and the phone disconnects the
// wrist's presence.
TEST_F(ZepdProxyEndToEndTest, PushesAndMessagesOfTheWristTravelThroughThePhone) {
    LineProcess& phoneApp = client(*phone_, {"--topics", kTestTopic});
    EXPECT_EQ(phoneApp.expect("token "), "token " + testing::hexOf(kPhoneToken));
    LineProcess& wristApp = client(*wrist_, {"--topics", kTestTopic, "--ack"});
    EXPECT_EQ(wristApp.expect("token "), "token " + testing::hexOf(kWristToken));
    const int connection = waitForWristFilter();
    ASSERT_NE(connection, 0);
    // One connection in all: the wrist never reached the server by itself, and the wrist's login
    // was checked like any other.
    EXPECT_EQ(server_->connections().size(), 1u);
    EXPECT_EQ(server_->refusedLogins(), 0u);
    EXPECT_EQ(server_->count(kConnect), 2u);

    const std::string body = R"({"aps":"through the phone"})";
    ASSERT_TRUE(server_->send(connection, PushTestServer::push(kWristToken, ZEPCopyHashForString(kTestTopic),
                                                               common::Bytes(body.begin(), body.end()), 77, 10)));
    const auto delivered = wristApp.expect("message ");
    ASSERT_TRUE(delivered);
    EXPECT_NE(delivered->find("through the phone"), std::string::npos) << *delivered;
    ASSERT_TRUE(server_->waitFor([&](const auto& received) {
        return std::any_of(received.begin(), received.end(),
                           [](const ReceivedMessage& r) { return r.message.command == kAck && carriesToken(r.message, kWristToken); });
    }));

    wristApp.send(std::string("send ") + kTestTopic + " 1");
    const std::string sent = wristApp.expect("sent ").value_or("sent ?");
    ASSERT_TRUE(server_->waitFor([&](const auto& received) {
        return std::any_of(received.begin(), received.end(),
                           [](const ReceivedMessage& r) { return r.message.command == kMessage && carriesToken(r.message, kWristToken); });
    }));
    WireMessage ack;
    ack.command = kAck;
    ack.add(8, 0, 1);
    ASSERT_TRUE(server_->send(connection, ack));
    EXPECT_EQ(wristApp.expect("result "), "result " + sent.substr(5) + " 0");

    // Unanswered, then the phone goes away.
    wristApp.send(std::string("send ") + kTestTopic + " 1");
    const std::string pending = wristApp.expect("sent ").value_or("sent ?");
    ASSERT_TRUE(server_->waitFor([&](const auto& received) { return countOf(received, kMessage) >= 2; }));
    ASSERT_TRUE(link_->setLinkUp(false));
    EXPECT_EQ(wristApp.expect("result "), "result " + pending.substr(5) + " 5");
    // The phone, seeing the wrist go, takes the wrist's presence back from the server.
    EXPECT_TRUE(server_->waitFor([&](const auto& received) {
        return std::any_of(received.begin(), received.end(), [](const ReceivedMessage& r) {
            return r.message.command == kConnect && r.message.number(2) == 2u && carriesToken(r.message, kWristToken);
        });
    }));
}

// The wrist switched to another phone: its zepd acknowledges the switch on the proxy's channel
// and asks for fresh presences; what comes from the phone active now is taken, so pushes still
// reach the wrist.
TEST_F(ZepdProxyEndToEndTest, ASwitchOfTheActivePhoneIsAcknowledgedAndTheNewPhonesTrafficTaken) {
    LineProcess& phoneApp = client(*phone_, {"--topics", kTestTopic});
    EXPECT_TRUE(phoneApp.expect("token "));
    LineProcess& wristApp = client(*wrist_, {"--topics", kTestTopic, "--ack"});
    EXPECT_TRUE(wristApp.expect("token "));
    const int connection = waitForWristFilter();
    ASSERT_NE(connection, 0);
    // Attached after the phone's zepd, which keeps receiving the channel's messages.
    auto proxyChannel = peers::phone::PhonePeer::connect(linkPhoneSide_, "com.tamsor.private.ferrit.pushproxy");
    ASSERT_TRUE(proxyChannel) << proxyChannel.error().description();
    auto switched = link_->switchActivePairedDevice("Second Phone");
    ASSERT_TRUE(switched) << switched.error().description();
    EXPECT_TRUE((*proxyChannel)->awaitSwitchAcknowledged(*switched));

    const std::string body = R"({"aps":"after the switch"})";
    ASSERT_TRUE(server_->send(connection, PushTestServer::push(kWristToken, ZEPCopyHashForString(kTestTopic),
                                                               common::Bytes(body.begin(), body.end()), 78, 10)));
    const auto delivered = wristApp.expect("message ");
    ASSERT_TRUE(delivered);
    EXPECT_NE(delivered->find("after the switch"), std::string::npos) << *delivered;
}


// The phone's connection drops while the wrist's presence it holds has grown older than 240 s:
// the reconnected phone does not send it but asks the wrist, through an expired-nonce message,
// for a fresh one, which the wrist sends after its first retry delay (2 s) and the server takes.
TEST_F(ZepdProxyEndToEndTest, AStaleWristPresenceIsRenewedThroughAnExpiredNonce) {
    LineProcess& phoneApp = client(*phone_, {"--topics", kTestTopic});
    EXPECT_TRUE(phoneApp.expect("token "));
    LineProcess& wristApp = client(*wrist_, {"--topics", kTestTopic});
    EXPECT_TRUE(wristApp.expect("token "));
    const int connection = waitForWristFilter();
    ASSERT_NE(connection, 0);
    ASSERT_EQ(server_->count(kConnect), 2u);

    useRoot(*phone_);
    ASSERT_THAT(phone_->simulator().advanceClocks(241), Succeeded());
    server_->drop(connection);
    // The phone's own presence on its new connection, and no relayed one yet.
    ASSERT_TRUE(server_->waitForConnections(2));
    useRoot(*wrist_);
    ASSERT_TRUE(wrist_->waitForLogLine(wrist_->jobLog(kLabel), "expiredNonceWithServerTime"));
    EXPECT_EQ(server_->count(kConnect), 3u);
    ASSERT_THAT(wrist_->simulator().advanceClocks(2), Succeeded());
    ASSERT_TRUE(server_->waitFor([&](const auto& received) {
        std::size_t filters = 0;
        for (const auto& r : received)
            if (r.connection != connection && r.message.command == kFilter && carriesToken(r.message, kWristToken)) ++filters;
        return filters >= 1 && countOf(received, kConnect) >= 4;
    }));
    EXPECT_EQ(server_->refusedLogins(), 0u);
}

// A per-app token of the wrist's client is asked of the server through the phone (12, with the
// wrist's token as the base) and its answer comes back the same way (13); the client's
// acknowledgement of a traced push becomes a tracing acknowledgement (15) that the phone writes
// with the wrist's token.
TEST_F(ZepdProxyEndToEndTest, PerAppTokensAndMessageTracingOfTheWristGoThroughThePhone) {
    LineProcess& phoneApp = client(*phone_, {"--topics", kTestTopic});
    EXPECT_TRUE(phoneApp.expect("token "));
    LineProcess& wristApp = client(*wrist_, {"--topics", kTestTopic, "--ack"});
    EXPECT_EQ(wristApp.expect("token "), "token " + testing::hexOf(kWristToken));
    const int connection = waitForWristFilter();
    ASSERT_NE(connection, 0);
    const common::Bytes hash = ZEPCopyHashForString(kTestTopic);

    wristApp.send(std::string("apptoken ") + kTestTopic + " com.example.app");
    common::Bytes perApp = kPhoneToken;  // the test server's per-app token: its token and the hash's first bytes
    perApp.insert(perApp.end(), hash.begin(), hash.begin() + 4);
    EXPECT_EQ(wristApp.expect("apptoken "), std::string("apptoken ") + kTestTopic + " com.example.app " + testing::hexOf(perApp));
    WireMessage request;
    for (const auto& r : server_->received())
        if (r.message.command == kAppToken) request = r.message;
    ASSERT_NE(request.item(2), nullptr);
    EXPECT_EQ(*request.item(2), hash);
    ASSERT_NE(request.item(1), nullptr);
    EXPECT_EQ(*request.item(1), kWristToken);

    const common::Bytes tracing(16, 0x5a);
    const std::string body = R"({"aps":"traced"})";
    WireMessage push = PushTestServer::push(kWristToken, hash, common::Bytes(body.begin(), body.end()), 79, 10);
    push.add(21, tracing);
    ASSERT_TRUE(server_->send(connection, push));
    EXPECT_TRUE(wristApp.expect("message "));
    ASSERT_TRUE(server_->waitFor([&](const auto& received) { return countOf(received, kTracingAck) >= 1; }));
    WireMessage ack;
    for (const auto& r : server_->received())
        if (r.message.command == kTracingAck) ack = r.message;
    ASSERT_NE(ack.item(1), nullptr);
    EXPECT_EQ(*ack.item(1), hash);
    ASSERT_NE(ack.item(2), nullptr);
    EXPECT_EQ(*ack.item(2), tracing);
    EXPECT_EQ(ack.number(3), 1u);  // the client's acknowledgement
    ASSERT_NE(ack.item(4), nullptr);
    EXPECT_EQ(*ack.item(4), kWristToken);
}

// The server refuses the wrist's relayed presences (2). While its clock disagrees with the
// device's, it gives its own time for the bad nonce: the phone deactivates the wrist's slave and
// tells the wrist, whose master retries after 2 s with a nonce of that time, which the server
// accepts. Without a time the phone only deactivates the slave.
TEST_F(ZepdProxyEndToEndTest, ARefusedWristPresenceIsRetriedWithTheServersTimeOnlyWhenTheServerGaveOne) {
    LineProcess& phoneApp = client(*phone_, {"--topics", kTestTopic});
    EXPECT_TRUE(phoneApp.expect("token "));
    constexpr std::uint64_t kServerTime = 1'700'000'000'123;
    server_->setBadNonceServerTime(kServerTime);
    LineProcess& wristApp = client(*wrist_, {"--topics", kTestTopic});
    ASSERT_TRUE(waitLogged(*phone_, "invalid presence seems to be due to an expired nonce. Telling slave"));
    ASSERT_TRUE(waitLogged(*wrist_, "expiredNonceWithServerTime"));
    useRoot(*wrist_);
    ASSERT_THAT(wrist_->simulator().advanceClocks(2), Succeeded());
    // Only a presence with the server's time is accepted: the retry.
    EXPECT_EQ(wristApp.expect("token "), "token " + testing::hexOf(kWristToken));
    std::size_t retried = 0;
    for (const auto& r : server_->received())
        if (r.message.command == kConnect && !r.message.item(6) && r.message.item(13) &&
            PushTestServer::nonceTime(*r.message.item(13)) == kServerTime)
            ++retried;
    EXPECT_EQ(retried, 1u);
    const std::size_t told = logged(*phone_, "invalid presence seems to be due to an expired nonce");
    EXPECT_EQ(logged(*phone_, "Deactivating slave after invalid presence attempt"), told);

    // Refused again, without a time, when the wrist announces itself as the phone comes back near.
    server_->setBadNonceServerTime(std::nullopt);
    server_->setConnectStatuses({2, 2, 2});
    ASSERT_TRUE(link_->setLinkUp(false));
    ASSERT_TRUE(link_->setLinkUp(true));
    ASSERT_TRUE(waitLogged(*phone_, "Deactivating slave after invalid presence attempt", told + 1));
    EXPECT_EQ(logged(*phone_, "invalid presence seems to be due to an expired nonce"), told);
}

// A message of the wrist's client for a topic the wrist's filter on the phone does not enable yet
// (its move from ignored to enabled waits for the wrist's 30 s timer) is refused by the phone with
// "Topic not enabled" (2); the wrist's client gets the code, and the wrist, hearing an invalid
// answer, announces its presence to the phone again.
TEST_F(ZepdProxyEndToEndTest, AMessageForATopicThePhoneDoesNotEnableIsRefusedAndTheWristAnnouncesItselfAgain) {
    LineProcess& phoneApp = client(*phone_, {"--topics", kTestTopic});
    EXPECT_TRUE(phoneApp.expect("token "));
    const std::string a = kTestTopic, b = "com.example.ignored-first", c = "com.example.third";
    common::Dictionary entitlements = testing::clientEntitlements();
    entitlements[std::string(platform::push::entitlements::kAllowedTopics)] = Value(common::Array{Value(a), Value(b), Value(c)});
    LineProcess& wristApp = client(*wrist_, {"--topics", a}, entitlements);
    EXPECT_TRUE(wristApp.expect("token "));
    ASSERT_NE(waitForWristFilter(), 0);
    // A new topic sends the filter at once, with the newly ignored one in it.
    wristApp.send("topics " + a + "," + c + " " + b + " -");
    const common::Bytes ignoredHash = ZEPCopyHashForString(b);
    ASSERT_TRUE(server_->waitFor([&](const auto& received) {
        for (const auto& r : received) {
            if (r.message.command != kFilter || !carriesToken(r.message, kWristToken)) continue;
            const auto ignored = r.message.all(3);
            if (std::find(ignored.begin(), ignored.end(), ignoredHash) != ignored.end()) return true;
        }
        return false;
    }));
    wristApp.send("topics " + a + "," + b + "," + c + " - -");
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        wristApp.send("debug");
        auto state = wristApp.expect("debug ");
        return state && state->find("enabledTopics={(" + b + ", " + c + ", " + a + ")}") != std::string::npos;
    }));
    const std::size_t presences = logged(*phone_, "incoming device presence");

    wristApp.send("send " + b + " 1");
    const std::string sent = wristApp.expect("sent ").value_or("sent ?");
    EXPECT_EQ(wristApp.expect("result "), "result " + sent.substr(5) + " 2");
    EXPECT_EQ(wristApp.expect("resulttext "), "resulttext " + sent.substr(5) + " 2 Received proxied push response");
    EXPECT_TRUE(waitLogged(*phone_, "because topic is not enabled '" + b + "'"));
    EXPECT_TRUE(waitLogged(*wrist_, "reverse push response was Invalid -- make sure the master device has asserted our presence."));
    EXPECT_TRUE(waitLogged(*phone_, "incoming device presence", presences + 1));
    EXPECT_EQ(countOf(server_->received(), kMessage), 0u);
}

}  // namespace
}  // namespace zepd
