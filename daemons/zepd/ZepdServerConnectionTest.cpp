// zepd against the test push server, as a device meets its push service: the real launcher in a
// temporary device root, a client of the push client library, the device identity provisioned
// in the keychain, the network's two interfaces on two loopback addresses, and the server
// reached through an internal build's debug host. Timers move with the device's clocks.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/zepd/config/DomainPreferences.h"
#include "daemons/zepd/connection/ZEPTCPStream.h"
#include "daemons/zepd/courier/ZEPClientIdentity.h"
#include "daemons/zepd/courier/ZEPCourier.h"
#include "daemons/zepd/courier/ZEPTokenStore.h"
#include "daemons/zepd/daemon/ZEPDaemon.h"
#include "daemons/zepd/protocol/TopicHash.h"
#include "daemons/zepd/store/ZEPMessageStore.h"
#include "daemons/zepd/test/ZepdServerTestSupport.h"
#include "daemons/zepd/test/ZepdTestSupport.h"
#include "platform/connectiontimers/ConnectionManager.h"
#include "platform/device/Device.h"
#include "platform/launchstats/LaunchStats.h"
#include "platform/notify/Notify.h"
#include "platform/push/PushProtocol.h"
#include "platform/security/Keychain.h"
#include "platform/sqlite/Database.h"
#include "platform/network/PersistentInterface.h"
#include "platform/telemetry/TelemetryReader.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/LineProcess.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"
#include "platform/telephony/TelephonyClient.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"
#include "tests/peers/proxy/ProxyTestServer.h"
#include "tests/peers/push/PushTestServer.h"

namespace zepd {
namespace {

using common::Dictionary;
using common::Value;
using platform::testkit::LineProcess;
using testing::clientEntitlements;
using testing::kTestTopic;
using testing::readText;
using tests::push::PushTestServer;
using tests::push::ReceivedMessage;
using tests::push::WireMessage;

constexpr const char* kLabel = "com.tamsor.zepd";
constexpr const char* kClientProgram = "/usr/local/bin/zepd-test-client";
constexpr std::uint8_t kConnect = 7, kFilter = 9, kMessage = 10, kAck = 11, kKeepAlive = 12, kFlush = 15, kAppToken = 17,
                         kKeepAliveAck = 22;
const common::Bytes kServerToken{0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x5b, 0x5c};

std::size_t countOf(const std::vector<ReceivedMessage>& received, std::uint8_t command) {
    return static_cast<std::size_t>(std::count_if(received.begin(), received.end(),
                                                  [&](const ReceivedMessage& r) { return r.message.command == command; }));
}

class ZepdServerConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testkit::DeviceOptions options;
        options.components = {"zepd"};
        device_ = std::make_unique<platform::testkit::Device>(std::move(options));
        ASSERT_THAT(device_->installProgram(ZEPD_TEST_CLIENT, kClientProgram), platform::testkit::Succeeded());
        ASSERT_THAT(testing::provisionForTestServer(serverAuthority_.root(), deviceAuthority_), platform::testkit::Succeeded());
    }

    void startServer(tests::push::PushTestServerOptions overrides = {}) {
        if (!overrides.identity) overrides.identity = serverAuthority_.issueServer();
        overrides.deviceRoot = deviceAuthority_.root();
        overrides.token = kServerToken;
        auto server = PushTestServer::start(std::move(overrides));
        ASSERT_TRUE(server) << server.error().description();
        server_ = std::move(*server);
        ASSERT_THAT(testing::pointProductionAt(server_->port()), platform::testkit::Succeeded());
    }

    void boot(bool cellularUp = false) {
        ASSERT_THAT(device_->boot(), platform::testkit::Succeeded());
        auto& simulator = device_->simulator();
        ASSERT_THAT(simulator.setProperties({{"InternalBuild", Value(true)}}), platform::testkit::Succeeded());
        ASSERT_THAT(simulator.setInterface("en0", true, "127.0.0.1"), platform::testkit::Succeeded());
        ASSERT_THAT(simulator.setInterface("pdp_ip0", cellularUp, "127.0.0.2"), platform::testkit::Succeeded());
    }

    void TearDown() override {
        clients_.clear();
        if (HasFailure()) std::cerr << "zepd:\n" << readText(device_->jobLog(kLabel)) << "\n";
        device_.reset();
        proxy_.reset();
        server_.reset();
    }

    LineProcess& client(std::vector<std::string> arguments, const Dictionary& entitlements = clientEntitlements()) {
        arguments.insert(arguments.begin(), {common::fs::hostPath(kClientProgram).string(), "--wait-go"});
        auto process = LineProcess::spawn(std::move(arguments), entitlements);
        EXPECT_NE(process, nullptr);
        clients_.push_back(std::move(process));
        EXPECT_EQ(clients_.back()->readLine(), "ready");
        return *clients_.back();
    }

    // Connected, logged in and filtered: the connection the server got the filter on.
    int waitForFilter(std::size_t filters = 1) {
        EXPECT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kFilter) >= filters; }));
        for (const auto& r : server_->received())
            if (r.message.command == kFilter) return r.connection;
        return 0;
    }

    WireMessage lastOf(std::uint8_t command) {
        WireMessage last;
        for (const auto& r : server_->received())
            if (r.message.command == command) last = r.message;
        return last;
    }

    // Runs `sql` on the SQLite file at `devicePath`, as the daemon's own code would not.
    static common::Result<void> runScript(const std::string& devicePath, const std::string& sql) {
        platform::Queue queue = platform::Queue::serial("test.sql");
        return queue.syncValue([&]() -> common::Result<void> {
            platform::sqlite::DatabaseOptions options;
            options.queue = queue;
            platform::sqlite::Database db(devicePath, options);
            return db.executeScript(sql);
        });
    }

    void advance(double seconds) { ASSERT_THAT(device_->simulator().advanceClocks(seconds), platform::testkit::Succeeded()); }

    platform::testkit::TestCertificateAuthority serverAuthority_{"Push Test Root"};
    platform::testkit::TestCertificateAuthority deviceAuthority_{"Device Test Root", platform::security::KeyType::Rsa};
    std::unique_ptr<platform::testkit::Device> device_;
    std::unique_ptr<PushTestServer> server_;
    std::unique_ptr<tests::proxy::ProxyTestServer> proxy_;  // outlives the device, as the server does
    std::vector<std::unique_ptr<LineProcess>> clients_;
};

TEST_F(ZepdServerConnectionTest, LogsInFiltersAndDeliversStoredAndAcknowledgedPushesOfEachPriority) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot());
    LineProcess& app = client({"--topics", kTestTopic, "--ack"});
    const int connection = waitForFilter();
    // The login: a device-token presence with a verified nonce signature, over the non-cellular
    // interface's address.
    EXPECT_EQ(server_->refusedLogins(), 0u);
    EXPECT_EQ(server_->connections().at(connection), "127.0.0.1");
    WireMessage filter = lastOf(kFilter);
    ASSERT_NE(filter.item(2), nullptr);
    EXPECT_EQ(*filter.item(2), ZEPCopyHashForString(kTestTopic));
    EXPECT_EQ(app.expect("token "), "token " + testing::hexOf(kServerToken));

    const common::Bytes hash = ZEPCopyHashForString(kTestTopic);
    struct Case {
        std::uint8_t priority;
        const char* payload;
    } cases[] = {{10, R"({"aps":"high"})"}, {5, R"({"aps":"medium"})"}, {1, R"({"aps":"low"})"}};
    std::uint32_t id = 100;
    for (const Case& c : cases) {
        ASSERT_TRUE(server_->send(connection, PushTestServer::push(kServerToken, hash,
                                                                   common::Bytes(c.payload, c.payload + std::strlen(c.payload)),
                                                                   ++id, c.priority)));
        EXPECT_TRUE(app.expect("message ")) << "priority " << int(c.priority);
        ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kAck) >= id - 100; }));
        EXPECT_EQ(lastOf(kAck).number(8), 0u) << "priority " << int(c.priority);
    }
    // Acknowledgement codes: a duplicate (same push again), an unknown topic, an unknown token,
    // a payload that is not a dictionary.
    const std::string dup = R"({"aps":"dup"})";
    WireMessage duplicate = PushTestServer::push(kServerToken, hash, common::Bytes(dup.begin(), dup.end()), 200, 10);
    struct AckCase {
        WireMessage push;
        std::uint64_t code;
    } ackCases[] = {
        {duplicate, 0},
        {duplicate, 7},
        {PushTestServer::push(kServerToken, ZEPCopyHashForString("com.example.other"), common::Bytes{'{', '}'}, 201, 10), 7},
        {PushTestServer::push(common::Bytes(12, 0xee), hash, common::Bytes{'{', '}'}, 202, 10), 2},
        {PushTestServer::push(kServerToken, hash, common::Bytes{'[', '1', ']'}, 203, 10), 3},
    };
    for (const AckCase& c : ackCases) {
        const std::size_t before = server_->count(kAck);
        ASSERT_TRUE(server_->send(connection, c.push));
        ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kAck) > before; }));
        EXPECT_EQ(lastOf(kAck).number(8), c.code);
    }
}

