// The push proxy's transport, slave and master over a recording paired-device service, on the
// main queue with virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <utility>

#include "common/log/Capture.h"
#include "common/plist/PropertyList.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/proxy/ZEPProxyMaster.h"
#include "daemons/zepd/proxy/ZEPProxySlave.h"
#include "daemons/zepd/proxy/ZEPWYNProxyManager.h"
#include "daemons/zepd/test/ZepdUnitFixture.h"
#include "platform/network/PersistentInterface.h"
#include "platform/testkit/Processes.h"

namespace zepd {
namespace {

using common::Dictionary;
using common::Value;

// What the manager sent, kept on a queue of its own (sends come from the manager's send queue).
class RecordingService final : public ZEPWYNService {
public:
    // One accepted send, with the property list already decoded so tests can compare single keys.
    struct Sent {
        Dictionary message;
        std::string destination;
        std::int64_t priority = 0;
        Dictionary options;
    };
    // Reached only through queue_, because the manager's send queue and the test's main queue both
    // touch it.
    struct State {
        std::vector<Sent> sent;
        // The two flags are nearby and then active, so the service starts with a near, active
        // phone.
        std::vector<ZEPWYNDevice> devices{{"phone-1", true, true}};
        int next = 0;
        int deviceLookups = 0;  // one per send
        std::function<void(const std::string&)> duringSend;
    };

    // The delegate is dropped: tests play the service themselves and call the manager's service...
    // methods directly.
    common::Result<void> setDelegate(ZEPWYNServiceDelegate*, platform::Queue) override { return {}; }
    std::vector<ZEPWYNDevice> devices() const override {
        return queue_.syncValue([&] {
            // Counted even though the method is const, which works because the state sits behind a
            // pointer. A rising count shows that the manager has looked for a device, also when it
            // then sends nothing.
            ++state_->deviceLookups;
            return state_->devices;
        });
    }
    int deviceLookups() const {
        return queue_.syncValue([&] { return state_->deviceLookups; });
    }
    std::string defaultPairedDevice() const override { return "default-paired"; }
    // Leaving out LocalDelivery lets a test check that an unsupported option is missing from the
    // options sent.
    std::optional<std::string> optionName(ZEPWYNSendOption option) const override {
        if (option == ZEPWYNSendOption::LocalDelivery) return std::nullopt;  // a service without it
        return option == ZEPWYNSendOption::FireAndForget ? "fire" : "enforce";
    }
    // Identifiers run send-1, send-2 and so on over all commands, daemon-alive and drain messages
    // included, and tests work out the identifiers they need from that order.
    common::Result<std::string> sendData(const common::Bytes& data, const std::string& destination, std::int64_t priority,
                                         const Dictionary& options) override {
        auto decoded = common::plist::read(data);
        std::function<void(const std::string&)> duringSend;
        std::string identifier = queue_.syncValue([&]() -> std::string {
            // Data that does not decode is kept as an empty dictionary, so the number of sends
            // stays right.
            state_->sent.push_back({decoded && decoded->dictionary() ? *decoded->dictionary() : Dictionary{}, destination, priority, options});
            // Taking the hook out with exchange makes it run for one send only.
            duringSend = std::exchange(state_->duringSend, nullptr);
            return "send-" + std::to_string(++state_->next);
        });
        // Called outside queue_: a hook that came back to the service would otherwise wait on the
        // serial queue it was running on.
        if (duringSend) duringSend(identifier);
        return identifier;
    }
    // Run once, on the send queue, by the next send before it returns its identifier.
    void setDuringNextSend(std::function<void(const std::string&)> hook) {
        queue_.sync([&] { state_->duringSend = std::move(hook); });
    }

