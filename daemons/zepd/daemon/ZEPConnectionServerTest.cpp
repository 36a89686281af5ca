#include "daemons/zepd/daemon/ZEPConnectionServer.h"

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "daemons/zepd/daemon/ZEPPreferences.h"
#include "daemons/zepd/test/ZepdUnitFixture.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/MachPort.h"
#include "platform/ipc/SendRight.h"
#include "platform/ipc/ServiceDirectory.h"
#include "platform/push/PushProtocol.h"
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

// The client's end of a server's connection: it records the tokens it is given and confirms
// them (answering with the token) or drops them unanswered.
class ClientEnd {
public:
    explicit ClientEnd(bool confirms) : confirms_(confirms) {
        EXPECT_TRUE(listener_);
        if (!listener_) return;
        // The daemon's end, ready as the daemon's listener leaves its peers.
        listener_->setConnectionHandler(queue_, [this](platform::ipc::Connection connection) {
            connection.setTargetQueue(queue_);
            connection.setEventHandler([](common::Result<platform::ipc::Message>) {});
            connection.activate();
            accepted_ = connection;
        });
        listener_->activate();
        client_ = platform::ipc::Connection::toEndpoint(*listener_->endpoint());
        client_.setTargetQueue(queue_);
        client_.setEventHandler([this](common::Result<platform::ipc::Message> event) {
            if (!event || event->body().int64At(platform::push::keys::kMessageType) !=
                              static_cast<std::int64_t>(platform::push::MessageType::PublicToken))
                return;
            const common::Bytes* token = event->body().dataAt(platform::push::keys::kPublicToken);
            tokens_.push_back(token ? *token : common::Bytes{});
            auto reply = event->createReply();
            if (!reply || !confirms_) return;  // dropped: the daemon hears that it went unanswered
            if (token) reply->body().set(std::string(platform::push::keys::kPublicToken), Value(*token));
            std::move(*reply).send();
        });
        client_.activate();
        client_.send(Value(common::Dictionary{}));
        EXPECT_TRUE(platform::testkit::waitUntil([&] { return queue_.syncValue([&] { return accepted_.has_value(); }); }));
    }
    ~ClientEnd() {
        client_.cancel();
        if (listener_) listener_->cancel();
    }
    platform::ipc::Connection accepted() const {
        return queue_.syncValue([&] { return accepted_.value_or(platform::ipc::Connection()); });
    }
    std::vector<common::Bytes> tokens() const {
        return queue_.syncValue([&] { return tokens_; });
    }

private:
    const bool confirms_;
    platform::Queue queue_ = platform::Queue::serial("test.client-end");
    common::Result<platform::ipc::Listener> listener_ = platform::ipc::Listener::anonymous();
    platform::ipc::Connection client_;
    std::optional<platform::ipc::Connection> accepted_;
    std::vector<common::Bytes> tokens_;
};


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

    // Waits, running the main queue, until the client was given `count` tokens.
    bool waitForTokens(const ClientEnd& client, std::size_t count) {
        return platform::testkit::waitUntil([&] {
            settle();
            return client.tokens().size() >= count;
        });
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

// A token the client never confirms is delivered again 60 s after each failed delivery, three
// times at most.
TEST_F(ZEPConnectionServerTest, AnUnconfirmedTokenIsDeliveredAgainEverySixtySecondsThreeTimesAtMost) {
    auto port = platform::ipc::bindServiceSocket(kPort);
    ASSERT_TRUE(port);
    ClientEnd client(false);
    auto server = ZEPConnectionServer::create(&delegate_, kZEPModeSystem, "production", std::string(kPort), std::string("client"),
                                              false, client.accepted());
    server->connectionHandshakeDidComplete();
    const common::Bytes token{1, 2, 3};
    common::log::Capture capture;
    // The 60 s count from the daemon hearing that a delivery went unanswered, which comes after
    // the client has the token.
    auto unanswered = [&](std::size_t count) {
        return platform::testkit::waitUntil([&] {
            settle();
            return capture.count({.text = "No reply received when updating public token."}) >= count;
        });
    };
    server->setPublicToken(token, true);
    ASSERT_TRUE(waitForTokens(client, 1));
    for (std::size_t delivered = 2; delivered <= 4; ++delivered) {
        ASSERT_TRUE(unanswered(delivered - 1)) << capture.dump();
        advance(std::chrono::seconds(59));
        EXPECT_EQ(client.tokens().size(), delivered - 1);
        advance(std::chrono::seconds(1));
        ASSERT_TRUE(waitForTokens(client, delivered));
        EXPECT_EQ(server->publicTokenDeliveryRetries(), static_cast<std::int64_t>(delivered - 1));
    }
    advance(std::chrono::seconds(600));
    EXPECT_EQ(client.tokens(), std::vector<common::Bytes>(4, token));
    EXPECT_FALSE(server->isPublicTokenAcknowledged());
}

// A confirmed token that changes reaches a connected client without waking it, once; the same
// token again is not delivered unless a confirmation is asked for; and a client that is not
// connected is not woken for a change that needs no confirmation.
TEST_F(ZEPConnectionServerTest, AChangedTokenReachesAConnectedClientOnceWithoutWakingIt) {
    auto port = platform::ipc::bindServiceSocket(kPort);
    ASSERT_TRUE(port);
    ClientEnd client(true);
    auto server = ZEPConnectionServer::create(&delegate_, kZEPModeSystem, "production", std::string(kPort), std::string("client"),
                                              false, client.accepted());
    server->connectionHandshakeDidComplete();
    server->setPublicToken(common::Bytes{1}, true);
    ASSERT_TRUE(waitForTokens(client, 1));
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        settle();
        return server->isPublicTokenAcknowledged();
    }));
    server->setPublicToken(common::Bytes{2}, false);
    ASSERT_TRUE(waitForTokens(client, 2));
    server->setPublicToken(common::Bytes{2}, false);
    server->setPublicToken(common::Bytes{2}, true);
    ASSERT_TRUE(waitForTokens(client, 3));
    settle();
    EXPECT_EQ(client.tokens(), (std::vector<common::Bytes>{{1}, {2}, {2}}));

    // Not connected: nothing is queued and the client is not pinged.
    auto asleep = persistent("com.example.client.asleep");
    asleep->setIsPublicTokenAcknowledged(true);
    ASSERT_TRUE(asleep->isPublicTokenAcknowledged());
    common::log::Capture capture;
    asleep->setPublicToken(common::Bytes{3}, false);
    settle();
    EXPECT_EQ(asleep->queuedOperationCount(), 0u);
    EXPECT_FALSE(capture.contains("Pinging client via mach")) << capture.dump();
}

}  // namespace
}  // namespace zepd
