/*
 * Drives one daemon object in-process, with its client service switched off, through the rules
 * that decide when couriers exist, when they may connect and when the idle exit is pending. Tests
 * get a started daemon from startDaemon, call its public methods in place of real clients, move
 * time with advance, and read the result from its queries or from the captured log. Readiness and
 * shutdown are real notifications, so a test that posts one has to poll until the daemon shows the
 * effect before it checks anything else. The callbacks given to the daemon write into the fixture,
 * which must therefore outlive it.
 */
#include "daemons/zepd/daemon/ZEPDaemon.h"

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "daemons/zepd/daemon/ZEPPreferences.h"
#include "daemons/zepd/test/ZepdUnitFixture.h"
#include "daemons/zepd/courier/ZEPCourier.h"
#include "platform/ipc/Listener.h"
#include "platform/notify/Notify.h"
#include "platform/testkit/Processes.h"

namespace zepd {
namespace {

// Stands in for the paired-device manager and reports the delegate it is given into a slot owned
// by the test. The slot is outside the fake because the daemon owns the fake and destroys it, and
// the test still has to see the delegate cleared afterwards.
class FakeProxyManager final : public ZEPWYNProxyManager {
public:
    explicit FakeProxyManager(ZEPWYNProxyManagerDelegate** delegate)
        : ZEPWYNProxyManager([](const std::string&) { return nullptr; }), delegate_(delegate) {}
    void setDelegate(ZEPWYNProxyManagerDelegate* delegate) override { *delegate_ = delegate; }

private:
    ZEPWYNProxyManagerDelegate** delegate_;
};

class ZEPDaemonTest : public testing::ZepdUnitFixture {
protected:
    // Fills in the guid alone; the other fields keep their defaults, and the environment is passed
    // separately to the daemon.
    static ZEPProxyPresence presence(std::string guid) {
        ZEPProxyPresence p;
        p.guid = std::move(guid);
        return p;
    }
    // Returns the daemon after start() has run, so the caller sees the state the start-up sequence
    // leaves. Anything start-up reads, such as a setting or the readiness state, has to be in
    // place before this call.
    std::unique_ptr<ZEPDaemon> startDaemon() {
        ZEPDaemonOptions options;
        options.listen = false;
        // Recording the status keeps an idle exit from ending the test process.
        options.exitProcess = [this](int status) { exits_.push_back(status); };
        options.makeProxyManager = [this] {
            ++made_;
            return std::make_unique<FakeProxyManager>(&managerDelegate_);
        };
        auto daemon = std::make_unique<ZEPDaemon>(std::move(options));
        daemon->start();
        return daemon;
    }

    // Counts calls to the maker over the whole test and is not reset between daemons.
    int made_ = 0;
    ZEPWYNProxyManagerDelegate* managerDelegate_ = nullptr;
    std::vector<int> exits_;
};

TEST_F(ZEPDaemonTest, TheProxyManagerIsMadeUnlessTheSettingSuppressesIt) {
    {
        // The inner scope destroys the first daemon before the slot is checked and the second
        // daemon starts.
        auto daemon = startDaemon();
        EXPECT_EQ(made_, 1);
        EXPECT_EQ(managerDelegate_, daemon.get());
        EXPECT_NE(daemon->proxyManager(), nullptr);
    }
    EXPECT_EQ(managerDelegate_, nullptr);  // cleared when the daemon goes
    ZEPSetValueForKey(kZEPDisableProxyManagerKey, common::Value(true), 0);
    auto daemon = startDaemon();
    // Still 1 from the first daemon, so the maker was not even called for the second.
    EXPECT_EQ(made_, 1);
    EXPECT_EQ(daemon->proxyManager(), nullptr);
}

TEST_F(ZEPDaemonTest, AProxyPresenceMakesItsCourierAndHoldsOffTheIdleExitUnlessShuttingDown) {
    auto daemon = startDaemon();
    // With no courier after start-up the idle exit is already pending, which gives the next steps
    // something to cancel.
    ASSERT_TRUE(daemon->hasInactivityTerminationTimer());
    ZEPWYNProxyManager& manager = *daemon->proxyManager();
    daemon->proxyManagerIncomingPresence(manager, presence("paired-1"), "nowhere");
    EXPECT_EQ(daemon->courierCount(), 0u);  // unknown environment: no courier
    // Even a presence for an unknown environment cancels the idle exit, although it makes no
    // courier.
    EXPECT_FALSE(daemon->hasInactivityTerminationTimer());
    daemon->proxyManagerIncomingPresence(manager, presence("paired-1"), "production");
    ASSERT_EQ(daemon->courierCount(), 1u);
    EXPECT_FALSE(daemon->courierForEnvironmentName(std::string("production"))->isEnabled());  // not enabled yet

    common::log::Capture capture;
    ASSERT_TRUE(platform::notify::post(kZEPShutdownNotification));
    // The notification is handled on the main queue, so each poll lets pending work run through
    // settle before it looks at the flag.
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        settle();
        return daemon->systemIsShuttingDown();
    }));
    // Uses a known environment that has no courier yet, so without the shutdown the count would
    // rise to 2.
    daemon->proxyManagerIncomingPresence(manager, presence("paired-2"), "development");
    EXPECT_TRUE(capture.contains("ZEPDaemon is shutting down, ignoring incomingPresence from proxy slave"));
    EXPECT_EQ(daemon->courierCount(), 1u);
    EXPECT_TRUE(exits_.empty());
}