    std::vector<Sent> sent() const {
        return queue_.syncValue([&] { return state_->sent; });
    }
    // Filters everything recorded since the start, as nothing clears the list; tests compare
    // totals.
    std::vector<Dictionary> sentWithCommand(ZEPProxyCommand command) const {
        std::vector<Dictionary> out;
        for (const auto& s : sent())
            if (Value(s.message).int64At("c") == static_cast<std::int64_t>(command)) out.push_back(s.message);
        return out;
    }
    void setDevices(std::vector<ZEPWYNDevice> devices) {
        queue_.sync([&] { state_->devices = std::move(devices); });
    }

private:
    // Serial, so recording a message, numbering it and taking the hook happen as one step.
    platform::Queue queue_ = platform::Queue::serial("test.recording-service");
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Overrides only the three callbacks the transport tests look at.
class RecordingListener final : public ZEPWYNProxyManagerListener {
public:
    void proxyManagerIsNearbyChanged(ZEPWYNProxyManager&, bool nearby) override { nearbyChanges.push_back(nearby); }
    void proxyManagerReceivedDaemonAliveNotification(ZEPWYNProxyManager&) override { ++daemonAlive; }
    void proxyManagerReceivedPush(ZEPWYNProxyManager&, const Dictionary& push, std::int64_t interface, std::uint64_t generation,
                                  const std::string& guid, const std::string& environmentName) override {
        pushes.push_back({push, interface, generation, guid, environmentName});
    }
    struct Push {
        Dictionary push;
        std::int64_t interface;
        std::uint64_t generation;
        std::string guid, environmentName;
    };
    std::vector<bool> nearbyChanges;
    int daemonAlive = 0;
    std::vector<Push> pushes;
};

// Keeps values in memory so that environments are built without the machine's real preferences.
class MemoryPreferences final : public PreferenceSource {
public:
    std::optional<Value> value(std::string_view key) const override {
        auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<Value>(it->second);
    }
    void setValue(std::string_view key, std::optional<Value> value) override {
        if (value) values.insert_or_assign(std::string(key), *value);
        else values.erase(std::string(key));
    }
    void synchronize() override {}
    // std::less<> allows lookup by string_view without building a string first.
    std::map<std::string, Value, std::less<>> values;
};

// Each test gets a manager over a RecordingService and the production environment. service_ only
// borrows the service, whose ownership goes to the manager, so it must not be used once TearDown
// has reset manager_.
class ZEPProxyTest : public testing::ZepdUnitFixture {
protected:
    void SetUp() override {
        ZepdUnitFixture::SetUp();
        auto service = std::make_unique<RecordingService>();
        service_ = service.get();
        // The shared_ptr around the unique_ptr makes the lambda copyable, as a std::function
        // requires. The factory can hand out the service once; a second call would return null.
        manager_ = std::make_unique<ZEPWYNProxyManager>(
            [service = std::shared_ptr<std::unique_ptr<RecordingService>>(new std::unique_ptr<RecordingService>(std::move(service)))](
                const std::string& channel) -> std::unique_ptr<ZEPWYNService> {
                EXPECT_EQ(channel, kZEPPushProxyChannel);
                return std::move(*service);
            });
        // The service need not be there as soon as the constructor returns, so the test polls
        // until the manager has it.
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            settle();
            return manager_->hasService();
        }));
        environment_ = environments_.environmentForName("production");
        ASSERT_NE(environment_, nullptr);
    }
    void TearDown() override {
        // The manager goes before the base fixture it was set up on.
        manager_.reset();
        ZepdUnitFixture::TearDown();
    }
    // Waits until `count` messages of `command` went out.
    std::vector<Dictionary> waitForSent(ZEPProxyCommand command, std::size_t count) {
        std::vector<Dictionary> sent;
        // count is a total since SetUp, so a test expecting a second message passes 2.
        EXPECT_TRUE(platform::testkit::waitUntil([&] {
            settle();
            sent = service_->sentWithCommand(command);
            return sent.size() >= count;
        })) << "command " << static_cast<int>(command);
        return sent;
    }
    // Everything sent so far has been taken by the service and its acceptance seen.
    void drainSends() {
        // Command 0 serves as a marker. Sends leave in order, so once the marker has been
        // recorded, everything asked for before it has been too.
        manager_->sendProxyMessage({{"c", Value::int64(0)}});
        // Old markers stay in the list: the first call waits for one, the second for two.
        waitForSent(static_cast<ZEPProxyCommand>(0), drained_ + 1);
        ++drained_;
        settle();
    }
    // Encodes the message as a binary property list and delivers it as the service would, by
    // default from the phone that is active at the start.
    void receive(Dictionary message, const std::string& from = "phone-1") {
        auto data = common::plist::writeBinary(Value(std::move(message)));
        ASSERT_TRUE(data);
        manager_->serviceIncomingData(*data, from);
    }

    MemoryPreferences preferences_, system_;
    // Built from the two sources above, so it must be declared after them: members are initialised
    // in declaration order.
    ZEPEnvironmentTable environments_{preferences_, system_, [] { return false; },
                                      EnvironmentEndpoints{"http://bag.example/bag", "http://dev.example/bag", "http://qa.example/bag",
                                                           "push.example", "sandbox.example", "qa.example"}};
    ZEPEnvironment* environment_ = nullptr;
    RecordingService* service_ = nullptr;
    std::unique_ptr<ZEPWYNProxyManager> manager_;
    std::size_t drained_ = 0;
};

// Covers addressing, key layout and two reasons for not sending: a topic hash of the wrong length
// and no active paired device.
TEST_F(ZEPProxyTest, MessagesGoToThePairedDeviceWithTheirKeysAndShortHashesAreNotSent) {
    // Found near at start: one daemon-alive message, urgent, fire-and-forget.
    auto alive = waitForSent(ZEPProxyCommand::DaemonAlive, 1);
    EXPECT_EQ(alive[0].size(), 1u);  // no guid, no environment
    const auto first = service_->sent().front();
    EXPECT_EQ(first.destination, "default-paired");
    EXPECT_EQ(first.priority, 300);
    // LocalDelivery has no name in this service, so only fire and enforce appear.
    EXPECT_EQ(first.options, (Dictionary{{"fire", Value(true)}, {"enforce", Value(false)}}));

    manager_->sendFilter("production", "g1", {"a.topic"}, {}, {});
    auto filter = waitForSent(ZEPProxyCommand::Filter, 1)[0];
    EXPECT_EQ(filter.at("pG"), Value("g1"));
    EXPECT_EQ(filter.at("e"), Value("production"));
    EXPECT_EQ(filter.at("eT"), Value(common::Array{Value("a.topic")}));
    EXPECT_EQ(filter.at("iT"), Value(common::Array{}));  // present, empty
    EXPECT_EQ(filter.at("oT"), Value(common::Array{}));

    // 19 bytes is one short and must be dropped; the 20-byte hash filled with 2 is the one
    // expected to arrive.
    manager_->sendAppTokenGenerate(common::Bytes(19, 1), std::nullopt, 7, "g1", "production");
    manager_->sendAppTokenGenerate(common::Bytes(20, 2), common::Bytes{9}, 7, "g1", "production");
    auto requests = waitForSent(ZEPProxyCommand::AppTokenGenerate, 1);
    // The wait above ends at the first request. Draining and reading again proves that no second
    // one was merely late.
    drainSends();
    requests = service_->sentWithCommand(ZEPProxyCommand::AppTokenGenerate);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].at("tH"), Value(common::Bytes(20, 2)));
    EXPECT_EQ(requests[0].at("a"), Value::uint16(7));

    // Without an active paired device the message is dropped.
    service_->setDevices({{"phone-1", true, false}});
    // An absent message could also be a late one. The lookup count, read before the call, tells
    // when the manager has got as far as looking for a device.
    const int lookups = service_->deviceLookups();
    manager_->sendInactive("production", "g1");
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return service_->deviceLookups() > lookups; }));
    EXPECT_TRUE(service_->sentWithCommand(ZEPProxyCommand::Inactive).empty());
}