// The device-token presence tells the server the device's facts and the interface's active
// interval; the keep-alive that follows at once, before any timer ran, carries the same facts.
TEST_F(ZepdServerConnectionTest, APresenceOverWiFiAndItsFirstKeepAliveCarryTheDevicesFacts) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot());
    client({"--topics", kTestTopic});
    waitForFilter();
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kKeepAlive) >= 1; }));
    auto system = device_->simulator().property("SystemVersion");
    auto type = device_->simulator().property("ProductType");
    ASSERT_TRUE(system && system->dictionary() && type && type->string());
    const Value versions(*system->dictionary());
    const std::string facts[] = {"WiFi", *versions.stringAt("ProductVersion"), *versions.stringAt("ProductBuildVersion"),
                                 *type->string()};
    auto text = [](const common::Bytes* b) { return b ? std::string(b->begin(), b->end()) : std::string("(none)"); };
    const WireMessage connect = lastOf(kConnect);
    const WireMessage keepAlive = lastOf(kKeepAlive);
    EXPECT_EQ(connect.number(6), 1u);
    EXPECT_EQ(connect.number(7), 5u);
    for (std::uint8_t k = 0; k < 4; ++k) {
        EXPECT_EQ(text(connect.item(8 + k)), facts[k]) << "connect item " << int(8 + k);
        EXPECT_EQ(text(keepAlive.item(1 + k)), facts[k]) << "keep-alive item " << int(1 + k);
    }
    EXPECT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "Done asserting all presences. systemToken is: "));
}

// A push that says its per-app token was removed, though the device holds the token, is still
// delivered and reported as a symptom; the power log records each push with its channel.
TEST_F(ZepdServerConnectionTest, APushForARemovedTokenIsDeliveredAndReportedAndEveryPushIsPowerLogged) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot());
    LineProcess& app = client({"--topics", kTestTopic, "--ack"});
    const int connection = waitForFilter();
    EXPECT_EQ(app.expect("token "), "token " + testing::hexOf(kServerToken));
    const std::string payload = R"({"aps":"removed"})";
    WireMessage push = PushTestServer::push(kServerToken, ZEPCopyHashForString(kTestTopic),
                                            common::Bytes(payload.begin(), payload.end()), 300, 10);
    push.add(26, 1, 4);
    ASSERT_TRUE(server_->send(connection, push));
    EXPECT_TRUE(app.expect("message "));
    EXPECT_TRUE(platform::testkit::waitUntil([] {
        auto snapshots = platform::telemetry::symptomReports("snapshot");
        return snapshots && std::any_of(snapshots->begin(), snapshots->end(), [](const auto& s) {
                   const Value* subType = s.payload.find("subType");
                   return subType && *subType == Value("RemovedTokenIsUnexpectedlyValid");
               });
    }));
    auto received = platform::telemetry::powerLogEvents("Message Received");
    ASSERT_TRUE(received && !received->empty());
    const Value& record = received->back().payload;
    for (const char* key : {"ConnectionType", "ServerHostname", "ServerIP", "LinkQuality", "MessageIdentifier", "Topic",
                            "IsDropped", "Priority"})
        EXPECT_NE(record.find(key), nullptr) << key;
    EXPECT_EQ(*record.find("ServerIP"), Value("127.0.0.1"));
    EXPECT_EQ(*record.find("IsDropped"), Value(false));
}

// A server that chooses the packed format: the same login, filter, pushes and acknowledgements,
// in frames whose tables both sides keep in step from the first message on.
TEST_F(ZepdServerConnectionTest, ThePackedFormatCarriesTheLoginPushesAndAcknowledgements) {
    tests::push::PushTestServerOptions options;
    options.packedFormat = true;
    ASSERT_NO_FATAL_FAILURE(startServer(std::move(options)));
    ASSERT_NO_FATAL_FAILURE(boot());
    LineProcess& app = client({"--topics", kTestTopic, "--ack"});
    const int connection = waitForFilter();
    EXPECT_EQ(server_->refusedLogins(), 0u);
    ASSERT_NE(lastOf(kFilter).item(2), nullptr);
    EXPECT_EQ(*lastOf(kFilter).item(2), ZEPCopyHashForString(kTestTopic));
    EXPECT_EQ(app.expect("token "), "token " + testing::hexOf(kServerToken));
    EXPECT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "usingPackedFormat YES"));
    const common::Bytes hash = ZEPCopyHashForString(kTestTopic);
    // The same topic and token again and again: later frames refer to the tables.
    for (std::uint32_t id = 1; id <= 3; ++id) {
        const std::string payload = R"({"aps":)" + std::to_string(id) + "}";
        ASSERT_TRUE(server_->send(connection, PushTestServer::push(kServerToken, hash,
                                                                   common::Bytes(payload.begin(), payload.end()), id, 10)));
        EXPECT_TRUE(app.expect("message "));
        ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kAck) >= id; }));
        EXPECT_EQ(lastOf(kAck).number(8), 0u);
    }
    advance(61);
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kKeepAlive) >= 1; }));
}

TEST_F(ZepdServerConnectionTest, ReconnectsAtOnceAfterADropThenWithPacing) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot());
    client({"--topics", kTestTopic});
    const int first = waitForFilter();
    server_->drop(first);
    // The first failure reconnects at once.
    const int second = waitForFilter(2);
    ASSERT_TRUE(server_->waitForConnections(2));
    (void)second;
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "Connected response ok"));
    // Refused logins (status 7) are failures: the next attempt waits for the back-off.
    server_->setConnectStatuses({7, 7});
    for (int c : server_->openConnections()) server_->drop(c);
    ASSERT_TRUE(server_->waitForConnections(3));
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "Received unsucessful connected response: 7"));
    const std::size_t attempts = server_->connections().size();
    EXPECT_FALSE(server_->waitForConnections(attempts + 1, std::chrono::milliseconds(1500)));
    advance(31);
    ASSERT_TRUE(server_->waitForConnections(attempts + 1));

}

// On a multi-user device with a user logged in, each channel asserts two presences: the device's,
// with the login material, then the user's, which the server answers with the user token; the
// next login carries each token in its own presence.
TEST_F(ZepdServerConnectionTest, OnAMultiUserDeviceTheUsersPresenceFollowsTheDevicesAndKeepsItsOwnToken) {
    const common::Bytes userToken{0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78};
    tests::push::PushTestServerOptions options;
    options.userToken = userToken;
    ASSERT_NO_FATAL_FAILURE(startServer(std::move(options)));
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_THAT(device_->simulator().setDeviceMode("MultiUser"), platform::testkit::Succeeded());
    ASSERT_THAT(device_->simulator().unlock(), platform::testkit::Succeeded());
    // The device's identity is one of the items every user shares.
    platform::security::KeychainOptions system;
    system.storePath = std::string(platform::security::kSystemKeychainDevicePath);
    auto keychain = platform::security::Keychain::open(system);
    ASSERT_TRUE(keychain);
    auto identity = deviceAuthority_.issueClient("device-identity", platform::security::KeyType::Rsa);
    ASSERT_THAT(ZEPAddIdentity(**keychain, ZEPIdentityItem::Device, identity.certificate, identity.key), platform::testkit::Succeeded());
    client({"--topics", kTestTopic});
    const int first = waitForFilter();
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "Done asserting all presences."));
    auto presences = [&] {
        std::vector<ReceivedMessage> out;
        for (const auto& r : server_->received())
            if (r.message.command == kConnect) out.push_back(r);
        return out;
    };
    auto login = presences();
    ASSERT_EQ(login.size(), 2u);
    EXPECT_EQ(login[0].connection, first);
    EXPECT_EQ(login[1].connection, first);
    EXPECT_NE(login[0].message.item(12), nullptr) << "the device's presence carries the login material";
    EXPECT_EQ(login[1].message.item(12), nullptr) << "the user's does not";
    EXPECT_EQ(login[1].message.item(1), nullptr) << "no user token yet";
    EXPECT_EQ(server_->refusedLogins(), 0u);
    // The filter goes out only once the user's presence was answered.
    const auto received = server_->received();
    const auto firstFilter = std::find_if(received.begin(), received.end(), [](const auto& r) { return r.message.command == kFilter; });
    const auto userPresence = std::find_if(received.begin(), received.end(), [](const auto& r) {
        return r.message.command == kConnect && r.message.item(12) == nullptr;
    });
    EXPECT_LT(userPresence - received.begin(), firstFilter - received.begin());
    EXPECT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "Sending presence message for userToken"));

    server_->drop(first);
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kConnect) >= 4; }));
    login = presences();
    ASSERT_NE(login[2].message.item(1), nullptr);
    EXPECT_EQ(*login[2].message.item(1), kServerToken);
    ASSERT_NE(login[3].message.item(1), nullptr);
    EXPECT_EQ(*login[3].message.item(1), userToken);
    // Each token in its own keychain: the device's in the system one.
    platform::security::KeychainQuery tokens;
    tokens.accessGroup = std::string(platform::push::kBundleIdentifier);
    tokens.limit = platform::security::KeychainQuery::Limit::All;
    auto stored = (*keychain)->copyMatching(tokens);
    ASSERT_TRUE(stored) << stored.error().description();
    auto holds = [&](const common::Bytes& token) {
        return std::any_of(stored->begin(), stored->end(), [&](const auto& item) { return item.data == token; });
    };
    EXPECT_TRUE(holds(kServerToken));
    EXPECT_FALSE(holds(userToken));
}

