// The courier's proxy slaves as the phone's zepd meets them: the test plays the paired wrist on
// the paired-device link (its proxy channel, with the messages a wrist's proxy master sends),
// the phone's zepd relays the wrist's presences on its own connection to the test push server,
// which may hold its answers to connect messages so that what waits for them can be seen.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/protocol/TopicHash.h"
#include "daemons/zepd/proxy/ZEPWYNProxyManager.h"
#include "daemons/zepd/proxy/ZEPWYNService.h"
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
#include "tests/peers/push/PushTestServer.h"

namespace zepd {
namespace {

using common::Dictionary;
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
constexpr std::uint8_t kConnect = 7, kAck = 11;
const common::Bytes kPhoneToken{0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x6b, 0x6c};
const common::Bytes kWristToken{0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x7b, 0x7c};

// A presence relayed for a paired device names no interface.
bool isRelayed(const WireMessage& m) { return m.command == kConnect && !m.item(6); }

std::vector<WireMessage> relayedPresences(const std::vector<ReceivedMessage>& received) {
    std::vector<WireMessage> out;
    for (const auto& r : received)
        if (isRelayed(r.message)) out.push_back(r.message);
    return out;
}

// The wrist's end of the proxy channel: what the phone sent it, kept on a queue of its own.
class WristChannel final : public ZEPWYNServiceDelegate {
public:
    explicit WristChannel(std::unique_ptr<ZEPWYNService> service) : service_(std::move(service)) {}
    ~WristChannel() override {
        queue_.sync([&] { (void)service_->setDelegate(nullptr, queue_); });
    }
    common::Result<void> attach() { return service_->setDelegate(this, queue_); }

    void send(const Dictionary& message) {
        auto bytes = common::plist::writeBinary(Value(message));
        ASSERT_TRUE(bytes);
        auto sent = service_->sendData(*bytes, service_->defaultPairedDevice(), 300, {});
        ASSERT_TRUE(sent) << sent.error().description();
    }

    // Waits for the `n`-th message (from 1) of a command from the phone.
    std::optional<Dictionary> await(ZEPProxyCommand command, std::size_t n = 1) const {
        std::optional<Dictionary> found;
        platform::testkit::waitUntil([&] {
            return queue_.syncValue([&] {
                std::size_t seen = 0;
                for (const auto& m : received_)
                    if (Value(m).int64At("c") == static_cast<std::int64_t>(command) && ++seen == n) {
                        found = m;
                        return true;
                    }
                return false;
            });
        });
        return found;
    }

    void serviceIncomingData(const common::Bytes& data, const std::string&) override {
        auto decoded = common::plist::read(data);
        if (decoded && decoded->dictionary()) received_.push_back(*decoded->dictionary());
    }
    void serviceDidSend(const std::string&, bool, const std::optional<common::Error>&) override {}
    void serviceDevicesChanged(const std::vector<ZEPWYNDevice>&) override {}
    void serviceNearbyDevicesChanged(const std::vector<ZEPWYNDevice>&) override {}
    void serviceDidSwitchActivePairedDevice(const std::optional<ZEPWYNDevice>&, common::OnceCallback<void()> acknowledge) override {
        std::move(acknowledge)();
    }

private:
    std::unique_ptr<ZEPWYNService> service_;
    platform::Queue queue_ = platform::Queue::serial("test.wrist-channel");
    std::vector<Dictionary> received_;
};

Dictionary presence(const std::string& guid, const common::Bytes& token) {
    const std::string hw = "T32tk";
    return {{"c", Value::int64(static_cast<std::int64_t>(ZEPProxyCommand::Presence))},
            {"pG", Value(guid)},
            {"e", Value(std::string(ZEPEnvironmentProduction))},
            {"t", Value(token)},
            {"hw", Value(hw)},
            {"ce", Value(common::Bytes{0x30, 0x01})},
            {"no", Value(common::Bytes(17, 0x00))},
            {"si", Value(common::Bytes{0x01, 0x01, 0x02})}};
}

class ZepdProxySlaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The wrist is only the link's broker: the test speaks for it.
        platform::testkit::DeviceOptions wristOptions;
        wristOptions.companion = true;
        wrist_ = std::make_unique<platform::testkit::Device>(std::move(wristOptions));
        linkPhoneSide_ = common::fs::platformStateDir() / "companion-phone";