// Sends spoiled variants of a good push and expects each to be dropped, then sends the good one
// and sees it delivered, which shows that the variants failed because of what was spoiled.
TEST_F(ZEPProxyTest, OnlyWellFormedDataFromTheActivePairedDeviceIsDelivered) {
    RecordingListener listener;
    manager_->setListener(&listener, "production");
    const Dictionary push{{"k", Value("v")}};
    // Builds a valid push with GUID g1 and generation 3; entries in extra replace keys of the same
    // name, for instance the number under g by the text 3.
    auto received = [](std::int64_t interface, Dictionary extra = {}) {
        Dictionary m{{"c", Value::int64(6)}, {"pG", Value("g1")}, {"e", Value("production")},
                     {"p", Value(Dictionary{{"k", Value("v")}})}, {"i", Value::int64(interface)}, {"g", Value::uint64(3)}};
        for (auto& [k, v] : extra) m[k] = v;
        return m;
    };
    struct Case {
        const char* what;
        Dictionary message;
        std::string from;
    } dropped[] = {
        {"interface 2", received(2), "phone-1"},
        {"from another device", received(1), "stranger"},
        {"push not a dictionary", received(1, {{"p", Value("text")}}), "phone-1"},
        {"generation not a number", received(1, {{"g", Value("3")}}), "phone-1"},
        {"guid not a string", received(1, {{"pG", Value::int64(1)}}), "phone-1"},
        {"no listener for the environment", received(1, {{"e", Value("development")}}), "phone-1"},
        {"unknown command", {{"c", Value::int64(16)}, {"pG", Value("g1")}, {"e", Value("production")}}, "phone-1"},
    };
    for (const Case& c : dropped) {
        SCOPED_TRACE(c.what);
        receive(c.message, c.from);
        EXPECT_TRUE(listener.pushes.empty());
    }
    // Not even a dictionary: logged and counted as an unknown command.
    manager_->serviceIncomingData(common::Bytes{'x'}, "phone-1");
    receive(received(1));
    ASSERT_EQ(listener.pushes.size(), 1u);
    EXPECT_EQ(listener.pushes[0].push, push);
    EXPECT_EQ(listener.pushes[0].interface, 1);
    EXPECT_EQ(listener.pushes[0].generation, 3u);
    EXPECT_EQ(listener.pushes[0].guid, "g1");

    // After a switch, the phone active now is the one heard.
    std::atomic<bool> acknowledged = false;  // run on the send queue
    manager_->serviceDidSwitchActivePairedDevice(ZEPWYNDevice{"phone-2", true, true}, [&] { acknowledged = true; });
    waitForSent(ZEPProxyCommand::DaemonAlive, 2);
    // Checked right after the wait, the flag also shows that the acknowledgement has run by the
    // time the second daemon-alive message is seen.
    EXPECT_TRUE(acknowledged);
    // The interface number marks the sender: 1 comes from the old phone and must be lost, 0 from
    // the new one.
    receive(received(1), "phone-1");
    receive(received(0), "phone-2");
    ASSERT_EQ(listener.pushes.size(), 2u);
    EXPECT_EQ(listener.pushes[1].interface, 0);
    // No paired device active any more: nobody is heard, not even the last one.
    manager_->serviceDevicesChanged({{"phone-2", true, false}});
    // phone-2 is still near here; only its active flag went false.
    receive(received(0), "phone-2");
    EXPECT_EQ(listener.pushes.size(), 2u);
    // The listener is a local and was registered by plain pointer, so it is taken off before it
    // goes out of scope.
    manager_->removeListener(&listener, "production");
}