TEST_F(ZepdServerConnectionTest, KeepAlivesGoOutOnTheManagersScheduleAndAMissingAnswerReconnects) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot());
    client({"--topics", kTestTopic});
    waitForFilter();
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "Connected response ok"));
    // The first keep-alive, sent once the presences are asserted, offers the second scheme; the
    // server's answer without a value turns it down, so a first-scheme keep-alive follows at
    // once, and the next one only on the manager's schedule.
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kKeepAlive) >= 2; }));
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "Received keep-alive response -1"));
    EXPECT_FALSE(server_->waitFor([&](const auto& r) { return countOf(r, kKeepAlive) >= 3; }, std::chrono::milliseconds(500)));
    // The first-scheme answer counts as a success; each keep-alive sent is in the power log
    // with the link's quality.
    EXPECT_TRUE(platform::testkit::waitUntil([] {
        auto events = platform::telemetry::analyticsEvents("com.tamsor.ZEPD.PushKeepAliveSent");
        return events && !events->empty();
    }));
    auto sentEvents = platform::telemetry::powerLogEvents("DidSendKeepAlive");
    ASSERT_TRUE(sentEvents && !sentEvents->empty());
    EXPECT_NE(sentEvents->front().payload.find("LinkQuality"), nullptr);
    server_->setAnswerKeepAlives(false);
    const std::size_t connections = server_->connections().size();
    advance(121);
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kKeepAlive) >= 3; }));
    // The response timer starts just after the keep-alive is written: move the clocks until it
    // has run out.
    bool failed = false;
    for (int step = 0; step < 3 && !failed; ++step) {
        advance(21);
        failed = device_->waitForLogLine(device_->jobLog(kLabel), "Keep-alive failed", std::chrono::seconds(3));
    }
    ASSERT_TRUE(failed);
    EXPECT_TRUE(server_->waitForConnections(connections + 1));
    auto failures = platform::telemetry::analyticsEvents("com.tamsor.ZEPD.PushKeepAliveFailed");
    ASSERT_TRUE(failures);
    EXPECT_EQ(failures->size(), 1u);
}

// On the second keep-alive scheme the server answers a keep-alive only after its interval: the
// manager's keep-alive falling due (the interval plus the 30 seconds of drift allowed) means the
// answer is overdue, and the courier reconnects; one fired early, on a wake for another reason
// once 90% of the interval has passed, is a cheap moment to send the next keep-alive.
TEST_F(ZepdServerConnectionTest, SecondSchemeKeepAlivesGoOutOnAnEarlyFireAndAnOverdueAnswerReconnects) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    server_->setAnswerKeepAlives(false);
    ASSERT_NO_FATAL_FAILURE(boot());
    client({"--topics", kTestTopic});
    const int connection = waitForFilter();
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "Connected response ok"));
    auto logged = [&](const std::string& line, std::size_t times) {
        return platform::testkit::waitUntil([&] {
            const std::string log = readText(device_->jobLog(kLabel));
            std::size_t n = 0;
            for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
            return n >= times;
        });
    };
    // The server takes each keep-alive at once and leaves its answer for later.
    auto takeKeepAlive = [&](std::size_t nth) {
        ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kKeepAlive) >= nth; }));
        WireMessage ack;
        ack.command = kKeepAliveAck;
        ASSERT_TRUE(server_->send(connection, ack));
        ASSERT_TRUE(logged("Received successful keep-alive ack", nth));
        // The ack releases the response timer's power assertion, which would keep the device awake.
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            auto held = device_->simulator().assertions();
            return held && std::none_of(held->begin(), held->end(), [](const platform::device::PowerAssertion& a) {
                       return a.name.find("-keepalive-") != std::string::npos;
                   });
        }));
    };
    ASSERT_NO_FATAL_FAILURE(takeKeepAlive(1));
    EXPECT_NE(lastOf(kKeepAlive).item(6), nullptr);  // a delayed-response interval: the second scheme
    constexpr double kInterval = 60;                 // the first stage of the test's settings

    auto& simulator = device_->simulator();
    auto slept = simulator.sleep();
    ASSERT_TRUE(slept && slept->slept);
    advance(0.95 * kInterval);
    ASSERT_THAT(simulator.wake(), platform::testkit::Succeeded());
    ASSERT_TRUE(logged("QTEventPushKeepAlive callback is an early fire from", 1));
    ASSERT_NO_FATAL_FAILURE(takeKeepAlive(2));
    EXPECT_NE(lastOf(kKeepAlive).item(6), nullptr);  // still the second scheme

    const std::size_t connections = server_->connections().size();
    advance(kInterval + 30 - 1);
    EXPECT_FALSE(device_->waitForLogLine(device_->jobLog(kLabel), "Disconnected in response to connection failure",
                                         std::chrono::milliseconds(500)));
    advance(2);
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "Disconnected in response to connection failure"));
    EXPECT_TRUE(server_->waitForConnections(connections + 1));
    auto failures = platform::telemetry::analyticsEvents("com.tamsor.ZEPD.PushKeepAliveFailed");
    ASSERT_TRUE(failures);
    EXPECT_EQ(failures->size(), 1u);
}

// Topic changes reach the server as the topic manager schedules them, while sending is not
// power efficient (no hot radio): a dropped topic 300 s later, a new one at once, and a topic
// moving from opportunistic to enabled 30 s later. A second topic stays enabled throughout, so
// there is always a filter to send.
TEST_F(ZepdServerConnectionTest, TopicChangesReachTheServerAtOnceOrAfterThirtyOrThreeHundredSeconds) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot());
    const std::string topic = kTestTopic, other = "com.example.other-topic";
    Dictionary entitlements = clientEntitlements();
    entitlements[std::string(platform::push::entitlements::kAllowedTopics)] = Value(common::Array{Value(topic), Value(other)});
    LineProcess& app = client({"--topics", topic + "," + other}, entitlements);
    waitForFilter();
    const common::Bytes hash = ZEPCopyHashForString(kTestTopic);
    // Where the filter lists the topic: enabled, ignored, opportunistic.
    auto lists = [&](const WireMessage& filter) {
        std::string out;
        for (std::uint8_t item : {2, 3, 4}) {
            const auto hashes = filter.all(item);
            out += std::find(hashes.begin(), hashes.end(), hash) != hashes.end() ? "+" : "-";
        }
        return out;
    };
    EXPECT_EQ(lists(lastOf(kFilter)), "+--");
    std::size_t filters = countOf(server_->received(), kFilter);
    // The daemon has the client's lists once its state shows them; the timers start then.
    auto setTopics = [&](const std::string& enabled, const std::string& opportunistic) {
        app.send("topics " + enabled + " - " + opportunistic);
        const std::string shown = "enabledTopics={(" + std::string(enabled == topic + "," + other ? other + ", " + topic : enabled) + ")}";
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            app.send("debug");
            auto state = app.expect("debug ");
            return state && state->find(shown) != std::string::npos;
        })) << shown;
    };
    auto noFilterYet = [&] {
        return !server_->waitFor([&](const auto& r) { return countOf(r, kFilter) > filters; }, std::chrono::milliseconds(500));
    };
    auto nextFilter = [&] {
        EXPECT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kFilter) > filters; }));
        filters = countOf(server_->received(), kFilter);
        return lists(lastOf(kFilter));
    };

    ASSERT_NO_FATAL_FAILURE(setTopics(other, "-"));
    advance(299);
    EXPECT_TRUE(noFilterYet());
    advance(2);
    EXPECT_EQ(nextFilter(), "---");

    ASSERT_NO_FATAL_FAILURE(setTopics(other, topic));
    EXPECT_EQ(nextFilter(), "--+");

    ASSERT_NO_FATAL_FAILURE(setTopics(topic + "," + other, "-"));
    advance(29);
    EXPECT_TRUE(noFilterYet());
    advance(2);
    EXPECT_EQ(nextFilter(), "+--");
}

