#include "daemons/zepd/daemon/ZEPConnectionServer.h"

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "daemons/zepd/daemon/ZEPPreferences.h"
#include "daemons/zepd/test/ZepdUnitFixture.h"
#include "platform/ipc/MachPort.h"
#include "platform/ipc/SendRight.h"
#include "platform/ipc/ServiceDirectory.h"
#include "platform/testkit/Processes.h"

namespace zepd {
namespace {

using common::Value;

class RecordingDelegate final : public ZEPConnectionServerDelegate {
public:
    void connectionWasOpened(ZEPConnectionServer&) override { ++opened; }
    void connectionWasClosed(ZEPConnectionServer&) override { ++closed; }
    void connectionTopicsChanged(ZEPConnectionServer&) override { ++topicChanges; }
    void connectionChangedCriticalReliability(ZEPConnectionServer&) override {}
    bool connectionDelegateHasIdentity(ZEPConnectionServer&) override { return false; }
    bool connectionDelegateIsConnectedToService(ZEPConnectionServer&) override { return false; }
    void connectionDidReceiveOutgoingMessageToSend(ZEPConnectionServer&, platform::push::OutgoingMessage) override {}
    void connectionDidReceiveCancellationForOutgoingMessageWithID(ZEPConnectionServer&, std::uint64_t) override {}
    void connectionDidReceiveFakeMessageToSend(ZEPConnectionServer&, platform::push::OutgoingMessage) override {}
    void connectionDidRequestPerAppTokenForTopic(ZEPConnectionServer&, const std::string&, const std::string&) override {}
    void connectionDidInvalidatePerAppTokenForTopic(ZEPConnectionServer&, const std::string&, const std::string&) override {}
    void connectionHandleAckIncomingMessageWithGuid(ZEPConnectionServer*, const std::optional<std::string>&,
                                                    const std::optional<std::string>&,
                                                    const std::optional<common::Bytes>&) override {}
    int opened = 0, closed = 0, topicChanges = 0;
};

constexpr const char* kPort = "com.example.client.port";

class ZEPConnectionServerTest : public testing::ZepdUnitFixture {
protected:
    std::shared_ptr<ZEPConnectionServer> persistent(const char* port = kPort) {
        return ZEPConnectionServer::create(&delegate_, kZEPModeSystem, "production", std::string(port), std::string("client"),
                                           false, {});
    }
    common::Dictionary records() {
        auto value = ZEPCopyValueForKey(ZEPPersistentTopicsKey, 0);
        return value && value->dictionary() ? *value->dictionary() : common::Dictionary{};
    }

    RecordingDelegate delegate_;
};

TEST_F(ZEPConnectionServerTest, DropsDeliveriesBeyondOneHundredWaitingOperations) {
    // The port exists, but nobody takes its pings: every push waits for the client.
    auto port = platform::ipc::bindServiceSocket(kPort);
    ASSERT_TRUE(port);
    auto server = persistent();
    common::log::Capture capture;
    platform::push::IncomingMessage message;
    message.topic = "t";
    for (int i = 0; i < 102; ++i) server->handleReceivedMessage(message);
    EXPECT_EQ(server->queuedOperationCount(), 101u);
    EXPECT_EQ(capture.count({.text = "_queue has too many operations 101! Droping block."}), 1u);
    EXPECT_TRUE(capture.contains(server->description() + ": _queue has too many operations 101! Droping block."))
        << capture.dump();
}

TEST_F(ZEPConnectionServerTest, AFailedPingLogsTheSendError) {
    auto port = platform::ipc::bindServiceSocket(kPort);
    ASSERT_TRUE(port);
    auto server = persistent();
    server->setEnabledTopics(TopicSet{"t"}, std::nullopt, std::nullopt);
    // The client went away after its port was looked up: the ping finds nobody.
    port->reset();
    common::log::Capture capture;
    platform::push::IncomingMessage message;
    message.topic = "t";
    server->handleReceivedMessage(message);
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        settle();
        return capture.contains("Failed sending message to client: ");
    })) << capture.dump();
    EXPECT_TRUE(capture.contains("Failed sending message to client: " +
                                 platform::ipc::machErrorString(platform::ipc::kMachSendInvalidDestination)))
        << capture.dump();
}

TEST_F(ZEPConnectionServerTest, NonWakingMessagesForAClientThatIsNotReadyAreDropped) {
    auto port = platform::ipc::bindServiceSocket(kPort);
    ASSERT_TRUE(port);
    auto server = persistent();
    server->setEnabledTopics(TopicSet{"t"}, std::nullopt, std::nullopt);
    server->handleConnectionStatusChanged(true);
    server->setMessageSize(4096);
    EXPECT_EQ(server->queuedOperationCount(), 0u);
}

TEST_F(ZEPConnectionServerTest, AClientWhosePortIsGoneLosesItsTopicsWhenAPushMustWakeIt) {
    auto server = persistent("com.example.nobody");
    server->setEnabledTopics(TopicSet{"t"}, std::nullopt, std::nullopt);
    platform::push::IncomingMessage message;
    message.topic = "t";
    server->handleReceivedMessage(message);
    settle();
    EXPECT_EQ(server->enabledTopics(), TopicSet{});
    EXPECT_EQ(delegate_.closed, 1);
    EXPECT_FALSE(records().contains("com.example.nobody"));
}