        phone_ = std::make_unique<platform::testkit::Device>();
        ASSERT_THAT(phone_->install("zepd"), Succeeded());
        ASSERT_THAT(phone_->install("zepd-phone"), Succeeded());
        ASSERT_THAT(phone_->installProgram(ZEPD_TEST_CLIENT, kClientProgram), Succeeded());
        ASSERT_THAT(testing::provisionForTestServer(serverAuthority_.root(), deviceAuthority_), Succeeded());
        auto job = common::plist::read(readBytes(phone_->host(kJobFile)));
        ASSERT_TRUE(job && job->isDictionary());
        Dictionary keys = *job->dictionary();
        keys["ProgramArguments"] = common::Array{Value("/usr/local/bin/zepd-phone"), Value(linkPhoneSide_.string())};
        ASSERT_THAT(platform::testkit::writePlistFile(phone_->host(kJobFile), Value(keys)), Succeeded());

        // Logins are not checked: the wrist's login material is the test's.
        tests::push::PushTestServerOptions options;
        options.identity = serverAuthority_.issueServer();
        options.token = kPhoneToken;
        options.proxiedToken = kWristToken;
        options.givesMessageSizes = serverGivesSizes_;
        auto server = PushTestServer::start(std::move(options));
        ASSERT_TRUE(server) << server.error().description();
        server_ = std::move(*server);
        ASSERT_THAT(testing::pointProductionAt(server_->port()), Succeeded());

        useRoot(*wrist_);
        ASSERT_THAT(wrist_->boot(), Succeeded());
        ASSERT_TRUE(platform::testkit::waitUntil(
            [&] { return std::filesystem::exists(platform::companion::phoneSideSocketPath(linkPhoneSide_)); }));
        auto service = ZEPMakePairedDeviceService(std::string(kZEPPushProxyChannel));
        ASSERT_NE(service, nullptr);
        wristChannel_ = std::make_unique<WristChannel>(std::move(service));
        ASSERT_THAT(wristChannel_->attach(), Succeeded());

        useRoot(*phone_);
        ASSERT_THAT(phone_->boot(), Succeeded());
        auto& simulator = phone_->simulator();
        ASSERT_THAT(simulator.setProperties({{"InternalBuild", Value(true)}}), Succeeded());
        ASSERT_THAT(simulator.setInterface("en0", true, "127.0.0.1"), Succeeded());
    }

    void TearDown() override {
        app_.reset();
        if (HasFailure() && phone_) std::cerr << "phone zepd:\n" << readLog() << "\n";
        wristChannel_.reset();
        testing::shutdownDevices(phone_, wrist_);
        server_.reset();
    }

    std::string readLog() {
        useRoot(*phone_);
        return readText(phone_->jobLog(kLabel));
    }

    // The phone's own client, which starts its zepd and keeps its courier connected.
    void startPhoneApp() {
        useRoot(*phone_);
        std::vector<std::string> arguments{common::fs::hostPath(kClientProgram).string(), "--wait-go", "--topics", kTestTopic};
        app_ = LineProcess::spawn(std::move(arguments), testing::clientEntitlements());
        ASSERT_NE(app_, nullptr);
        EXPECT_EQ(app_->readLine(), "ready");
    }
    // The phone's connection once its own login was accepted.
    int connectPhone() {
        startPhoneApp();
        if (!app_) return 0;
        EXPECT_EQ(app_->expect("token "), "token " + testing::hexOf(kPhoneToken));
        return server_->openConnections().empty() ? 0 : server_->openConnections().front();
    }

    bool waitForRelayed(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return server_->waitFor([&](const auto& received) { return relayedPresences(received).size() >= count; }, timeout);
    }

    bool phoneLogged(std::string_view text) {
        useRoot(*phone_);
        return phone_->waitForLogLine(phone_->jobLog(kLabel), std::string(text));
    }

    platform::testkit::TestCertificateAuthority serverAuthority_{"Push Test Root"};
    platform::testkit::TestCertificateAuthority deviceAuthority_{"Device Test Root", platform::security::KeyType::Rsa};
    std::unique_ptr<PushTestServer> server_;
    bool serverGivesSizes_ = true;
    std::unique_ptr<platform::testkit::Device> wrist_;
    std::unique_ptr<platform::testkit::Device> phone_;
    std::filesystem::path linkPhoneSide_;
    std::unique_ptr<WristChannel> wristChannel_;
    std::unique_ptr<LineProcess> app_;
};