TEST_F(ZepdServerConnectionTest, OutgoingMessagesAreAnsweredTimedOutAndPerAppTokensComeFromTheServer) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot());
    LineProcess& app = client({"--topics", kTestTopic});
    const int connection = waitForFilter();
    EXPECT_EQ(app.expect("token "), "token " + testing::hexOf(kServerToken));
    app.send(std::string("send ") + kTestTopic + " 1");
    const std::string sent = app.expect("sent ").value_or("sent ?");
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kMessage) >= 1; }));
    WireMessage ack;
    ack.command = kAck;
    ack.add(8, 0, 1);
    ASSERT_TRUE(server_->send(connection, ack));
    EXPECT_EQ(app.expect("result "), "result " + sent.substr(5) + " 0");
    // Unanswered: timed out on the device's clock with code 4.
    app.send(std::string("send ") + kTestTopic + " 1 5");
    const std::string second = app.expect("sent ").value_or("sent ?");
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kMessage) >= 2; }));
    advance(6);
    EXPECT_EQ(app.expect("result "), "result " + second.substr(5) + " 4");
    // A topic the client does not listen to is refused at once (code 2).
    app.send("send com.example.elsewhere 1");
    const std::string refused = app.expect("sent ").value_or("sent ?");
    EXPECT_EQ(app.expect("result "), "result " + refused.substr(5) + " 2");

    // With 100 waiting for their answers the next is refused (code 7) and the others stay.
    app.send(std::string("send ") + kTestTopic + " 101");
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kMessage) >= 2 + 99; }));
    const auto full = app.expect("result ");
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->ends_with(" 7")) << *full;

    // Per-app tokens of a topic the client does not own are neither asked for nor invalidated.
    const auto log = device_->jobLog(kLabel);
    app.send("apptoken com.example.not-mine widget");
    EXPECT_TRUE(device_->waitForLogLine(log, "may not use the per-app tokens of com.example.not-mine"));
    app.send("invalidate com.example.not-mine widget");
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        const std::string text = readText(log);
        const std::string line = "may not use the per-app tokens of com.example.not-mine";
        const auto first = text.find(line);
        return first != std::string::npos && text.find(line, first + line.size()) != std::string::npos;
    }));
    app.send(std::string("apptoken ") + kTestTopic + " widget");
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kAppToken) >= 1; }));
    const auto token = app.expect("apptoken ");
    ASSERT_TRUE(token);
    EXPECT_TRUE(token->starts_with(std::string("apptoken ") + kTestTopic + " widget ")) << *token;
    EXPECT_EQ(server_->count(kAppToken), 1u);
}

// The server's delivery status becomes the sender's result: its code and its text.
TEST_F(ZepdServerConnectionTest, TheServersDeliveryStatusIsTheSendersResult) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot());
    LineProcess& app = client({"--topics", kTestTopic});
    const int connection = waitForFilter();
    EXPECT_TRUE(app.expect("token "));
    struct Case {
        std::uint64_t status;
        std::string result;
    };
    const Case cases[] = {
        {0, "0 Message acknowledged by server"},       {1, "6 Server is busy"},
        {3, "2 Server rejected message as invalid"},   {5, "6 Server is undergoing maintenance"},
        {4, "1 Server rejected message (4)"},
    };
    std::size_t messages = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        app.send(std::string("send ") + kTestTopic + " 1");
        const std::string id = app.expect("sent ").value_or("sent ?").substr(5);
        ++messages;
        ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kMessage) >= messages; }));
        WireMessage ack;
        ack.command = kAck;
        ack.add(8, c.status, 1);
        ASSERT_TRUE(server_->send(connection, ack));
        EXPECT_EQ(app.expect("resulttext "), "resulttext " + id + " " + c.result);
    }
}

// A push to one per-app token of a topic whose payload already came to another of that topic's
// per-app tokens is a duplicate: acknowledged as such (7) and dropped. (A token the
// server hands out replaces the topic's others, so both are put in the keychain as an earlier
// run could have left them.)
TEST_F(ZepdServerConnectionTest, APayloadThatCameForAnotherPerAppTokenOfTheTopicIsADuplicate) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot());
    LineProcess& app = client({"--topics", kTestTopic, "--ack"});
    const int connection = waitForFilter();
    EXPECT_TRUE(app.expect("token "));
    const common::Bytes first{0xa1, 0xa2, 0xa3}, second{0xb1, 0xb2, 0xb3};
    {
        auto keychain = platform::security::Keychain::open();
        ASSERT_TRUE(keychain) << keychain.error().description();
        ZEPTokenStore store(std::move(*keychain));
        const std::string domain = ZEPDeploymentEndpoints().productionDomain;
        for (const auto& [identifier, token] : {std::pair{"first", first}, std::pair{"second", second}})
            store.setToken(token, domain, ZEPTokenStore::copyAppSpecificIdentifierWithTopic(kTestTopic, identifier),
                           kZEPProcessModeSystem);
    }

    const common::Bytes hash = ZEPCopyHashForString(kTestTopic);
    auto payload = [](const std::string& text) { return common::Bytes(text.begin(), text.end()); };
    struct Case {
        const common::Bytes* token;
        std::string body;
        std::uint64_t ack;  // 7: a duplicate, dropped
    };
    const Case cases[] = {
        {&first, R"({"aps":"once"})", 0},
        {&second, R"({"aps":"once"})", 7},
        {&second, R"({"aps":"other"})", 0},
        {&first, R"({"aps":"other"})", 7},
    };
    std::uint32_t id = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const std::size_t before = server_->count(kAck);
        ASSERT_TRUE(server_->send(connection, PushTestServer::push(*c.token, hash, payload(c.body), ++id, 10)));
        ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kAck) > before; }));
        EXPECT_EQ(lastOf(kAck).number(8), c.ack);
    }
}

// A redirect closes the connection and opens one toward the host it names; the next presence
// counts it. A server that keeps redirecting is treated as a failing connection.
TEST_F(ZepdServerConnectionTest, ARedirectReconnectsToItsHostAndTheNextPresenceCountsIt) {
    tests::push::PushTestServerOptions options;
    options.redirectHost = "127.0.0.1";
    ASSERT_NO_FATAL_FAILURE(startServer(std::move(options)));
    ASSERT_NO_FATAL_FAILURE(boot());
    LineProcess& app = client({"--topics", kTestTopic});
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kConnect) >= 1; }));
    server_->setRedirectHost(std::nullopt);
    const int connection = waitForFilter();
    EXPECT_EQ(app.expect("token "), "token " + testing::hexOf(kServerToken));
    EXPECT_NE(connection, 1);
    std::vector<std::uint64_t> counts;
    for (const auto& r : server_->received())
        if (r.message.command == kConnect) counts.push_back(r.message.number(17).value_or(0));
    ASSERT_GE(counts.size(), 2u);
    EXPECT_EQ(counts[0], 0u);
    EXPECT_EQ(counts[1], 1u);
    const auto open = server_->openConnections();
    EXPECT_EQ(std::count(open.begin(), open.end(), 1), 0) << "the redirected connection stays open";
}

// A server whose chain does not lead to a push root gets no byte and no error event: the stream
// closes silently and the connection-establish timer is left to report it. A reset during the
// handshake is a stream error, and the attempts after it are paced.
TEST_F(ZepdServerConnectionTest, AnUntrustedServerGetsNoByteAndNoErrorEvent) {
    platform::testkit::TestCertificateAuthority stranger{"Stranger Root"};
    tests::push::PushTestServerOptions untrusted;
    untrusted.identity = stranger.issueServer();
    ASSERT_NO_FATAL_FAILURE(startServer(std::move(untrusted)));
    ASSERT_NO_FATAL_FAILURE(boot());
    client({"--topics", kTestTopic});
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "Untrusted peer, closing connection immediately"));
    EXPECT_TRUE(server_->received().empty());
    const std::string log = readText(device_->jobLog(kLabel));
    EXPECT_EQ(log.find("Stream error occurred"), std::string::npos);
    EXPECT_EQ(log.find("TLS handshake failed"), std::string::npos);
}

TEST_F(ZepdServerConnectionTest, AResetDuringTheHandshakeIsAStreamErrorAndTheRetriesArePaced) {
    tests::push::PushTestServerOptions resetting;
    resetting.resetHandshakes = 2;
    ASSERT_NO_FATAL_FAILURE(startServer(std::move(resetting)));
    ASSERT_NO_FATAL_FAILURE(boot());
    client({"--topics", kTestTopic});
    ASSERT_TRUE(server_->waitForConnections(2));
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "Stream error occurred"));
    EXPECT_EQ(readText(device_->jobLog(kLabel)).find("Untrusted peer"), std::string::npos);
    // The first failure retried at once; the second waits for the back-off.
    EXPECT_FALSE(server_->waitForConnections(3, std::chrono::milliseconds(1500)));
    advance(31);
    waitForFilter();
    EXPECT_GE(server_->connections().size(), 3u);
}

