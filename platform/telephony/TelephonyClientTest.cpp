#include "platform/telephony/TelephonyClient.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "platform/dispatch/Semaphore.h"

namespace platform::telephony {
namespace {

class Recorder : public TelephonyClientDelegate {
public:
    void simStatusDidChange(const SubscriptionContext& context, const std::string& status) override {
        add("sim " + std::to_string(context.slotId) + " " + status + " " + context.phoneNumber);
    }
    void carrierBundleChange(const SubscriptionContext& context) override {
        add("bundle " + std::to_string(context.slotId));
    }
    void preferredDataSimChanged(const SubscriptionContext& context) override {
        add("data " + std::to_string(context.slotId) + " " + (context.userDataPreferred.value_or(false) ? "yes" : "no"));
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return added_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_.size() >= count; });
    }

private:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        added_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable added_;
    std::vector<std::string> calls_;
};

class TelephonyClientTest : public ::testing::Test {
protected:
    void TearDown() override { TelephonySimulator::reset(); }
    Queue queue_ = Queue::serial("telephony.test");
};

TEST_F(TelephonyClientTest, EveryClientHearsEachChangeWithTheSlotsDetails) {
    Recorder first, second;
    TelephonyClient a(queue_), b(queue_);
    a.setDelegate(&first);
    b.setDelegate(&second);
    TelephonySimulator::setSubscription({1, "+15550100", "Primary", std::nullopt});
    TelephonySimulator::setSimStatus(1, std::string(kCTSIMSupportSIMStatusReady));
    TelephonySimulator::changeCarrierBundle(2);
    TelephonySimulator::setPreferredDataSlot(2);
    queue_.sync([] {});
    const std::vector<std::string> expected{"sim 1 kCTSIMSupportSIMStatusReady +15550100", "bundle 2", "data 2 yes"};
    EXPECT_EQ(first.calls(), expected);
    EXPECT_EQ(second.calls(), expected);
}

TEST_F(TelephonyClientTest, AClearedDelegateHearsNothingQueued) {
    Recorder recorder;
    TelephonyClient client(queue_);
    client.setDelegate(&recorder);
    queue_.suspend();
    TelephonySimulator::changeCarrierBundle(1);
    client.setDelegate(nullptr);
    queue_.resume();
    queue_.sync([] {});
    EXPECT_TRUE(recorder.calls().empty());
}

TEST_F(TelephonyClientTest, ChangesAnotherProcessPostsReachTheClientsInOrder) {
    common::testing::TempDeviceRoot root;
    ASSERT_TRUE(followDeviceTelephony());
    ASSERT_TRUE(followDeviceTelephony());  // a second call changes nothing
    Recorder recorder;
    TelephonyClient client(queue_);
    client.setDelegate(&recorder);
    using remote = RemoteTelephonySimulator;
    ASSERT_TRUE(remote::setSubscription({1, "+15550100", "Primary", std::nullopt}));
    ASSERT_TRUE(remote::setSimStatus(1, std::string(kCTSIMSupportSIMStatusReady)));
    ASSERT_TRUE(remote::changeCarrierBundle(2));
    ASSERT_TRUE(remote::setPreferredDataSlot(2));
    ASSERT_TRUE(recorder.waitFor(3));
    queue_.sync([] {});
    EXPECT_EQ(recorder.calls(), (std::vector<std::string>{"sim 1 kCTSIMSupportSIMStatusReady +15550100", "bundle 2", "data 2 yes"}));
}

// A client asks for the subscriptions and their carrier bundles, including those another process
// scripted before this one listened.
TEST_F(TelephonyClientTest, SubscriptionsAndCarrierBundlesAreAnswered) {
    common::testing::TempDeviceRoot root;
    ASSERT_TRUE(RemoteTelephonySimulator::setSubscription({2, "+15550102", "Travel", std::nullopt}));
    ASSERT_TRUE(RemoteTelephonySimulator::setCarrierBundleLocation(2, "/private/var/bundles/two.bundle"));
    TelephonySimulator::setSubscription({1, "+15550101", "Primary", std::nullopt});
    TelephonyClient client(queue_);
    Semaphore answered;
    std::vector<SubscriptionContext> contexts;
    client.getSubscriptionInfo([&](common::Result<std::vector<SubscriptionContext>> info) {
        ASSERT_TRUE(info);
        contexts = *info;
        answered.signal();
    });
    answered.wait();
    ASSERT_EQ(contexts.size(), 2u);
    EXPECT_EQ(contexts[0].slotId, 1);
    EXPECT_EQ(contexts[1].phoneNumber, "+15550102");

    std::vector<common::Result<std::string>> locations;
    for (const auto& context : contexts)
        client.copyCarrierBundleLocation(context, [&](common::Result<std::string> location) {
            locations.push_back(std::move(location));
            answered.signal();
        });
    answered.wait();
    answered.wait();
    ASSERT_EQ(locations.size(), 2u);
    EXPECT_TRUE(!locations[0] && locations[0].error().is(common::PlatformError::NotFound));
    EXPECT_EQ(locations[1].value_or(""), "/private/var/bundles/two.bundle");
}

// The status last set for a slot, here or by another process; a slot never given one has no SIM.
TEST_F(TelephonyClientTest, SimStatusesAreAnsweredAsLastSet) {
    common::testing::TempDeviceRoot root;
    ASSERT_TRUE(RemoteTelephonySimulator::setSimStatus(2, std::string(kCTSIMSupportSIMStatusPINLocked)));
    ASSERT_TRUE(RemoteTelephonySimulator::setSimStatus(2, std::string(kCTSIMSupportSIMStatusReady)));
    TelephonySimulator::setSimStatus(1, std::string(kCTSIMSupportSIMStatusPINLocked));
    TelephonyClient client(queue_);
    Semaphore answered;
    std::vector<std::string> statuses;
    for (int slot : {1, 2, 3})
        client.getSIMStatus({slot, "", "", std::nullopt}, [&](common::Result<std::string> status) {
            statuses.push_back(status.value_or("(error)"));
            answered.signal();
        });
    for (int i = 0; i < 3; ++i) answered.wait();
    EXPECT_EQ(statuses, (std::vector<std::string>{std::string(kCTSIMSupportSIMStatusPINLocked), std::string(kCTSIMSupportSIMStatusReady),
                                                  std::string(kCTSIMSupportSIMStatusNotInserted)}));
}

}  // namespace
}  // namespace platform::telephony