// Launched with the readiness already posted: the connect timer waits out the quiet period
// after the last client plus a second, and each client starts it again.
TEST_F(ZEPDaemonTest, TheConnectTimerWaitsElevenSecondsAfterTheLastClient) {
    // Set before the daemon exists, so start-up itself finds the readiness and no post is needed.
    ASSERT_TRUE(platform::notify::setState(kZEPSafeToSendNotification, 1));
    auto daemon = startDaemon();
    // The quiet period of 10 s plus 1 s.
    ASSERT_EQ(daemon->courierConnectTimerInterval(), 11.0);
    advance(std::chrono::seconds(3));
    daemon->receivedClientConnection();
    // This is the full interval of the restarted timer, not the time left: 3 s after launch it is
    // 11 again, so it is now due at 14 s.
    EXPECT_EQ(daemon->courierConnectTimerInterval(), 11.0);
    // The first timer would have fired at 11 s, so couriers still held back at 13 s show that the
    // client replaced it.
    advance(std::chrono::seconds(10));  // 13 s after launch, 10 s after the client
    EXPECT_FALSE(daemon->hasEnabledCouriers());
    // Now 14.5 s after launch, past the restarted timer's 14 s.
    advance(std::chrono::milliseconds(1500));
    EXPECT_TRUE(daemon->hasEnabledCouriers());
    EXPECT_FALSE(daemon->courierConnectTimerInterval());
}

// Without the readiness no timer runs, and clients that keep connecting cannot hold the
// couriers back past 120 s.
TEST_F(ZEPDaemonTest, WithoutReadinessTheCouriersAreEnabledTwoMinutesAfterLaunch) {
    auto daemon = startDaemon();
    EXPECT_FALSE(daemon->courierConnectTimerInterval());
    // Runs from 5 to 115 s with a client every 5 s, so the 10 s quiet period is never reached.
    for (int second = 5; second < 120; second += 5) {
        advance(std::chrono::seconds(5));
        daemon->receivedClientConnection();
        EXPECT_FALSE(daemon->courierConnectTimerInterval());
    }
    advance(std::chrono::seconds(4));
    EXPECT_FALSE(daemon->hasEnabledCouriers());
    // At 120 s the last client is only 5 s back, so it is the limit since launch that enables the
    // couriers, not the quiet period.
    advance(std::chrono::seconds(1));
    EXPECT_TRUE(daemon->hasEnabledCouriers());
}