// Over a poor cellular link the third attempt in a window uses it up: the retry after it is
// refused outright, not for its spacing, until the window's first attempt has aged out.
TEST_F(ZepdServerConnectionTest, AThirdPoorCellularAttemptInAWindowRefusesTheNextUntilTheFirstAgesOut) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot(true));
    auto& simulator = device_->simulator();
    ASSERT_THAT(simulator.setInterface("en0", false), platform::testkit::Succeeded());
    ASSERT_THAT(simulator.setLinkQuality("pdp_ip0", 5), platform::testkit::Succeeded());
    server_->setConnectStatuses({7, 7, 7, 7, 7, 7});
    client({"--topics", kTestTopic});
    auto occurrences = [&](std::string_view text) {
        const std::string log = readText(device_->jobLog(kLabel));
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    // The daemon has handled the `attempt`th refused login once it has scheduled what follows it,
    // the pending presences looked at last. The clocks move only then: a failure handled after
    // the move would count its back-off from there.
    auto handled = [&](std::size_t attempt) {
        const std::string log = readText(device_->jobLog(kLabel));
        std::size_t at = 0;
        for (std::size_t n = 0; n < attempt; ++n, ++at)
            if ((at = log.find("Disconnected in response to connection failure", at)) == std::string::npos) return false;
        return log.find("_processPendingProxyPresences", at) != std::string::npos;
    };
    for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(server_->waitForConnections(attempt)) << "attempt " << attempt;
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return handled(attempt); })) << "attempt " << attempt;
        EXPECT_EQ(occurrences("unsucessful connected response"), attempt);
        // Past the spacing and the back-off of the refused login; the third's retry comes within
        // the window.
        advance(attempt < 3 ? 201 : 60);
    }
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "has exceeded max connection attempts allowed"));
    EXPECT_FALSE(server_->waitForConnections(4, std::chrono::milliseconds(1000)));
    advance(201);
    ASSERT_TRUE(server_->waitForConnections(4));
}

// A server that keeps redirecting is a failing connection: the sixth redirect in a row is not
// followed, and the presences after it count from zero again.
TEST_F(ZepdServerConnectionTest, ConsecutiveRedirectsAreCappedAndTheNextIsAConnectionFailure) {
    tests::push::PushTestServerOptions options;
    options.redirectHost = "127.0.0.1";
    ASSERT_NO_FATAL_FAILURE(startServer(std::move(options)));
    ASSERT_NO_FATAL_FAILURE(boot());
    client({"--topics", kTestTopic});
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "too many consecutive redirects (5)"));
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kConnect) >= 7; }));
    std::vector<std::uint64_t> counts;
    for (const auto& r : server_->received())
        if (r.message.command == kConnect) counts.push_back(r.message.number(17).value_or(0));
    EXPECT_EQ((std::vector<std::uint64_t>(counts.begin(), counts.begin() + 7)), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 0}));
}

// A push the store refused is neither acknowledged nor delivered: the server keeps it to send
// again. Pushes after the store recovers are stored, acknowledged and delivered as usual.
TEST_F(ZepdServerConnectionTest, APushTheStoreRefusedIsNotAcknowledged) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot());
    LineProcess& app = client({"--topics", kTestTopic, "--ack"});
    const int connection = waitForFilter();
    const common::Bytes hash = ZEPCopyHashForString(kTestTopic);
    auto push = [&](std::uint32_t id) {
        const std::string payload = R"({"aps":")" + std::to_string(id) + R"("})";
        return PushTestServer::push(kServerToken, hash, common::Bytes(payload.begin(), payload.end()), id, 10);
    };
    ASSERT_TRUE(server_->send(connection, push(300)));
    ASSERT_TRUE(app.expect("message "));
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kAck) >= 1; }));
    auto path = ZEPMessageStore::prepareDefaultPath();
    ASSERT_TRUE(path) << path.error().description();
    ASSERT_THAT(runScript(*path, "CREATE TRIGGER refuse_pushes BEFORE INSERT ON incoming_message "
                                 "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END;"),
                platform::testkit::Succeeded());
    ASSERT_TRUE(server_->send(connection, push(301)));
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "not acknowledging it"));
    ASSERT_THAT(runScript(*path, "DROP TRIGGER refuse_pushes;"), platform::testkit::Succeeded());
    ASSERT_TRUE(server_->send(connection, push(302)));
    const auto delivered = app.expect("message ");
    ASSERT_TRUE(delivered);
    EXPECT_NE(delivered->find("302"), std::string::npos) << *delivered;
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kAck) >= 2; }));
    EXPECT_EQ(server_->count(kAck), 2u);
}

// The device token vanishing from the keychain while the identity stays is noticed at the next
// read: the connection is forced down and the next login's connected response brings a token back.
TEST_F(ZepdServerConnectionTest, ATokenLostFromTheKeychainReconnectsAndTheNextLoginBringsItBack) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot());
    LineProcess& first = client({"--topics", kTestTopic});
    const int connection = waitForFilter();
    EXPECT_EQ(first.expect("token "), "token " + testing::hexOf(kServerToken));
    auto keychain = platform::security::Keychain::open();
    ASSERT_TRUE(keychain) << keychain.error().description();
    platform::security::KeychainQuery token;
    token.service = ZEPDeploymentEndpoints().productionDomain;
    token.accessGroup = std::string(platform::push::kBundleIdentifier);
    ASSERT_THAT((*keychain)->remove(token), platform::testkit::Succeeded());
    // A second client reads the token for its handshake.
    LineProcess& second = client({"--topics", kTestTopic});
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "Client identity is still valid. Reconnect to fetch new push tokens"));
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kConnect) >= 2; }));
    ASSERT_TRUE(server_->waitFor([&](const auto& r) {
        return std::any_of(r.begin(), r.end(), [&](const auto& m) { return m.message.command == kConnect && m.connection != connection; });
    }));
    EXPECT_EQ(second.expect("token " + testing::hexOf(kServerToken)), "token " + testing::hexOf(kServerToken));
    EXPECT_TRUE(platform::testkit::waitUntil([&] {
        auto stored = (*keychain)->copyFirst(token);
        return stored && stored->data == kServerToken;
    }));
}

// A payload goes as JSON or, when the sender asks, as a binary property list; the result carries
// the message's checkpoints back, the acknowledgement's wait ended only when it came. A message's
// own time-out wins over its expiry.
TEST_F(ZepdServerConnectionTest, OutgoingPayloadsTakeTheirFormatAndResultsCarryTheirCheckpoints) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot());
    LineProcess& app = client({"--topics", kTestTopic});
    const int connection = waitForFilter();
    EXPECT_TRUE(app.expect("token "));
    struct Case {
        const char* options;
        std::string payloadStart;
    };
    const Case cases[] = {{" 0 plist", "bplist00"}, {"", "{"}};
    std::size_t messages = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        app.send(std::string("send ") + kTestTopic + " 1" + c.options);
        const std::string id = app.expect("sent ").value_or("sent ?").substr(5);
        ++messages;
        ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kMessage) >= messages; }));
        const WireMessage message = lastOf(kMessage);
        const common::Bytes* payload = message.item(3);
        ASSERT_NE(payload, nullptr);
        EXPECT_EQ(std::string(payload->begin(), payload->end()).substr(0, c.payloadStart.size()), c.payloadStart);
        WireMessage ack;
        ack.command = kAck;
        ack.add(8, 0, 1);
        ASSERT_TRUE(server_->send(connection, ack));
        EXPECT_EQ(app.expect("result "), "result " + id + " 0");
        EXPECT_EQ(app.expect("checkpoints "), "checkpoints " + id + " ZEPSendToDaemon:1,ZEPMessageOnQueue:1,ZEPWaitForACK:1");
    }
    app.send(std::string("send ") + kTestTopic + " 1 100 timeout=3");
    const std::string id = app.expect("sent ").value_or("sent ?").substr(5);
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kMessage) >= messages + 1; }));
    advance(5);
    EXPECT_EQ(app.expect("result "), "result " + id + " 4");
    EXPECT_EQ(app.expect("checkpoints "), "checkpoints " + id + " ZEPSendToDaemon:1,ZEPMessageOnQueue:1,ZEPWaitForACK:0");
}

TEST_F(ZepdServerConnectionTest, CriticalReliabilityHoldsItsAssertionAndFlushesEveryNineSecondsWhileOn) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot());
    {
        auto overrides = DomainPreferences::forDomain("com.tamsor.zepd.overrides", common::prefs::User::Mobile);
        ASSERT_TRUE(overrides);
        overrides->setValue("supportsCriticalReliabilityFlushes", Value(true));
        overrides->synchronize();
    }
    LineProcess& app = client({"--topics", kTestTopic});
    waitForFilter();
    app.send("critical on");
    // The first flush at once (the keep-alive it asks for is throttled: the client's connection
    // request came less than 60 s ago).
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kFlush) >= 1; }));
    auto held = [&] {
        auto assertions = device_->simulator().assertions();
        return assertions && std::any_of(assertions->begin(), assertions->end(), [](const auto& a) {
                   return a.name == "com.tamsor.zepd-criticalreliability";
               });
    };
    EXPECT_TRUE(held());
    advance(9);
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kFlush) >= 2; }));
    app.send("critical off");
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !held(); }));
    // The pending flush comes once more, and then no other.
    advance(9);
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kFlush) >= 3; }));
    advance(9);
    EXPECT_FALSE(server_->waitFor([&](const auto& r) { return countOf(r, kFlush) >= 4; }, std::chrono::milliseconds(500)));
}