// Virtual time drives the ten-second wait, so 9 s and 11 s away can be tested without sleeping.
TEST_F(ZEPProxyTest, NearbyChangesReachListenersOnceAndWiFiIsAssertedOnlyAfterTenSecondsAway) {
    // Waiting for the start's message fixes the baseline; the later counts of 2 and 3 build on it.
    waitForSent(ZEPProxyCommand::DaemonAlive, 1);
    ASSERT_TRUE(manager_->isNearby());
    RecordingListener listener;
    manager_->setListener(&listener, "production");
    const std::vector<ZEPWYNDevice> away{{"phone-1", false, true}}, near{{"phone-1", true, true}};

    manager_->serviceNearbyDevicesChanged(away);
    manager_->serviceDevicesChanged(away);  // the same answer changes nothing
    EXPECT_EQ(listener.nearbyChanges, std::vector<bool>{false});
    EXPECT_FALSE(manager_->canUseProxy());
    advance(std::chrono::seconds(9));
    manager_->serviceNearbyDevicesChanged(near);  // back within ten seconds
    // 9 s plus 5 s is 14 s after leaving, beyond the ten-second mark, so this would catch a timer
    // that coming back had not stopped.
    advance(std::chrono::seconds(5));
    EXPECT_FALSE(manager_->isAssertingWiFi());
    EXPECT_FALSE(platform::network::isWakeOnWiFiRequested());
    EXPECT_EQ(listener.nearbyChanges, (std::vector<bool>{false, true}));
    waitForSent(ZEPProxyCommand::DaemonAlive, 2);  // one more, for coming near again

    manager_->serviceNearbyDevicesChanged(away);
    // A new absence counts from zero: nothing at 9 s, asserted by 11 s.
    advance(std::chrono::seconds(9));
    EXPECT_FALSE(manager_->isAssertingWiFi());
    advance(std::chrono::seconds(2));
    EXPECT_TRUE(manager_->isAssertingWiFi());
    EXPECT_TRUE(platform::network::isWakeOnWiFiRequested());
    EXPECT_TRUE(platform::network::isWiFiAutoAssociationRequested());
    manager_->serviceNearbyDevicesChanged(near);
    EXPECT_FALSE(manager_->isAssertingWiFi());  // dropped at once
    EXPECT_FALSE(platform::network::isWakeOnWiFiRequested());
    // Three in total, one at the start and one for each of the two returns; draining first makes
    // sure a fourth would be seen.
    drainSends();
    EXPECT_EQ(service_->sentWithCommand(ZEPProxyCommand::DaemonAlive).size(), 3u);
    manager_->removeListener(&listener, "production");
}

// The acceptance of a send, which brings its identifier, and its outcome reach the manager
// separately, and this runs both orders. The failure is handed to the client with code 4, not with
// the link error's own 1.
TEST_F(ZEPProxyTest, AFailedClientMessageIsAnsweredFourWhicheverComesFirstAcceptanceOrOutcome) {
    // Pairs of message identifier and error code.
    std::vector<std::pair<std::uint64_t, std::int64_t>> failures;
    auto onFailure = [&](const platform::push::OutgoingMessage& m, const common::Error& e) { failures.emplace_back(m.identifier, e.code()); };
    platform::push::OutgoingMessage message;
    message.topic = "a.topic";
    message.identifier = 41;
    manager_->sendMessage(message, "g1", "production", onFailure);
    drainSends();  // accepted first
    ASSERT_EQ(manager_->pendingZEPMessageCount(), 1u);
    // send-1 was the daemon-alive message at the start, send-2 is this one, and send-3 the drain's
    // marker.
    const std::string firstId = "send-2";
    manager_->serviceDidSend(firstId, false, common::Error("link", 1, "gone"));
    EXPECT_EQ(failures, (std::vector<std::pair<std::uint64_t, std::int64_t>>{{41, 4}}));
    EXPECT_EQ(manager_->pendingZEPMessageCount(), 0u);

    // The outcome before the acceptance (the service answered while the send was on its way
    // back): still answered, once. An outcome of another client of the channel heard meanwhile
    // is not kept once no send can claim it.
    message.identifier = 42;
    // The hook runs inside the service's send, before the identifier is returned, and posts both
    // outcomes to the main queue. They are therefore queued ahead of anything the manager can do
    // with the identifier.
    service_->setDuringNextSend([this](const std::string& identifier) {
        platform::Queue::main().async([this, identifier] {
            manager_->serviceDidSend(identifier, false, common::Error("link", 1, "gone"));
            manager_->serviceDidSend("another-client-1", true, std::nullopt);
        });
    });
    manager_->sendMessage(message, "g1", "production", onFailure);
    drainSends();
    // One entry from the first part and one from this; a third would mean the early outcome was
    // applied twice.
    EXPECT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures.back(), (std::pair<std::uint64_t, std::int64_t>{42, 4}));
    EXPECT_EQ(manager_->earlyOutcomeCount(), 0u);
    manager_->serviceDidSend("another-client-2", false, common::Error("link", 1, "gone"));  // nothing in flight
    EXPECT_EQ(manager_->earlyOutcomeCount(), 0u);
    // A message sent well is forgotten and nobody hears of it.
    message.identifier = 43;
    manager_->sendMessage(message, "g1", "production", onFailure);
    drainSends();
    EXPECT_EQ(manager_->pendingZEPMessageCount(), 1u);
    // Message 42 took send-4 and its drain send-5, which leaves send-6 for message 43.
    manager_->serviceDidSend("send-6", true, std::nullopt);
    EXPECT_EQ(manager_->pendingZEPMessageCount(), 0u);
    EXPECT_EQ(failures.size(), 2u);
}