// Two paired devices' presences: the second is written only once the server answered the first,
// and each gets its token.
TEST_F(ZepdProxySlaveTest, TwoSlavePresencesWaitForEachOthersAnswer) {
    ASSERT_NE(connectPhone(), 0);
    server_->setHoldConnectAnswers(isRelayed);
    const common::Bytes second{0x81, 0x82, 0x83, 0x84};
    wristChannel_->send(presence("guid-one", kWristToken));
    wristChannel_->send(presence("guid-two", second));
    ASSERT_TRUE(waitForRelayed(1));
    EXPECT_FALSE(waitForRelayed(2, std::chrono::milliseconds(700))) << "the second presence did not wait";
    server_->releaseHeld();
    ASSERT_TRUE(waitForRelayed(2));
    server_->setHoldConnectAnswers(nullptr);
    server_->releaseHeld();
    const auto relayed = relayedPresences(server_->received());
    ASSERT_EQ(relayed.size(), 2u);
    ASSERT_NE(relayed[0].item(1), nullptr);
    ASSERT_NE(relayed[1].item(1), nullptr);
    EXPECT_EQ(*relayed[0].item(1), kWristToken);
    EXPECT_EQ(*relayed[1].item(1), second);
    EXPECT_TRUE(phoneLogged("outstandingSlave <ZEPProxySlave"));
    // Both paired devices are told they are connected.
    EXPECT_TRUE(wristChannel_->await(ZEPProxyCommand::IsConnected, 2));
}

// While the phone's own connection waits for the server's answer, a paired device's presence is
// held; it goes out once the phone's presence is accepted.
TEST_F(ZepdProxySlaveTest, ASlavePresenceWaitsWhileTheConnectionIsStillOpening) {
    server_->setHoldConnectAnswers([](const WireMessage& m) { return m.command == kConnect && m.item(6); });
    ASSERT_NO_FATAL_FAILURE(startPhoneApp());
    ASSERT_TRUE(server_->waitFor([&](const auto& received) {
        return std::any_of(received.begin(), received.end(), [](const ReceivedMessage& r) { return r.message.command == kConnect; });
    }));
    wristChannel_->send(presence("guid-one", kWristToken));
    EXPECT_TRUE(phoneLogged("made new slave"));
    EXPECT_FALSE(waitForRelayed(1, std::chrono::milliseconds(700))) << "a presence went out before the connection was up";
    EXPECT_TRUE(phoneLogged("canSendPresence? NO  connectedCount 0  openCount 1"));
    server_->setHoldConnectAnswers(nullptr);
    server_->releaseHeld();
    ASSERT_TRUE(waitForRelayed(1));
    ASSERT_NE(relayedPresences(server_->received())[0].item(1), nullptr);
    EXPECT_EQ(*relayedPresences(server_->received())[0].item(1), kWristToken);
}

// The paired device comes back under a new GUID with its old token: the old slave is
// invalidated and its presence taken back, then the new one connects.
TEST_F(ZepdProxySlaveTest, ADeviceBackUnderANewGuidReplacesItsOldSlave) {
    ASSERT_NE(connectPhone(), 0);
    wristChannel_->send(presence("guid-old", kWristToken));
    ASSERT_TRUE(waitForRelayed(1));
    ASSERT_TRUE(wristChannel_->await(ZEPProxyCommand::IsConnected));
    wristChannel_->send(presence("guid-new", kWristToken));
    ASSERT_TRUE(waitForRelayed(3));
    const auto relayed = relayedPresences(server_->received());
    // Connect (old), disconnect (old), connect (new): all for the same token.
    std::vector<std::uint64_t> states;
    for (const auto& m : relayed) {
        states.push_back(m.number(2).value_or(1));
        ASSERT_NE(m.item(1), nullptr);
        EXPECT_EQ(*m.item(1), kWristToken);
    }
    EXPECT_EQ(states, (std::vector<std::uint64_t>{1, 2, 1}));
    EXPECT_TRUE(phoneLogged("has been invalidated"));
}