// A cellular watch waits its delayed-reconnect interval after the first failure over Wi-Fi and
// refuses every connection attempt meanwhile.
TEST_F(ZepdServerConnectionTest, ACellularWatchDelaysTheReconnectAfterItsFirstWiFiFailure) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_THAT(device_->simulator().setProperties({{"HasBaseband", Value(true)}}), platform::testkit::Succeeded());
    const std::uint16_t port = server_->port();
    server_.reset();  // nothing listens: the first attempt fails
    ASSERT_THAT(testing::pointProductionAt(port), platform::testkit::Succeeded());
    client({"--topics", kTestTopic});
    const auto log = device_->jobLog(kLabel);
    ASSERT_TRUE(device_->waitForLogLine(log, "scheduled reconnect in 30.000000 seconds"));
    advance(31);
    EXPECT_TRUE(device_->waitForLogLine(log, "_delayedReconnectTimerFired! Connecting now."));
}

TEST_F(ZepdServerConnectionTest, WithoutWiFiTheCellularInterfaceCarriesTheConnectionAndItsKeepAlives) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot(true));
    ASSERT_THAT(device_->simulator().setInterface("en0", false), platform::testkit::Succeeded());
    ASSERT_THAT(device_->simulator().setProperties({{"TelephonyNetworkCode", Value("31026")}}),
                platform::testkit::Succeeded());
    client({"--topics", kTestTopic});
    const int connection = waitForFilter();
    EXPECT_EQ(server_->connections().at(connection), "127.0.0.2");
    // Over cellular the presence names the network and asks for no active interval.
    const WireMessage connect = lastOf(kConnect);
    EXPECT_EQ(connect.number(6), 0u);
    EXPECT_EQ(connect.number(7), 0u);
    ASSERT_NE(connect.item(8), nullptr);
    EXPECT_EQ(std::string(connect.item(8)->begin(), connect.item(8)->end()), "31026");
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "Connected response ok"));
    advance(61);
    ASSERT_TRUE(server_->waitFor([&](const auto& r) {
        return std::any_of(r.begin(), r.end(), [](const ReceivedMessage& m) {
            return m.message.command == kKeepAlive && m.peerAddress == "127.0.0.2";
        });
    }));
}

// A cellular link put on hold keeps its connection; when it comes back the daemon sends a
// keep-alive and the filter on that same connection.
TEST_F(ZepdServerConnectionTest, ASuspendedCellularLinkKeepsItsConnectionAndResumesWithAKeepAliveAndAFilter) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot(true));
    ASSERT_THAT(device_->simulator().setInterface("en0", false), platform::testkit::Succeeded());
    client({"--topics", kTestTopic});
    const int connection = waitForFilter();
    const auto log = device_->jobLog(kLabel);
    ASSERT_TRUE(device_->waitForLogLine(log, "Connected response ok"));
    ASSERT_THAT(device_->simulator().setInterfaceTraits("pdp_ip0", std::nullopt, std::nullopt, std::nullopt, true),
                platform::testkit::Succeeded());
    ASSERT_TRUE(device_->waitForLogLine(log, "Cellular interface is suspended"));
    const std::size_t keepAlives = countOf(server_->received(), kKeepAlive);
    ASSERT_THAT(device_->simulator().setInterfaceTraits("pdp_ip0", std::nullopt, std::nullopt, std::nullopt, false),
                platform::testkit::Succeeded());
    ASSERT_TRUE(device_->waitForLogLine(log, "Cellular interface is recovering from suspension"));
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kKeepAlive) > keepAlives && countOf(r, kFilter) >= 2; }));
    for (const auto& r : server_->received()) {
        if (r.message.command == kFilter) {
            EXPECT_EQ(r.connection, connection);
        }
    }
    EXPECT_EQ(server_->connections().size(), 1u);
}

// A carrier whose bundle forces the first keep-alive scheme keeps cellular on it; when the bundle
// stops forcing it, the next keep-alive on cellular goes out at once in the second scheme.
TEST_F(ZepdServerConnectionTest, TheCarrierBundleChoosesTheKeepAliveSchemeOnCellular) {
    constexpr const char* kBundle = "/System/Library/Carrier Bundles/Test.bundle";
    auto writeSettings = [&](bool forceFirstScheme) {
        const auto host = common::fs::hostPath(std::string(kBundle) + "/carrier.plist");
        std::filesystem::create_directories(host.parent_path());
        auto bytes = common::plist::writeXml(Value(Dictionary{
            {std::string(platform::push::kForceKeepAliveV1Key), Value(forceFirstScheme)},
            {std::string(platform::push::kCarrierNameKey), Value("Test Carrier")}}));
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(common::fs::writeFileAtomically(host, *bytes, 0644));  // never seen half written
    };
    using Telephony = platform::telephony::RemoteTelephonySimulator;
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot(true));
    ASSERT_THAT(device_->simulator().setInterface("en0", false), platform::testkit::Succeeded());
    ASSERT_NO_FATAL_FAILURE(writeSettings(true));
    ASSERT_TRUE(Telephony::setCarrierBundleLocation(1, kBundle));
    client({"--topics", kTestTopic});
    waitForFilter();
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "Test Carrier opts out of Keep Alive 2.0"));
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "Connected response ok"));
    advance(61);
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kKeepAlive) >= 1; }));
    EXPECT_EQ(lastOf(kKeepAlive).item(6), nullptr);  // no delayed-response interval: first scheme
    EXPECT_FALSE(server_->waitFor([&](const auto& r) { return countOf(r, kKeepAlive) >= 2; }, std::chrono::milliseconds(500)));

    ASSERT_NO_FATAL_FAILURE(writeSettings(false));
    ASSERT_TRUE(Telephony::changeCarrierBundle(1));
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "Test Carrier opts in Keep Alive 2.0"));
    const std::string log = readText(device_->jobLog(kLabel));
    std::size_t choices = 0;
    for (std::size_t at = log.find("Test Carrier opts"); at != std::string::npos; at = log.find("Test Carrier opts", at + 1)) ++choices;
    EXPECT_EQ(choices, 2u);  // the choice at creation and one switch
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kKeepAlive) >= 2; }));
    const auto received = server_->received();
    auto second = std::find_if(received.begin(), received.end(), [n = 0](const ReceivedMessage& m) mutable {
        return m.message.command == kKeepAlive && ++n == 2;
    });
    ASSERT_NE(second, received.end());
    EXPECT_NE(second->message.item(6), nullptr);
    EXPECT_EQ(second->peerAddress, "127.0.0.2");
}

// With both interfaces up and no preference, cellular carries the connection unless Wi-Fi's link
// is the better one: a poor cellular link, a Wi-Fi link that is not poor, and wake-on-Wi-Fi.
TEST_F(ZepdServerConnectionTest, BothInterfacesUpCellularIsChosenUnlessWiFisLinkIsBetter) {
    struct Case {
        std::optional<std::int64_t> cellularQuality;
        std::optional<std::int64_t> wifiQuality;
        bool wakeOnWiFi;
        const char* expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, true, "127.0.0.2"},  // nothing says Wi-Fi is better
        {5, std::nullopt, true, "127.0.0.1"},            // poor cellular, Wi-Fi fine, wakes on Wi-Fi
        {5, std::nullopt, false, "127.0.0.2"},           // the device cannot wake on Wi-Fi
        {5, 10, true, "127.0.0.2"},                      // Wi-Fi is poor too
        {50, std::nullopt, true, "127.0.0.2"},           // cellular is not poor
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.cellularQuality) + " " + ::testing::PrintToString(c.wifiQuality) + " " +
                     (c.wakeOnWiFi ? "wake" : "no-wake"));
        if (&c != cases) {  // a fresh device for each case
            TearDown();
            SetUp();
        }
        ASSERT_NO_FATAL_FAILURE(startServer());
        ASSERT_NO_FATAL_FAILURE(boot(true));
        auto& simulator = device_->simulator();
        ASSERT_THAT(simulator.setProperties({{"WakeOnWiFiSupported", Value(c.wakeOnWiFi)}}), platform::testkit::Succeeded());
        if (c.cellularQuality) {
            ASSERT_THAT(simulator.setLinkQuality("pdp_ip0", *c.cellularQuality), platform::testkit::Succeeded());
        }
        if (c.wifiQuality) {
            ASSERT_THAT(simulator.setLinkQuality("en0", *c.wifiQuality), platform::testkit::Succeeded());
        }
        client({"--topics", kTestTopic});
        const int connection = waitForFilter();
        EXPECT_EQ(server_->connections().at(connection), c.expected);
    }
}