// A readiness that arrives later enables the couriers at once when the last client is 10 s
// back, else arms the timer for the rest of the quiet period plus a second.
TEST_F(ZEPDaemonTest, ALateReadinessEnablesAtOnceOrWaitsOutTheQuietPeriod) {
    struct Case {
        int secondsAfterLaunch;
        bool enabledAtOnce;
        double timer;
    };
    // No client connects here, so the quiet period counts from launch: at 4 s the timer gets 10 -
    // 4 + 1 = 7 s, while at 12 s the 10 s are already over and no timer is needed.
    for (const Case& c : {Case{4, false, 7.0}, Case{12, true, 0}}) {
        SCOPED_TRACE(c.secondsAfterLaunch);
        // The first case leaves the state at 1; without this reset the second daemon would arm its
        // timer at start-up.
        ASSERT_TRUE(platform::notify::setState(kZEPSafeToSendNotification, 0));
        auto daemon = startDaemon();
        ASSERT_FALSE(daemon->courierConnectTimerInterval());
        advance(std::chrono::seconds(c.secondsAfterLaunch));
        // The state is set before the post so that the handler woken by the post reads 1.
        ASSERT_TRUE(platform::notify::setState(kZEPSafeToSendNotification, 1));
        ASSERT_TRUE(platform::notify::post(kZEPSafeToSendNotification));
        // Waits for either outcome, so a wrong one fails the checks below instead of running into
        // the timeout.
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            settle();
            return daemon->hasEnabledCouriers() || daemon->courierConnectTimerInterval();
        }));
        EXPECT_EQ(daemon->hasEnabledCouriers(), c.enabledAtOnce);
        if (!c.enabledAtOnce) {
            ASSERT_TRUE(daemon->courierConnectTimerInterval());
            EXPECT_NEAR(*daemon->courierConnectTimerInterval(), c.timer, 0.01);
        }
    }
}

// A client whose courier has no token yet gets it connected during the quiet period; the
// other couriers stay held back.
TEST_F(ZEPDaemonTest, AClientWithoutATokenEnablesItsCourierAtOnce) {
    // The anonymous listener provides a real accepted connection to hand to the daemon as the
    // client's peer.
    auto listener = platform::ipc::Listener::anonymous();
    ASSERT_TRUE(listener);
    platform::Queue peers = platform::Queue::serial("test.peers");
    std::optional<platform::ipc::Connection> peer;
    // The peer is written on this queue and read back through syncValue on the same queue, which
    // keeps the two threads from racing.
    listener->setConnectionHandler(peers, [&](platform::ipc::Connection connection) { peer = connection; });
    listener->activate();
    platform::ipc::Connection client = platform::ipc::Connection::toEndpoint(*listener->endpoint());
    client.setTargetQueue(peers);
    client.setEventHandler([](common::Result<platform::ipc::Message>) {});
    client.activate();
    client.send(common::Value(common::Dictionary{}));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return peers.syncValue([&] { return peer.has_value(); }); }));

    auto daemon = startDaemon();
    const platform::ipc::Connection accepted = peers.syncValue([&] { return *peer; });
    auto server = daemon->getConnectionServerForEnvironment("production", std::nullopt, std::string("client"), false, accepted);
    ASSERT_NE(server, nullptr);
    ZEPCourier* courier = daemon->courierForEnvironmentName(std::string("production"));
    ASSERT_NE(courier, nullptr);
    EXPECT_TRUE(courier->isEnabled());
    // Only this one courier was let through; the general release has not happened.
    EXPECT_FALSE(daemon->hasEnabledCouriers());
    EXPECT_FALSE(daemon->hasInactivityTerminationTimer());
    client.cancel();
    listener->cancel();
}

// After the shutdown notification a client's setup gets no server and the connect timer, when
// it fires, enables nothing.
TEST_F(ZEPDaemonTest, ShutdownIgnoresSetupsAndTheConnectTimer) {
    ASSERT_TRUE(platform::notify::setState(kZEPSafeToSendNotification, 1));
    auto daemon = startDaemon();
    ASSERT_TRUE(daemon->courierConnectTimerInterval());
    common::log::Capture capture;
    ASSERT_TRUE(platform::notify::post(kZEPShutdownNotification));
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        settle();
        return daemon->systemIsShuttingDown();
    }));
    // An empty connection is enough, because the call is turned away before a courier is made.
    EXPECT_EQ(daemon->getConnectionServerForEnvironment("production", std::string("com.example.port"), std::string("client"),
                                                        false, platform::ipc::Connection()),
              nullptr);
    EXPECT_TRUE(capture.contains("ZEPDaemon: Ignoring call to getConnectionServerForEnvironment - system is shutting down"))
        << capture.dump();
    EXPECT_EQ(daemon->courierCount(), 0u);
    // Past the 11 s timer, so it really fires; the log line shows that enabling was attempted and
    // refused.
    advance(std::chrono::seconds(12));
    EXPECT_TRUE(capture.contains("ZEPDaemon: Ignoring call to _enableAllCouriers - system is shutting down")) << capture.dump();
    EXPECT_FALSE(daemon->hasEnabledCouriers());
}

