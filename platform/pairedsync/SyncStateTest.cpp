// The first-sync state published and observed through the notification broker in this process.
#include "platform/pairedsync/SyncState.h"

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/IpcTestSupport.h"
#include "platform/notify/NotifyProtocol.h"
#include "platform/notify/broker/NotificationBroker.h"

namespace platform::pairedsync {
namespace {

// Reads the state back inside the callback, as a client would, and signals only after storing it,
// so a test woken by the semaphore finds the entry in place.
class Recorder : public SyncStateObserverDelegate {
public:
    void syncStateObserverDidChangeSyncState(SyncStateObserver& observer) override {
        seen.push_back(observer.syncState());
        changed.signal();
    }
    std::vector<SyncState> seen;
    Semaphore changed{0};
};

class SyncStateTest : public ipc::testing::DeviceRootFixture {
protected:
    void SetUp() override {
        DeviceRootFixture::SetUp();
        ASSERT_TRUE(common::fs::createSkeleton(root_));
        auto listener = ipc::Listener::bindService(notify::protocol::kServiceName);
        ASSERT_TRUE(listener);
        // The broker is created and starts serving on its own queue; sync makes SetUp wait, so it
        // is up before the test body posts or registers anything.
        brokerQueue_.sync([&] {
            broker_ = std::make_unique<notify::NotificationBroker>(brokerQueue_);
            broker_->serve(std::move(*listener));
        });
    }
    void TearDown() override {
        // The broker goes on the queue it was made on, and before the base fixture tears down the
        // device root.
        brokerQueue_.sync([&] { broker_.reset(); });
        DeviceRootFixture::TearDown();
    }
    Queue brokerQueue_ = Queue::serial("test.broker");
    std::unique_ptr<notify::NotificationBroker> broker_;
};

TEST_F(SyncStateTest, AnObserverHearsEachPublishedStateOnItsQueueUntilItGoes) {
    EXPECT_EQ(currentSyncState(), SyncState{});
    auto recorder = std::make_shared<Recorder>();
    auto observer = std::make_unique<SyncStateObserver>(recorder, Queue::serial("test.observer"));
    // The two states differ from each other in all four fields, so a field lost in storing would
    // show.
    const SyncState syncing{"Syncing Photos", 37, kSyncProgressStateSyncing, false};
    const SyncState done{"", 100, kSyncProgressStateComplete, true};
    ASSERT_TRUE(publishSyncState(syncing));
    // Waiting between the publishes matters: the recorder reads the file when called, so two
    // publishes in a row could record the second state twice.
    recorder->changed.wait();
    ASSERT_TRUE(publishSyncState(done));
    recorder->changed.wait();
    ASSERT_EQ(recorder->seen.size(), 2u);
    EXPECT_EQ(recorder->seen[0], syncing);
    EXPECT_EQ(recorder->seen[1], done);
    EXPECT_EQ(currentSyncState(), done);

    observer.reset();
    ASSERT_TRUE(publishSyncState(syncing));
    // The recorder outlives the observer, so a stray callback would still signal it. Silence can
    // only be checked for a limited time, here 200 ms.
    EXPECT_FALSE(recorder->changed.waitFor(std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace platform::pairedsync