// Counts the notices that carry no data and keeps outgoing messages; acks, token requests and
// tracing are ignored.
class RecordingSlaveDelegate final : public ZEPProxySlaveDelegate {
public:
    void pushTokenBecameInvalidForSlave(ZEPProxySlave&) override { ++tokenInvalidations; }
    void requestFilterForSlave(ZEPProxySlave&) override { ++filterRequests; }
    void slaveBecameInactive(ZEPProxySlave&) override { ++inactivations; }
    void slaveRequestPushAckResponse(ZEPProxySlave&, std::int64_t, const std::optional<common::Bytes>&, const std::optional<common::Bytes>&,
                                     std::int64_t, std::uint64_t) override {}
    void slaveRequestSendOutgoingMessage(ZEPProxySlave&, platform::push::OutgoingMessage message) override {
        outgoing.push_back(std::move(message));
    }
    void slaveRequestAppTokenGenerate(ZEPProxySlave&, const common::Bytes&, const std::optional<common::Bytes>&, std::uint16_t) override {}
    void slaveMessageTracing(ZEPProxySlave&, std::uint32_t, const std::optional<std::string>&, const std::optional<common::Bytes>&,
                             const std::optional<common::Bytes>&) override {}
    int tokenInvalidations = 0, filterRequests = 0, inactivations = 0;
    std::vector<platform::push::OutgoingMessage> outgoing;
};

// Uses a real manager, so what the phone would hear is read from the recorded sends, while
// requests to the courier are read from the delegate.
TEST_F(ZEPProxyTest, ASlaveConnectsAndDisconnectsByItsStatesAndTellsThePhoneOnlyOfRealChanges) {
    RecordingSlaveDelegate delegate;
    auto slave = std::make_shared<ZEPProxySlave>(*environment_, "g1");
    slave->setProxyManager(manager_.get());
    slave->setDelegate(&delegate);
    // This brings the first token the slave gets, so no invalidation is counted for it.
    slave->incomingPresence(common::Bytes{1}, common::Bytes{2}, common::Bytes{3}, common::Bytes{7}, std::string("Tiklo3,2"));
    ASSERT_TRUE(slave->isActive());
    // All eight combinations of active and state 0 to 3. State 3 while active asks to connect
    // again, and state 1 while inactive asks to disconnect.
    struct Case {
        bool active;
        std::uint32_t state;
        bool connect, disconnect;
    } cases[] = {{true, 0, true, false},  {true, 1, false, false},  {true, 2, false, false},  {true, 3, true, false},
                 {false, 0, false, false}, {false, 1, false, true}, {false, 2, false, true}, {false, 3, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.active) + " " + std::to_string(c.state));
        // A fresh slave for each row keeps states from carrying over. It has no proxy manager, so
        // its setState calls send nothing that would disturb the counts below.
        auto probe = std::make_shared<ZEPProxySlave>(*environment_, "probe");
        // A presence without any values is enough to activate.
        if (c.active) probe->incomingPresence(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        probe->setState(c.state, 1);
        EXPECT_EQ(probe->needsToConnectOnInterface(1), c.connect);
        EXPECT_EQ(probe->needsToDisconnectOnInterface(1), c.disconnect);
    }
    drainSends();
    const std::size_t before = service_->sentWithCommand(ZEPProxyCommand::IsConnected).size();
    // The first step makes the slave connected and sends true. The second adds an interface to a
    // connected slave and sends nothing. Only when the last interface drops does false follow.
    slave->setState(2, 0);
    slave->setState(2, 1);
    slave->setState(0, 0);  // still connected on NonCellular: nothing to tell
    slave->setState(0, 1);
    // Waits for the two expected messages, then drains and counts again, so a surplus message
    // fails the test.
    auto told = waitForSent(ZEPProxyCommand::IsConnected, before + 2);
    drainSends();
    told = service_->sentWithCommand(ZEPProxyCommand::IsConnected);
    ASSERT_EQ(told.size(), before + 2);
    EXPECT_EQ(told[before].at("cS"), Value(true));
    EXPECT_EQ(told[before + 1].at("cS"), Value(false));

    // A filter only asks for the server's filter when it changed and the slave is connected.
    slave->setState(2, 1);
    // The first call changes the topics, the second repeats them and the third has another GUID,
    // so one request is expected.
    slave->proxyManagerIncomingFilter(*manager_, "g1", "production", {"a.topic"}, {}, {});
    slave->proxyManagerIncomingFilter(*manager_, "g1", "production", {"a.topic"}, {}, {});
    slave->proxyManagerIncomingFilter(*manager_, "other", "production", {"b.topic"}, {}, {});
    EXPECT_EQ(delegate.filterRequests, 1);

    // A reverse push for another master is ignored; results go back only for the phone's own.
    platform::push::OutgoingMessage message;
    // The GUID is what the slave remembers to match the result; without one no answer would be
    // sent back.
    message.guid = "m1";
    message.identifier = 5;
    // One call has the wrong GUID, the other the wrong environment; either alone is enough to be
    // ignored.
    slave->proxyManagerSendReversePush(*manager_, message, "other", "production");
    slave->proxyManagerSendReversePush(*manager_, message, "g1", "development");
    EXPECT_TRUE(delegate.outgoing.empty());
    slave->proxyManagerSendReversePush(*manager_, message, "g1", "production");
    ASSERT_EQ(delegate.outgoing.size(), 1u);
    // The first call removes m1 from the pending set and sends r = 0 for the missing error; the
    // second finds nothing pending and sends nothing.
    slave->handleResultForSendingOutgoingMessage(std::nullopt, message);
    slave->handleResultForSendingOutgoingMessage(std::nullopt, message);  // answered already
    auto responses = waitForSent(ZEPProxyCommand::ReversePushResponse, 1);
    drainSends();
    responses = service_->sentWithCommand(ZEPProxyCommand::ReversePushResponse);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].at("mG"), Value("m1"));
    EXPECT_EQ(responses[0].at("r"), Value::int64(0));

    // A different token invalidates the presences sent so far; an invalidated slave stays inactive.
    slave->incomingPresence(std::nullopt, std::nullopt, std::nullopt, common::Bytes{8}, std::nullopt);
    // Token {8} replaces the {7} of the first presence, hence one invalidation.
    EXPECT_EQ(delegate.tokenInvalidations, 1);
    slave->invalidate();
    // The slave was still active, so invalidate caused exactly one inactivation.
    EXPECT_EQ(delegate.inactivations, 1);
    slave->setActive(true);
    EXPECT_FALSE(slave->isActive());
}