// A client that moves its port name to another environment is taken from the first
// environment's courier before the second one's serves it.
TEST_F(ZEPDaemonTest, APortNameMovingToAnotherEnvironmentLeavesTheFirst) {
    auto listener = platform::ipc::Listener::anonymous();
    ASSERT_TRUE(listener);
    platform::Queue peers = platform::Queue::serial("test.peers");
    // Two separate peers are needed because each setup below comes from a different connection
    // with the same port name.
    std::vector<platform::ipc::Connection> accepted;
    listener->setConnectionHandler(peers, [&](platform::ipc::Connection connection) { accepted.push_back(connection); });
    listener->activate();
    std::vector<platform::ipc::Connection> clients;
    for (int i = 0; i < 2; ++i) {
        platform::ipc::Connection client = platform::ipc::Connection::toEndpoint(*listener->endpoint());
        client.setTargetQueue(peers);
        client.setEventHandler([](common::Result<platform::ipc::Message>) {});
        client.activate();
        client.send(common::Value(common::Dictionary{}));
        clients.push_back(client);
    }
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return peers.syncValue([&] { return accepted.size() == 2; }); }));

    auto daemon = startDaemon();
    const std::string port = "com.example.moving.port";
    const auto first = peers.syncValue([&] { return accepted[0]; });
    auto production = daemon->getConnectionServerForEnvironment("production", port, std::string("client"), false, first);
    ASSERT_NE(production, nullptr);
    ZEPCourier* courier = daemon->courierForEnvironmentName(std::string("production"));
    ASSERT_NE(courier, nullptr);
    // Establishes that the first courier holds the port name, so its absence later means it was
    // taken away.
    ASSERT_EQ(courier->connectionForConnectionPortName(port), production);

    const auto second = peers.syncValue([&] { return accepted[1]; });
    auto development = daemon->getConnectionServerForEnvironment("development", port, std::string("client"), false, second);
    ASSERT_NE(development, nullptr);
    EXPECT_NE(development, production);
    courier = daemon->courierForEnvironmentName(std::string("production"));
    if (courier) {  // or gone, with no client left
        EXPECT_EQ(courier->connectionForConnectionPortName(port), nullptr);
    }
    ZEPCourier* moved = daemon->courierForEnvironmentName(std::string("development"));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->connectionForConnectionPortName(port), development);
    for (auto& client : clients) client.cancel();
    listener->cancel();
}

// The daily signal that falls within 10 s of a client's connection waits a whole number of
// seconds (10 - elapsed + 1, truncated) and then reaches every courier.
TEST_F(ZEPDaemonTest, APeriodicSignalNearAClientConnectionIsPostponed) {
    auto daemon = startDaemon();
    // A presence makes the courier without needing a client connection.
    daemon->proxyManagerIncomingPresence(*daemon->proxyManager(), presence("paired-1"), "production");
    ASSERT_EQ(daemon->courierCount(), 1u);
    // Shutting down keeps the courier from ever connecting; the signal still reaches it.
    ASSERT_TRUE(platform::notify::post(kZEPShutdownNotification));
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        settle();
        return daemon->systemIsShuttingDown();
    }));
    common::log::Capture capture;
    const std::chrono::seconds day(static_cast<long>(kZEPPeriodicSignalInterval));
    advance(day - std::chrono::milliseconds(4500));
    daemon->receivedClientConnection();
    advance(std::chrono::milliseconds(4500));  // due, 4.5 s after the client: 10 - 4.5 + 1 = 6.5, so 6 s
    EXPECT_FALSE(capture.contains("production periodicSignalFired"));
    // 5.9 s into the 6 s postponement, so the signal must still be held back.
    advance(std::chrono::milliseconds(5900));
    EXPECT_FALSE(capture.contains("production periodicSignalFired"));
    // 6.1 s in. An untruncated wait of 6.5 s would not have fired yet, so this also pins the
    // truncation.
    advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(capture.contains("production periodicSignalFired")) << capture.dump();
    // The next one a day later, with no client near it.
    const std::size_t fired = capture.count({.text = "production periodicSignalFired"});
    // The postponed signal fired about 0.1 s ago, so one day takes the clock just past the next
    // one, and exactly one more is expected.
    advance(day);
    EXPECT_EQ(capture.count({.text = "production periodicSignalFired"}), fired + 1);
}

}  // namespace
}  // namespace zepd