// A topic newly ignored is a change that waits for a power-efficient moment: the filter goes out
// when the Wi-Fi radio is hot, not before.
TEST_F(ZepdServerConnectionTest, AFilterChangeThatMayWaitGoesOutWhenTheRadioIsHot) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot());
    const std::string quiet = std::string(kTestTopic) + ".quiet";
    Dictionary entitlements = clientEntitlements();
    entitlements[std::string(platform::push::entitlements::kAllowedTopics)] = Value(common::Array{Value(kTestTopic), Value(quiet)});
    LineProcess& app = client({"--topics", kTestTopic}, entitlements);
    waitForFilter();
    const auto log = device_->jobLog(kLabel);
    ASSERT_TRUE(device_->waitForLogLine(log, "Connected response ok"));
    app.send(std::string("topics ") + kTestTopic + " " + quiet);
    app.send("debug");  // answered after the topics were taken
    ASSERT_TRUE(app.expect("debug "));
    advance(40);  // no timer sends it
    EXPECT_FALSE(server_->waitFor([&](const auto& r) { return countOf(r, kFilter) >= 2; }, std::chrono::milliseconds(500)));
    ASSERT_THAT(device_->simulator().setInterfaceTraits("en0", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true),
                platform::testkit::Succeeded());
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kFilter) >= 2; }));
    const WireMessage filter = lastOf(kFilter);
    EXPECT_EQ(filter.all(3).size(), 1u);  // the ignored hash
}

constexpr const char* kGrevo = "com.tamsor.grevo";
constexpr const char* kMissingReceiptsNotification = "com.tamsor.zepd.mmdump";

void setGrevoSyncing(bool enabled) {
    auto prefs = DomainPreferences::forDomain(kGrevo, common::prefs::User::Mobile);
    ASSERT_TRUE(prefs);
    prefs->setValue("enablePXSyncingV2", Value(enabled));
    prefs->synchronize();
}

// Counts the posts of one notification of the device the process's root is.
class PostCounter {
public:
    explicit PostCounter(std::string_view name) {
        auto r = platform::notify::registerHandler(name, queue_, [count = count_] { ++*count; });
        EXPECT_TRUE(r);
        if (r) registration_ = std::move(*r);
    }
    int count() const {
        return queue_.syncValue([&] { return *count_; });
    }

private:
    platform::Queue queue_ = platform::Queue::serial("test.posts");
    std::shared_ptr<int> count_ = std::make_shared<int>(0);
    std::optional<platform::notify::Registration> registration_;
};

// On an internal build, a watched push of the messaging service whose delivery receipt does not
// come within 30 minutes is reported to the server (c=115), sent again twice while the server
// refuses it, and the missing receipts' notification is posted; a push answered with its
// receipt, or one without "P", is not reported.
TEST_F(ZepdServerConnectionTest, AMissingDeliveryReceiptIsReportedAndRetriedTwice) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(setGrevoSyncing(true));
    PostCounter mmdump(kMissingReceiptsNotification);
    Dictionary entitlements = clientEntitlements();
    entitlements[std::string(platform::push::entitlements::kAllowedTopics)] = Value(common::Array{Value(kGrevo)});
    LineProcess& app = client({"--topics", kGrevo, "--ack"}, entitlements);
    const int connection = waitForFilter();
    EXPECT_TRUE(app.expect("token "));
    const common::Bytes hash = ZEPCopyHashForString(kGrevo);
    const char* pushes[] = {R"({"c":100,"D":1,"P":1,"U":"watched"})", R"({"c":100,"D":1,"P":1,"U":"answered"})",
                            R"({"c":100,"D":1,"U":"no-p"})"};
    std::uint32_t id = 300;
    for (const char* payload : pushes) {
        ASSERT_TRUE(server_->send(connection, PushTestServer::push(kServerToken, hash, common::Bytes(payload, payload + std::strlen(payload)),
                                                                   ++id, 10)));
        EXPECT_TRUE(app.expect("message "));
    }
    app.send(std::string("sendinfo ") + kGrevo + R"( {"c":101,"U":"answered"})");
    ASSERT_TRUE(app.expect("sent "));
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kMessage) >= 1; }));
    WireMessage ack;
    ack.command = kAck;
    ack.add(8, 0, 1);
    ASSERT_TRUE(server_->send(connection, ack));
    EXPECT_TRUE(app.expect("result "));

    // Every report is refused as busy: the first send and two retries, all one message: the same
    // identifier and the same UUID.
    WireMessage busy;
    busy.command = kAck;
    busy.add(8, 1, 1);
    advance(1801);
    std::optional<common::Bytes> firstIdentifier, firstUuid;
    for (std::size_t n = 2; n <= 4; ++n) {
        ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kMessage) >= n; })) << "send " << n - 1;
        const WireMessage report = lastOf(kMessage);
        ASSERT_NE(report.item(4), nullptr);
        if (!firstIdentifier) firstIdentifier = *report.item(4);
        EXPECT_EQ(*report.item(4), *firstIdentifier) << "send " << n - 1;
        ASSERT_NE(report.item(1), nullptr);
        EXPECT_EQ(*report.item(1), hash);
        ASSERT_NE(report.item(3), nullptr);
        auto body = common::plist::readBinary(*report.item(3));
        ASSERT_TRUE(body && body->dictionary()) << "a property-list payload";
        EXPECT_EQ(body->int64At("c"), 115);
        EXPECT_EQ(body->int64At("fR"), 701);
        ASSERT_NE(body->stringAt("fU"), nullptr);
        EXPECT_EQ(*body->stringAt("fU"), "watched");
        ASSERT_NE(body->dataAt("U"), nullptr);
        EXPECT_EQ(body->dataAt("U")->size(), 16u);
        if (!firstUuid) firstUuid = *body->dataAt("U");
        EXPECT_EQ(*body->dataAt("U"), *firstUuid) << "send " << n - 1;
        ASSERT_TRUE(server_->send(connection, busy));
    }
    EXPECT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "message don't have any retry attempts. Not retrying."));
    EXPECT_FALSE(server_->waitFor([&](const auto& r) { return countOf(r, kMessage) >= 5; }, std::chrono::milliseconds(500)));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return mmdump.count() >= 1; }));
    EXPECT_EQ(mmdump.count(), 1);
}

// The receipt watch's other endings: with the messaging service's preference off the expiry is
// only logged and notified; a report the server accepts (0) is not sent again; on an install
// that is not internal nothing is watched, reported or notified.
TEST_F(ZepdServerConnectionTest, TheReceiptWatchStopsAtAnAcceptedReportAndReportsNothingWhenOffOrNotInternal) {
    struct Case {
        const char* what;
        bool internal, syncing;
        std::size_t reports;
        int notified;
    };
    const Case cases[] = {{"preference off", true, false, 0, 1}, {"report accepted", true, true, 1, 1}, {"not internal", false, true, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (&c != cases) {  // a fresh device for each case
            TearDown();
            SetUp();
        }
        ASSERT_NO_FATAL_FAILURE(startServer());
        ASSERT_NO_FATAL_FAILURE(boot());
        ASSERT_NO_FATAL_FAILURE(setGrevoSyncing(c.syncing));
        if (!c.internal) {
            auto prefs = DomainPreferences::forDomain(kZEPPreferencesDomain, common::prefs::User::Mobile);
            ASSERT_TRUE(prefs);
            prefs->setValue("ForceProductionConfiguration", Value(true));
            prefs->synchronize();
        }
        PostCounter mmdump(kMissingReceiptsNotification);
        Dictionary entitlements = clientEntitlements();
        entitlements[std::string(platform::push::entitlements::kAllowedTopics)] = Value(common::Array{Value(kGrevo)});
        LineProcess& app = client({"--topics", kGrevo, "--ack"}, entitlements);
        const int connection = waitForFilter();
        EXPECT_TRUE(app.expect("token "));
        const std::string payload = R"({"c":100,"D":1,"P":1,"U":"watched"})";
        ASSERT_TRUE(server_->send(connection, PushTestServer::push(kServerToken, ZEPCopyHashForString(kGrevo),
                                                                   common::Bytes(payload.begin(), payload.end()), 401, 10)));
        EXPECT_TRUE(app.expect("message "));
        advance(1801);
        const auto log = device_->jobLog(kLabel);
        if (c.internal) {
            EXPECT_TRUE(device_->waitForLogLine(log, "Timed out sending out delivery receipts for Chirra."));
        }
        if (c.reports > 0) {
            ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kMessage) >= 1; }));
            WireMessage accepted;
            accepted.command = kAck;
            accepted.add(8, 0, 1);
            ASSERT_TRUE(server_->send(connection, accepted));
            EXPECT_TRUE(device_->waitForLogLine(log, "Got callback for c=115."));
        }
        EXPECT_FALSE(server_->waitFor([&](const auto& r) { return countOf(r, kMessage) > c.reports; }, std::chrono::milliseconds(700)));
        if (c.notified > 0) {
            EXPECT_TRUE(platform::testkit::waitUntil([&] { return mmdump.count() >= c.notified; }));
        }
        EXPECT_EQ(mmdump.count(), c.notified);
        if (!c.internal) {
            EXPECT_EQ(readText(log).find("Timed out sending out delivery receipts"), std::string::npos);
        }
    }
}

// A port nothing listens on: a listener's, closed again.
std::uint16_t closedPort() {
    auto probe = tests::proxy::ProxyTestServer::start(tests::proxy::ProxyProtocol::HttpsConnect, 1);
    return probe ? (*probe)->port() : 1;
}