// Hands out fixed login material and records the server time of each request. The retry checks use
// the length of serverTimes as the number of presences built.
class RecordingMasterDelegate final : public ZEPProxyMasterDelegate {
public:
    ZEPLoginMaterial proxyMasterGenerateCert(std::optional<std::uint64_t> serverTime) override {
        serverTimes.push_back(serverTime);
        return {common::Bytes{1}, common::Bytes{2}, common::Bytes{3}};
    }
    // No token, so that the presence can be checked for leaving out t.
    std::optional<common::Bytes> proxyMasterPublicToken() override { return std::nullopt; }
    void proxyMasterReceivedPushToken(const common::Bytes&) override {}
    void proxyMasterReceivedMessageSize(std::optional<std::uint64_t>, std::optional<std::uint64_t>) override {}
    void proxyMasterRequestFilter() override { ++filterRequests; }
    void proxyMasterReceivedPush(const Dictionary&, std::int64_t, std::uint64_t) override {}
    void proxyMasterReceivedAppTokenGenerateResponse(const std::optional<common::Bytes>&, const std::optional<common::Error>&) override {}
    void proxyMasterIsConnectedChanged(bool connected) override { connectedChanges.push_back(connected); }
    std::vector<std::optional<std::uint64_t>> serverTimes;
    int filterRequests = 0;
    std::vector<bool> connectedChanges;
};

// Records a missing error as 0, so success and failure fit the same pair type.
class RecordingOriginator final : public ZEPOutgoingMessageOriginator {
public:
    void handleResultForSendingOutgoingMessage(const std::optional<common::Error>& error,
                                               const platform::push::OutgoingMessage& message) override {
        results.emplace_back(message.identifier, error ? error->code() : 0);
    }
    std::optional<common::Bytes> publicToken() const override { return std::nullopt; }
    bool isConnected() const override { return true; }
    std::string description() const override { return "originator"; }
    std::vector<std::pair<std::uint64_t, std::int64_t>> results;
};

