/*
 * Runs the launcher with the routelmd-events bundle installed while the test process serves the
 * daemon's endpoint. The agent connects from the launcher and checks in; the test then sends
 * launch requests back over that same connection, and the client's record file shows whether the
 * job ran. The connection is set and used on queue_, while the check-in flag is atomic because the
 * test thread polls it.
 */
#include <gtest/gtest.h>

#include "RoutineEventProtocol.h"
#include "daemons/Occurrel/test/OccurrelTestSupport.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/ProxyConnection.h"

namespace occurrel::testing {
namespace {

using platform::testkit::linesOf;
using platform::testkit::waitUntil;

// The test plays the location-routine daemon: it serves the agent's endpoint, takes the
// check-in of the agent inside Occurrel and asks it to launch a client.
class RoutelmdEventsTest : public OccurrelFixture {
protected:
    void SetUp() override {
        OccurrelFixture::SetUp();
        installBundle(std::string(BUNDLES_DIR) + "/routelmd-events.plugin", "routelmd-events");
        // The endpoint must be up before startLauncher: the agent checks in when it is created and
        // again only on the daemon's start notification, which this test does not post.
        auto listener = platform::ipc::Listener::bindService(routelmd::kDaemonService);
        ASSERT_TRUE(listener) << listener.error().description();
        listener_ = *listener;
        auto daemon = std::make_shared<platform::ipc::ExportedObject>(routelmd::agentDaemonInterface());
        daemon->on(routelmd::kCheckinSelector, [this](const platform::ipc::ProxyCall&, common::Array,
                                                      common::Completion<common::Value>) { checkedIn_ = true; });
        listener_.setConnectionHandler(queue_, [this, daemon](platform::ipc::Connection peer) {
            peer.setTargetQueue(queue_);
            agent_.emplace(peer);
            agent_->setExportedObject(daemon);
            agent_->setRemoteInterface(routelmd::agentPluginInterface());
            agent_->activate();
        });
        listener_.activate();
    }
    void TearDown() override {
        // Runs on queue_ because the connection handler assigns agent_ there.
        queue_.sync([&] {
            if (agent_) agent_->invalidate();
        });
        listener_.cancel();
        OccurrelFixture::TearDown();
    }

    // Call it only after the check-in, when agent_ is set. The proxy is fetched on queue_, but the
    // blocking call is made outside it, so the wait for the reply does not hold the connection's
    // own target queue.
    common::Result<common::Value> launch(const std::string& identifier) {
        std::optional<platform::ipc::RemoteProxy> proxy;
        queue_.sync([&] { proxy = agent_->remoteProxy(); });
        return proxy->callSync(routelmd::kLaunchSelector, {common::Value(identifier)});
    }

    platform::Queue queue_ = platform::Queue::serial("test.routelmd-daemon");
    platform::ipc::Listener listener_;
    std::optional<platform::ipc::ProxyConnection> agent_;
    std::atomic<bool> checkedIn_{false};
};

TEST_F(RoutelmdEventsTest, TheDaemonLaunchesAClientByItsRestorationIdentifier) {
    auto record = writeSubscriber("com.example.routine-client", routelmd::kStream, "launch",
                                  common::Value(common::Dictionary{{"RestorationIdentifier", "com.example.routine-client"}}));
    startLauncher();
    ASSERT_TRUE(waitUntil([&] { return checkedIn_.load(); })) << launcherLog();
    // Registering for launch must not start the client by itself.
    EXPECT_FALSE(std::filesystem::exists(record));

    // The client's launch event reaches the agent once Occurrel's streams are active.
    ASSERT_TRUE(waitUntil([&] {
        // Until the token is registered the agent answers false, which here just means another
        // try.
        auto launched = launch("com.example.routine-client");
        return launched && launched->asBool() == true;
    })) << launcherLog();
    ASSERT_TRUE(waitUntil([&] { return !linesOf(record).empty(); })) << launcherLog();

    // An identifier without a token is answered with false and not with an error, so the result is
    // checked before its value.
    auto unknown = launch("com.example.nobody");
    ASSERT_TRUE(unknown) << unknown.error().description();
    EXPECT_EQ(unknown->asBool(), false);
}

}  // namespace
}  // namespace occurrel::testing