class ZepdProxySlaveWithoutSizesTest : public ZepdProxySlaveTest {
protected:
    ZepdProxySlaveWithoutSizesTest() { serverGivesSizes_ = false; }
};

// A new slave is told the environment's sizes as they are, even while the server gave none (0).
TEST_F(ZepdProxySlaveWithoutSizesTest, ANewSlaveIsToldTheEnvironmentsSizesEvenWhenNoneIsKnown) {
    ASSERT_NE(connectPhone(), 0);
    wristChannel_->send(presence("guid-one", kWristToken));
    auto size = wristChannel_->await(ZEPProxyCommand::MessageSize, 1);
    auto large = wristChannel_->await(ZEPProxyCommand::MessageSize, 2);
    ASSERT_TRUE(size);
    ASSERT_TRUE(large);
    EXPECT_EQ(Value(*size).uint64At("mS"), 0u);
    EXPECT_EQ(Value(*size).find("lS"), nullptr);
    EXPECT_EQ(Value(*large).uint64At("lS"), 0u);
    EXPECT_EQ(Value(*large).find("mS"), nullptr);
    ASSERT_NE(Value(*large).stringAt("pG"), nullptr);
    EXPECT_EQ(*Value(*large).stringAt("pG"), "guid-one");
}

// A paired device's acknowledgement for a push that came on a connection since dropped is not
// sent on the new one; one for the current connection is.
TEST_F(ZepdProxySlaveTest, AStaleProxiedAcknowledgementIsDropped) {
    const int first = connectPhone();
    ASSERT_NE(first, 0);
    wristChannel_->send(presence("guid-one", kWristToken));
    ASSERT_TRUE(waitForRelayed(1));
    ASSERT_TRUE(wristChannel_->await(ZEPProxyCommand::IsConnected));
    const common::Bytes hash = ZEPCopyHashForString(kTestTopic);
    const std::string body = R"({"aps":"for the wrist"})";
    auto pushFor = [&](int connection, std::uint32_t id) {
        ASSERT_TRUE(server_->send(connection, PushTestServer::push(kWristToken, hash, common::Bytes(body.begin(), body.end()), id, 10)));
    };
    auto ackFor = [&](const Dictionary& forwarded) {
        const Value push(forwarded);
        const Value* message = push.find("p");
        ASSERT_NE(message, nullptr);
        const Value* id = message->find("ZEPProtocolMessageID");
        ASSERT_NE(id, nullptr);
        wristChannel_->send({{"c", Value::int64(static_cast<std::int64_t>(ZEPProxyCommand::PushAckResponse))},
                             {"pG", Value("guid-one")},
                             {"e", Value(std::string(ZEPEnvironmentProduction))},
                             {"r", Value::int64(0)},
                             {"mI", *id},
                             {"t", Value(kWristToken)},
                             {"i", *push.find("i")},
                             {"g", *push.find("g")}});
    };
    pushFor(first, 501);
    auto stale = wristChannel_->await(ZEPProxyCommand::ReceivedPush);
    ASSERT_TRUE(stale);
    // No ordinary acknowledgement for a push relayed to a paired device.
    EXPECT_EQ(server_->count(kAck), 0u);

    server_->drop(first);
    ASSERT_TRUE(waitForRelayed(2));
    ASSERT_TRUE(wristChannel_->await(ZEPProxyCommand::IsConnected, 3));
    ackFor(*stale);
    EXPECT_TRUE(phoneLogged("ignoring a proxied push ack response that is no longer relevant"));
    EXPECT_EQ(server_->count(kAck), 0u);

    const auto open = server_->openConnections();
    ASSERT_EQ(open.size(), 1u);
    pushFor(open.front(), 502);
    auto current = wristChannel_->await(ZEPProxyCommand::ReceivedPush, 2);
    ASSERT_TRUE(current);
    ackFor(*current);
    ASSERT_TRUE(server_->waitFor([&](const auto& received) {
        return std::any_of(received.begin(), received.end(),
                           [&](const ReceivedMessage& r) { return r.message.command == kAck && r.connection == open.front(); });
    }));
    EXPECT_EQ(server_->count(kAck), 1u);
}

}  // namespace
}  // namespace zepd