// Follows a master through one proxy session: announcing, retrying, waiting for results and
// ending.
TEST_F(ZEPProxyTest, AMasterAnnouncesItselfWhenNearRetriesExpiredNoncesInSecondsAndFailsWhatWaitsWhenItEnds) {
    RecordingMasterDelegate delegate;
    ZEPProxyMaster master(*environment_);
    master.setProxyManager(manager_.get());
    master.setDelegate(&delegate);
    waitForSent(ZEPProxyCommand::DaemonAlive, 1);

    // Away: activation sends nothing; coming near sends the presence.
    manager_->serviceNearbyDevicesChanged({{"phone-1", false, true}});
    master.setActive(true);
    drainSends();
    EXPECT_TRUE(service_->sentWithCommand(ZEPProxyCommand::Presence).empty());
    manager_->serviceNearbyDevicesChanged({{"phone-1", true, true}});
    auto presences = waitForSent(ZEPProxyCommand::Presence, 1);
    EXPECT_EQ(presences[0].at("pG"), Value(master.guid()));
    EXPECT_EQ(presences[0].at("ce"), Value(common::Bytes{1}));
    EXPECT_FALSE(presences[0].contains("t"));  // no token yet
    EXPECT_EQ(delegate.filterRequests, 1);

    // Expired nonces: retries after 2, 4 and 8 seconds, with the server's time; a size message
    // (the presence went through) starts the series again.
    const std::chrono::seconds expected[] = {std::chrono::seconds(2), std::chrono::seconds(4), std::chrono::seconds(8)};
    for (auto delay : expected) {
        // The reports come without time passing in between, so three retries are pending side by
        // side, due 2, 4 and 8 s from now.
        master.proxyManagerExpiredNonce(*manager_, 1234, master.guid(), "production");
        EXPECT_EQ(master.presenceRetryDelay(), delay);
    }
    // Drops the entries of earlier presences so that only retries are counted.
    delegate.serverTimes.clear();
    // At 2 s the first retry fires; 6 s later, at 8 s, the second and third have fired too.
    advance(std::chrono::seconds(2));
    EXPECT_EQ(delegate.serverTimes.size(), 1u);
    advance(std::chrono::seconds(6));
    EXPECT_EQ(delegate.serverTimes, (std::vector<std::optional<std::uint64_t>>{1234, 1234, 1234}));
    master.proxyManagerIncomingMessageSize(*manager_, 4096, std::nullopt, master.guid(), "production");
    // Schedules the first retry of the new series, which counts among the nine below.
    master.proxyManagerExpiredNonce(*manager_, std::nullopt, master.guid(), "production");
    EXPECT_EQ(master.presenceRetryDelay(), std::chrono::seconds(2));
    // The series stops once the wait would pass 600 s: nine retries (2 … 512 s) in all, then
    // none, however many more reports come.
    for (int i = 0; i < 12; ++i) master.proxyManagerExpiredNonce(*manager_, std::nullopt, master.guid(), "production");
    delegate.serverTimes.clear();
    // 7200 s in all, far beyond the longest wait of 512 s, so a tenth retry would have shown up.
    for (int i = 0; i < 12; ++i) advance(std::chrono::seconds(600));
    EXPECT_EQ(delegate.serverTimes.size(), 9u);
    EXPECT_GT(master.presenceRetryDelay(), ZEPProxyMaster::kMaxPresenceRetryDelay);
    // A fresh presence starts the series again.
    master.sendPresenceMessage();
    // Without the reset the delay would still be past the limit and could not read 2 s here.
    master.proxyManagerExpiredNonce(*manager_, std::nullopt, master.guid(), "production");
    EXPECT_EQ(master.presenceRetryDelay(), std::chrono::seconds(2));

    // Results: an unknown message GUID does nothing; a known one reaches its originator once.
    auto originator = std::make_shared<RecordingOriginator>();
    platform::push::OutgoingMessage message;
    message.identifier = 1;
    // The message is passed by value, so changing the identifier afterwards does not affect what
    // was handed over. The master keeps only a weak pointer to the originator, which the local
    // shared_ptr keeps alive.
    master.sendMessage(originator, message);
    message.identifier = 2;
    master.sendMessage(originator, message);
    message.identifier = 3;
    master.sendMessage(originator, message);
    auto sent = waitForSent(ZEPProxyCommand::ReversePush, 3);
    // The test set no GUID of its own, so it takes the one that went out with the first message.
    const std::string firstGUID = *Value(sent[0].at("rP")).stringAt("guid");
    // An unknown GUID, the right one, then the right one again; only the middle call may produce a
    // result.
    master.proxyManagerReversePushResponse(*manager_, 0, "unknown", 1, master.guid(), "production");
    master.proxyManagerReversePushResponse(*manager_, 0, firstGUID, 1, master.guid(), "production");
    master.proxyManagerReversePushResponse(*manager_, 0, firstGUID, 1, master.guid(), "production");
    EXPECT_EQ(originator->results, (std::vector<std::pair<std::uint64_t, std::int64_t>>{{1, 0}}));
    EXPECT_EQ(master.outgoingMessageCount(), 2u);

    // Ending proxy mode fails the two that wait with 5 and sends the inactive message.
    master.setActive(false);
    // The master keeps waiting messages in a map ordered by GUID, so the failures may arrive as 3
    // then 2; sorting makes the comparison independent of that.
    std::sort(originator->results.begin(), originator->results.end());
    EXPECT_EQ(originator->results, (std::vector<std::pair<std::uint64_t, std::int64_t>>{{1, 0}, {2, 5}, {3, 5}}));
    EXPECT_EQ(master.outgoingMessageCount(), 0u);
    EXPECT_EQ(waitForSent(ZEPProxyCommand::Inactive, 1).size(), 1u);

    // The repeated true is no change and the false carries another GUID, so a single true is
    // recorded.
    master.setIsConnected(true);
    master.setIsConnected(true);
    master.proxyManagerIsConnected(*manager_, false, "other", "production");
    EXPECT_EQ(delegate.connectedChanges, std::vector<bool>{true});
}

// The master's lines name it and show what they carry: the topic lists, sizes, answers and the
// GUIDs and environments compared.
TEST_F(ZEPProxyTest, TheMastersLinesShowWhatTheyCarry) {
    RecordingMasterDelegate delegate;
    ZEPProxyMaster master(*environment_);
    master.setProxyManager(manager_.get());
    master.setDelegate(&delegate);
    master.setActive(true);
    const std::string& g = master.guid();
    // Capturing starts after activation, so the lines checked come from the calls below.
    common::log::Capture capture;
    master.setEnabledTopics({"a.topic"}, {"b.topic", "c.topic"}, {});
    master.sendMessageTracingAck(1, std::string("a.topic"), common::Bytes{5, 6}, std::nullopt);
    master.proxyManagerIncomingPushToken(*manager_, common::Bytes{7}, g, "production");
    master.proxyManagerIncomingMessageSize(*manager_, 4096, std::nullopt, g, "production");
    master.proxyManagerAppTokenGenerateResponse(*manager_, std::nullopt, 7, g, "production");
    // Meant for another GUID and ignored, yet still logged, so the log shows why nothing happened.
    master.proxyManagerIsConnected(*manager_, true, "other", "production");
    // Shared tail of the lines for matching messages, with two spaces before envName and before
    // myEnvName as the master prints them. The connectedStatus line at the end has one space
    // before envName and another GUID, so it is written out in full.
    const std::string ours = "guid " + g + " myGuid " + g + "  envName production  myEnvName production";
    const std::string lines[] = {
        "ZEPProxyMaster production sending filter to master device for enabled " + Value(common::Array{Value("a.topic")}).description() +
            " ignored " + Value(common::Array{Value("b.topic"), Value("c.topic")}).description() + " opportunistic " +
            Value(common::Array{}).description(),
        "ZEPProxyMaster production send message tracing ack to master device with status 1 topic a.topic tracingUUID ",
        "ZEPProxyMaster production incomingPushToken " + ours,
        "ZEPProxyMaster production incomingMessageSize 4096 largeMessageSize (null) " + ours,
        "ZEPProxyMaster production received sizes 4096 (null)",
        "ZEPProxyMaster production appTokenGenerate response " + ours,
        " errorCode 7",
        "ZEPProxyMaster production connectedStatus change guid other myGuid " + g + " envName production  myEnvName production",
    };
    // The texts are fragments, so a line may go on after them, as the tracing line does with its
    // UUID.
    for (const std::string& line : lines) EXPECT_TRUE(capture.contains(line)) << line << "\n" << capture.dump();
    master.setActive(false);
}