// Once the direct and the alternate port failed, Wi-Fi attempts go through the system's HTTPS
// proxy, or its SOCKS proxy when only that is set, which reaches the server by name and port.
TEST_F(ZepdServerConnectionTest, FailedWiFiAttemptsGoThroughTheSystemsProxy) {
    using tests::proxy::ProxyProtocol;
    struct Case {
        ProxyProtocol protocol;
        const char* enable;
        const char* host;
        const char* port;
    };
    const Case cases[] = {{ProxyProtocol::HttpsConnect, "HTTPSEnable", "HTTPSProxy", "HTTPSPort"},
                          {ProxyProtocol::Socks5, "SOCKSEnable", "SOCKSProxy", "SOCKSPort"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enable);
        if (&c != cases) {  // a fresh device for each case
            TearDown();
            SetUp();
        }
        ASSERT_NO_FATAL_FAILURE(startServer());
        const std::uint16_t unreachable = closedPort();
        ASSERT_THAT(testing::pointProductionAt(unreachable), platform::testkit::Succeeded());
        auto proxy = tests::proxy::ProxyTestServer::start(c.protocol, server_->port());
        ASSERT_TRUE(proxy) << proxy.error().description();
        proxy_ = std::move(*proxy);
        ASSERT_NO_FATAL_FAILURE(boot());
        ASSERT_THAT(device_->simulator().setStoreValue("State:/Network/Global/Proxies",
                                                       Value(Dictionary{{c.enable, Value::int64(1)},
                                                                        {c.host, Value("127.0.0.1")},
                                                                        {c.port, Value::int64(proxy_->port())}})),
                    platform::testkit::Succeeded());
        client({"--topics", kTestTopic});
        waitForFilter();
        EXPECT_EQ(proxy_->targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(unreachable)});
        EXPECT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel),
                                            std::string("via proxy(") + (c.protocol == ProxyProtocol::HttpsConnect ? "CONNECTProxy" : "SOCKSProxy")));
    }
}

// With no interface up nothing connects; the first one to come up does.
TEST_F(ZepdServerConnectionTest, AnInterfaceComingUpWhileDisconnectedConnects) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_THAT(device_->simulator().setInterface("en0", false), platform::testkit::Succeeded());
    client({"--topics", kTestTopic});
    const auto log = device_->jobLog(kLabel);
    ASSERT_TRUE(device_->waitForLogLine(log, "no closed interfaces are usable"));
    EXPECT_EQ(server_->connections().size(), 0u);
    ASSERT_THAT(device_->simulator().setInterface("pdp_ip0", true, "127.0.0.2"), platform::testkit::Succeeded());
    const int connection = waitForFilter();
    EXPECT_EQ(server_->connections().at(connection), "127.0.0.2");
    EXPECT_TRUE(device_->waitForLogLine(log, "Reconnecting because of an interface change while disconnected."));
}

TEST_F(ZepdServerConnectionTest, WhenWiFiGoesAwayTheConnectionMovesToTheCellularInterface) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot(true));
    auto& simulator = device_->simulator();
    ASSERT_THAT(simulator.setProperties({{"WakeOnWiFiSupported", Value(true)}}), platform::testkit::Succeeded());
    ASSERT_THAT(simulator.setLinkQuality("pdp_ip0", 5), platform::testkit::Succeeded());
    client({"--topics", kTestTopic});
    const int first = waitForFilter();
    EXPECT_EQ(server_->connections().at(first), "127.0.0.1");
    ASSERT_THAT(device_->simulator().setInterface("en0", false), platform::testkit::Succeeded());
    ASSERT_TRUE(server_->waitFor([](const auto& r) {
        return std::any_of(r.begin(), r.end(), [](const ReceivedMessage& m) {
            return m.message.command == kFilter && m.peerAddress == "127.0.0.2";
        });
    }));
}

TEST_F(ZepdServerConnectionTest, AttemptsOverAPoorCellularLinkAreSpacedAndCounted) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot(true));
    auto& simulator = device_->simulator();
    ASSERT_THAT(simulator.setInterface("en0", false), platform::testkit::Succeeded());
    ASSERT_THAT(simulator.setLinkQuality("pdp_ip0", 5), platform::testkit::Succeeded());
    server_->setConnectStatuses({7, 7, 7, 7, 7, 7});
    client({"--topics", kTestTopic});
    ASSERT_TRUE(server_->waitForConnections(1));
    // The refusal reconnects at once, but not over a poor cellular link this soon.
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "hasn't passed reconnect threshold"));
    EXPECT_FALSE(server_->waitForConnections(2, std::chrono::milliseconds(1000)));
    advance(201);
    ASSERT_TRUE(server_->waitForConnections(2));
}

TEST_F(ZepdServerConnectionTest, LowPriorityPushesWaitInTheStoreUntilTheirWorkMayRun) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_TRUE(platform::launchstats::setTopicStatus(kTestTopic, platform::launchstats::kMessageStatusKeep));
    LineProcess& app = client({"--uses-als"});
    app.send(std::string("topics - - ") + kTestTopic);
    const int connection = waitForFilter();
    const std::string payload = R"({"aps":"later"})";
    ASSERT_TRUE(server_->send(connection, PushTestServer::push(kServerToken, ZEPCopyHashForString(kTestTopic),
                                                               common::Bytes(payload.begin(), payload.end()), 300, 1)));
    // Stored and acknowledged, then held: the service said to keep it.
    ASSERT_TRUE(server_->waitFor([&](const auto& r) { return countOf(r, kAck) >= 1; }));
    EXPECT_EQ(lastOf(kAck).number(8), 0u);
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "told to queue message to topic com.example.topic"));
    // The service hears of the waiting work, and once it lets the work run the push is replayed.
    advance(3);
    ASSERT_TRUE(platform::testkit::waitUntil([] {
        auto work = platform::launchstats::pendingWork();
        return work && std::find(work->begin(), work->end(), kTestTopic) != work->end();
    }));
    ASSERT_TRUE(platform::launchstats::postPendingWorkCanProcess(kTestTopic));
    auto message = app.expect("message ");
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("later"), std::string::npos);
}

// The network guidance follows the couriers that should use the internet: one that wants it and
// has no interface yet gives the null interface, then the interface it connected on; a second
// courier that wants it and never connects leaves it there (the first one with an interface
// counts) and the device still counts as connected; once no courier wants the internet, "no
// guidance". The power log has one event per change of the text.
TEST_F(ZepdServerConnectionTest, TheNetworkGuidanceNamesTheInterfaceOfTheCourierThatUsesTheInternet) {
    using platform::network::PersistentInterface;
    ASSERT_NO_FATAL_FAILURE(startServer());
    {
        auto prefs = DomainPreferences::forDomain(kZEPPreferencesDomain, common::prefs::User::Root);
        ASSERT_TRUE(prefs);
        prefs->setValue("ZEPDebugSandboxHost", Value("127.0.0.1:" + std::to_string(closedPort())));
        prefs->synchronize();
    }
    ASSERT_NO_FATAL_FAILURE(boot());
    auto guidance = [] {
        std::vector<std::string> texts;
        auto events = platform::telemetry::powerLogEvents("Network Guidance");
        if (events)
            for (const auto& e : *events)
                if (const std::string* text = e.payload.stringAt("Guidance")) texts.push_back(*text);
        return texts;
    };
    auto guided = [](const PersistentInterface& expected) {
        return platform::testkit::waitUntil([&] {
            auto set = platform::network::persistentInterface();
            return set && *set == expected;
        });
    };
    auto connectedState = [] { return platform::notify::state(kZEPIsConnectedNotification).value_or(99); };
    const auto log = device_->jobLog(kLabel);
    LineProcess& app = client({"--topics", kTestTopic});
    waitForFilter();
    ASSERT_TRUE(guided(PersistentInterface::named("en0")));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return guidance().size() >= 2; }));
    LineProcess& unreachable = client({"--env", "development", "--topics", kTestTopic});
    ASSERT_TRUE(device_->waitForLogLine(log, "development attempting to _connectStream"));
    ASSERT_TRUE(device_->waitForLogLine(log, "development: Disconnected in response to connection failure"));
    EXPECT_EQ(guidance(), (std::vector<std::string>{"(null)", "en0"}));
    EXPECT_EQ(connectedState(), 1u);

    app.send("quit");
    unreachable.send("quit");
    ASSERT_TRUE(device_->waitForLogLine(log, "production: Removing connection server"));
    ASSERT_TRUE(device_->waitForLogLine(log, "development: Removing connection server"));
    advance(3);
    ASSERT_TRUE(guided(PersistentInterface::noGuidanceValue()));
    std::vector<std::string> texts;
    EXPECT_TRUE(platform::testkit::waitUntil([&] {  // the power log is written on its own time
        texts = guidance();
        return !texts.empty() && texts.back() == "no guidance";
    }));
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(std::adjacent_find(texts.begin(), texts.end()), texts.end()) << "an event without a change";
}

}  // namespace
}  // namespace zepd
