/*
 * Places a real agent between a fake event host and a daemon side served in the same process.
 * Descriptors enter through the host, launch requests go over the agent's connection, and the
 * tests compare the answers with the fires the host recorded. SetUp returns only after the first
 * check-in, so a connection is there for launch(). The mutex guards the check-in count, while the
 * connection is used on daemonQueue_.
 */
#include "RoutineEventAgent.h"

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "daemons/Occurrel/test/FakeEventHost.h"
#include "platform/device/DeviceTestSupport.h"
#include "platform/ipc/IpcTestSupport.h"
#include "platform/ipc/Listener.h"

namespace routelmd {
namespace {

using occurrel::testing::FakeEventHost;
using platform::ipc::testing::Future;

// The daemon's side, served in this process under the daemon's service name: counts
// check-ins and asks the agent to launch clients over the latest connection.
class RoutineEventAgentTest : public platform::device::testing::InProcessDeviceTest {
protected:
    void SetUp() override {
        InProcessDeviceTest::SetUp();
        // Comes before the agent is made, because the agent's constructor creates its provider at
        // the host.
        FakeEventHost::reset();
        auto listener = platform::ipc::Listener::bindService(kDaemonService);
        ASSERT_TRUE(listener) << listener.error().description();
        listener_ = *listener;
        auto daemon = std::make_shared<platform::ipc::ExportedObject>(agentDaemonInterface());
        daemon->on(kCheckinSelector, [this](const platform::ipc::ProxyCall&, common::Array, common::Completion<common::Value>) {
            std::lock_guard lock(mutex_);
            ++checkins_;
            checkedIn_.notify_all();
        });
        listener_.setConnectionHandler(daemonQueue_, [this, daemon](platform::ipc::Connection peer) {
            peer.setTargetQueue(daemonQueue_);
            agentConnection_.emplace(peer);
            agentConnection_->setExportedObject(daemon);
            agentConnection_->setRemoteInterface(agentPluginInterface());
            agentConnection_->activate();
        });
        listener_.activate();
        // Made last, since the constructor connects and checks in at once and needs the listener
        // active.
        agent_ = std::make_unique<RoutineEventAgent>(*device_);
        ASSERT_TRUE(waitForCheckins(1));
    }
    void TearDown() override {
        // Lets work already queued on the agent's queue finish before the agent it points to is
        // destroyed.
        agent_->queue().sync([] {});
        agent_.reset();
        daemonQueue_.sync([&] {
            if (agentConnection_) agentConnection_->invalidate();
        });
        listener_.cancel();
        InProcessDeviceTest::TearDown();
    }

    // Counts from SetUp on, so a test waiting for one further check-in passes 2. Gives false after
    // ten seconds without it.
    bool waitForCheckins(int count) {
        std::unique_lock lock(mutex_);
        return checkedIn_.wait_for(lock, std::chrono::seconds(10), [&] { return checkins_ >= count; });
    }
    void add(std::uint64_t token, common::Dictionary descriptor) {
        FakeEventHost::add(kStream, token, common::Value(std::move(descriptor)));
    }
    // The agent's answer to the daemon's launch request.
    bool launch(common::Value identifier) {
        // The callbacks hold this local by reference, which is sound because take() waits until
        // one of them has set it. The wait stays outside the sync block so that it does not hold
        // the queue the connection targets.
        Future<bool> answer;
        daemonQueue_.sync([&] {
            agentConnection_->remoteProxy().call(
                kLaunchSelector, {std::move(identifier)}, [&](common::Value v) { answer.set(v.asBool().value_or(false)); },
                [&](common::Error error) {
                    // A failed call fails the test but still sets an answer, or take() would go on
                    // waiting.
                    ADD_FAILURE() << error.description();
                    answer.set(false);
                });
        });
        return answer.take();
    }

    platform::Queue daemonQueue_ = platform::Queue::serial("test.routelmd");
    platform::ipc::Listener listener_;
    std::optional<platform::ipc::ProxyConnection> agentConnection_;
    std::mutex mutex_;
    std::condition_variable checkedIn_;
    int checkins_ = 0;
    std::unique_ptr<RoutineEventAgent> agent_;
};

TEST_F(RoutineEventAgentTest, ALaunchRequestFiresTheLatestTokenOfItsIdentifierEvenAfterRemoval) {
    add(1, {{"RestorationIdentifier", "com.example.client"}});
    add(2, {{"RestorationIdentifier", "com.example.client"}});
    add(3, {{"RestorationIdentifier", "com.example.other"}});
    // The table went from 1 to 2 for this client and ignores the removal, so token 2 is the one
    // fired; token 3 belongs to another identifier.
    FakeEventHost::remove(kStream, 2);
    EXPECT_TRUE(launch(common::Value("com.example.client")));
    auto fires = FakeEventHost::fires();
    ASSERT_EQ(fires.size(), 1u);
    EXPECT_EQ(fires[0].token, 2u);
    EXPECT_TRUE(fires[0].event.isNull());
}

TEST_F(RoutineEventAgentTest, RequestsThatCannotFireAreAnsweredFalse) {
    // Must exist before the descriptors are added, as their log lines are counted below.
    common::log::Capture capture;
    add(1, {{"RestorationIdentifier", "com.example.failing"}});
    add(2, {{"RestorationIdentifier", 7}});
    add(3, {});
    // The host still records the refused attempt, which is why one fire is expected at the end.
    FakeEventHost::failFiresOf(1);
    struct Case {
        const char* what;
        common::Value identifier;
    } cases[] = {
        {"nil identifier", common::Value()},
        {"unknown identifier", common::Value("com.example.unknown")},
        {"fire refused", common::Value("com.example.failing")},
        {"not a string", common::Value(7)},
    };
    for (const Case& c : cases) EXPECT_FALSE(launch(c.identifier)) << c.what;
    // One line for token 2, whose identifier is a number, and one for token 3, which has none.
    EXPECT_EQ(capture.count({.text = "received an unknown event from daemon"}), 2u);
    EXPECT_EQ(FakeEventHost::fires().size(), 1u);  // only the refused one was tried
}

TEST_F(RoutineEventAgentTest, TheDaemonsStartNotificationMakesTheAgentCheckInAgain) {
    device_->notifier().post(kDaemonService);
    // The second check-in arrives over the rebuilt connection, so agentConnection_ is already the
    // new one.
    ASSERT_TRUE(waitForCheckins(2));
    add(1, {{"RestorationIdentifier", "com.example.client"}});
    EXPECT_TRUE(launch(common::Value("com.example.client")));  // over the new connection
}

}  // namespace
}  // namespace routelmd