// Tokens, payloads and a presence's certificate, nonce and signature reach the log only as private values.
TEST_F(ZEPProxyTest, TokensAndPayloadsNeverReachPublicLogText) {
    // Each value has bytes of its own, so a hit in the log points to one field.
    const common::Bytes token{0xa1, 0xb2, 0xc3, 0xd4}, other{0xe5, 0xf6, 0x07, 0x18}, appToken{0x29, 0x3a, 0x4b, 0x5c};
    const common::Bytes certificate{0x6d, 0x7e, 0x8f, 0x90}, nonce{0x91, 0x82, 0x73, 0x64}, signature{0x55, 0x46, 0x37, 0x28};
    const std::string payload = "payload-text-for-the-wearer";
    common::log::Capture capture;
    RecordingListener listener;
    manager_->setListener(&listener, "production");
    // Adds the extra keys to a message for g1 in production; a key that is already there is
    // replaced.
    auto from = [&](ZEPProxyCommand command, Dictionary extra) {
        Dictionary m{{"c", Value::int64(static_cast<std::int64_t>(command))}, {"pG", Value("g1")}, {"e", Value("production")}};
        for (auto& [k, v] : extra) m[k] = v;
        return m;
    };
    const Dictionary push{{"alert", Value(payload)}};
    // The first push is good. The next three are spoiled by interface 2, by text in place of the
    // dictionary and by unknown command 16, because the lines for rejected messages must hide
    // their contents as well.
    receive(from(ZEPProxyCommand::ReceivedPush, {{"p", Value(push)}, {"i", Value::int64(1)}, {"g", Value::uint64(1)}}));
    receive(from(ZEPProxyCommand::ReceivedPush, {{"p", Value(push)}, {"i", Value::int64(2)}, {"g", Value::uint64(1)}}));
    receive(from(ZEPProxyCommand::ReceivedPush, {{"p", Value(payload)}, {"i", Value::int64(1)}, {"g", Value::uint64(1)}}));
    receive(from(static_cast<ZEPProxyCommand>(16), {{"p", Value(push)}, {"t", Value(token)}}));
    receive(from(ZEPProxyCommand::Presence, {{"t", Value(token)}, {"ce", Value(certificate)}, {"no", Value(nonce)}, {"si", Value(signature)}}));
    manager_->sendPushToken(token, "g1", "production");
    ASSERT_EQ(listener.pushes.size(), 1u);
    // Removed before the slave registers for the same environment.
    manager_->removeListener(&listener, "production");

    RecordingSlaveDelegate delegate;
    auto slave = std::make_shared<ZEPProxySlave>(*environment_, "g1");
    slave->setProxyManager(manager_.get());
    slave->setDelegate(&delegate);
    slave->incomingPresence(certificate, nonce, signature, token, std::string("Tiklo3,2"));
    // A second token, so the line carries both the new and the old one.
    slave->setPublicToken(other);
    slave->handleAppTokenGenerateResponse(appToken, std::nullopt);
    slave->setState(2, 1);
    slave->invalidate();
    // Only here to produce the line about activation after invalidation.
    slave->setActive(true);
    // Lets pending sends finish, so that what they log is in the capture before it is searched.
    drainSends();

    // These lines must be present first: if they were never logged, the search for secrets below
    // would pass without proving anything.
    for (const char* line : {"ZEPWYNProxyManager received dictionary <private>", "with malformed keys: <private>",
                             "received message <private> with unknown command 16", "message parameters <private>, failed to deliver",
                             "asked to send push token <private> with environment production and guid g1",
                             "<ZEPProxySlave guid=g1> got a token <private> (had <private>)",
                             "<ZEPProxySlave guid=g1> received result AppTokenGenerateResponse <private> error",
                             "<ZEPProxySlave guid=g1> has been invalidated <private>",
                             "<ZEPProxySlave guid=g1> has been activated while invalidated (<private>)"})
        EXPECT_TRUE(capture.contains(line)) << line << "\n" << capture.dump();
    for (const common::Bytes& secret : {token, other, appToken, certificate, nonce, signature}) {
        // The same description() text that ZEPProxySlave logs for a token, so a token logged
        // publicly would match it.
        const std::string text = Value(secret).description();
        EXPECT_FALSE(capture.contains(text)) << text << "\n" << capture.dump();
    }
    EXPECT_FALSE(capture.contains(payload)) << capture.dump();
}

}  // namespace
}  // namespace zepd