TEST_F(ZEPConnectionServerTest, PersistsTheRecordOfAPortNameWithoutRepeatingTopicsAcrossLists) {
    auto port = platform::ipc::bindServiceSocket(kPort);
    ASSERT_TRUE(port);
    auto server = persistent();
    server->setEnableStatusChangeNotifications(true);
    server->setEnabledTopics(TopicSet{}, TopicSet{"a", "b", "c"}, TopicSet{"b"});
    const Value* record = nullptr;
    auto map = records();
    ASSERT_TRUE(map.contains(kPort));
    record = &map.at(kPort);
    EXPECT_FALSE(record->contains("enabled"));
    EXPECT_EQ(*record->find("opportunistic"), Value(common::Array{Value("b")}));
    EXPECT_EQ(*record->find("ignored"), Value(common::Array{Value("a"), Value("c")}));
    EXPECT_EQ(*record->stringAt("environment"), "production");
    EXPECT_EQ(*record->stringAt("processName"), "client");
    EXPECT_EQ(record->boolAt("tokenAcked"), false);
    EXPECT_EQ(record->boolAt("enableStatusUpdates"), true);
    EXPECT_FALSE(record->contains("portNameIsBundleId"));

    // Recreated at the next start with the same topics.
    auto recreated = ZEPConnectionServer::serversWithEnvironmentName(std::string("production"), &delegate_);
    ASSERT_EQ(recreated.size(), 1u);
    EXPECT_EQ(recreated[0]->connectionPortName(), std::optional<std::string>(kPort));
    EXPECT_EQ(recreated[0]->ignoredTopics(), (TopicSet{"a", "c"}));
    EXPECT_EQ(recreated[0]->opportunisticTopics(), TopicSet{"b"});
    EXPECT_TRUE(recreated[0]->enableStatusChangeNotifications());

    // No topics at all: no record.
    server->setEnabledTopics(TopicSet{}, TopicSet{}, TopicSet{});
    EXPECT_FALSE(records().contains(kPort));
}

TEST_F(ZEPConnectionServerTest, RecordsOfUnregisteredPortsAreRemovedAtStart) {
    ZEPSetValueForKey(ZEPPersistentTopicsKey,
                      Value(common::Dictionary{
                          {"com.example.gone", Value(common::Dictionary{{"environment", Value("production")},
                                                                      {"enabled", Value(common::Array{Value("t")})}})},
                          {"com.example.app", Value(common::Dictionary{{"environment", Value("production")},
                                                                     {"portNameIsBundleId", Value(true)},
                                                                     {"enabled", Value(common::Array{Value(1)})}})},
                          {"not a record", Value(3)}}),
                      0);
    EXPECT_EQ(ZEPConnectionServer::serverEnvironmentNames(), std::vector<std::string>{"production"});
    auto servers = ZEPConnectionServer::serversWithEnvironmentName(std::string("production"), &delegate_);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0]->connectionPortName(), std::optional<std::string>("com.example.app"));
    // A list that is not all strings reads as absent.
    EXPECT_FALSE(servers[0]->enabledTopics());
    EXPECT_FALSE(records().contains("com.example.gone"));
    EXPECT_TRUE(records().contains("not a record"));
}

TEST_F(ZEPConnectionServerTest, AServerWithoutAPortNameIsAlwaysAcknowledgedAndNeverPersisted) {
    auto server = ZEPConnectionServer::create(&delegate_, kZEPModeSystem, "production", std::nullopt, std::string("p"), false, {});
    server->setIsPublicTokenAcknowledged(false);
    EXPECT_TRUE(server->isPublicTokenAcknowledged());
    server->setEnabledTopics(TopicSet{"t"}, std::nullopt, std::nullopt);
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(server->processName(), "p[0]");
    EXPECT_EQ(server->processNameWithLabels(true), "process=p[0]");
}

TEST_F(ZEPConnectionServerTest, AnAcknowledgementOfAnotherTokenIsRefused) {
    auto port = platform::ipc::bindServiceSocket(kPort);
    ASSERT_TRUE(port);
    auto server = persistent();
    server->setPublicToken(common::Bytes{1, 2}, false);
    EXPECT_FALSE(server->isPublicTokenAcknowledged());
    common::log::Capture capture;
    server->acknowledgeDidReceivePublicToken(common::Bytes{9});
    EXPECT_FALSE(server->isPublicTokenAcknowledged());
    EXPECT_TRUE(capture.contains("Unrecognized token received from connectionPortName=com.example.client.port"));
    server->acknowledgeDidReceivePublicToken(common::Bytes{1, 2});
    EXPECT_TRUE(server->isPublicTokenAcknowledged());
    EXPECT_FALSE(records().contains(kPort));  // no topics: no record
}

}  // namespace
}  // namespace zepd
