#include "platform/notify/Notify.h"

#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include <filesystem>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/ChangeHooks.h"
#include "common/prefs/Preferences.h"
#include "platform/ipc/IpcTestSupport.h"
#include "platform/notify/NotifyProtocol.h"
#include "platform/notify/PreferenceChanges.h"
#include "platform/notify/broker/NotificationBroker.h"

namespace platform::notify {
namespace {

// Counts handler runs and lets the test wait for a count. Shared with the handlers, which may
// outlive the test body.
struct Counter {
    void bump() {
        std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
    }
    int value() {
        std::lock_guard lock(mutex);
        return count;
    }
    bool waitFor(int atLeast, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return count >= atLeast; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

// The broker runs in the test process on its own queue, serving its real socket in a fresh
// device root; the other processes are the test peer.
class NotifyTest : public ipc::testing::DeviceRootFixture {
protected:
    void SetUp() override {
        DeviceRootFixture::SetUp();
        ASSERT_TRUE(common::fs::createSkeleton(root_));
        ASSERT_NO_FATAL_FAILURE(startBroker());
    }
    void startBroker() {
        auto listener = ipc::Listener::bindService(protocol::kServiceName);
        ASSERT_TRUE(listener);
        brokerQueue_.sync([&] {
            broker_ = std::make_unique<NotificationBroker>(brokerQueue_);
            broker_->serve(std::move(*listener));
        });
    }
    void TearDown() override {
        brokerQueue_.sync([&] { broker_.reset(); });
        DeviceRootFixture::TearDown();
    }

    int runPeer(std::vector<std::string> args) { return waitForExit(spawnPeer(NOTIFY_TEST_PEER, std::move(args))); }

    Registration countPosts(const std::string& name, const std::shared_ptr<Counter>& counter, Queue queue) {
        auto registration = registerHandler(name, std::move(queue), [counter] { counter->bump(); });
        EXPECT_TRUE(registration) << registration.error().description();
        return registration ? std::move(*registration) : Registration();
    }

    // Returns once every delivery the broker sent this process before now has been taken in by
    // the client: the fence's own delivery travels behind them on the same connection.
    void fence() {
        auto counter = std::make_shared<Counter>();
        Registration registration = countPosts("test.fence", counter, Queue::serial("test.fence"));
        ASSERT_TRUE(post("test.fence"));
        ASSERT_TRUE(counter->waitFor(1));
    }

    Queue brokerQueue_ = Queue::serial("test.broker");
    std::unique_ptr<NotificationBroker> broker_;
};

TEST_F(NotifyTest, StateOutlivesTheProcessThatSetIt) {
    ASSERT_EQ(runPeer({"set-state", "test.state", "18446744073709551615"}), 0);
    EXPECT_EQ(state("test.state"), 18446744073709551615ull);
    EXPECT_EQ(brokerQueue_.syncValue([&] { return broker_->state("test.state"); }), 18446744073709551615ull);
    EXPECT_EQ(state("test.never-set"), 0u);

    CheckToken token("test.state");
    ASSERT_TRUE(token.setState(7));
    EXPECT_EQ(token.state(), 7u);
}

TEST_F(NotifyTest, HandlersHearPostsOfOtherProcessesAndOfTheBrokerItself) {
    auto counter = std::make_shared<Counter>();
    Registration registration = countPosts("test.posted", counter, Queue::serial("test.handler"));
    ASSERT_EQ(runPeer({"post", "test.posted"}), 0);
    ASSERT_TRUE(counter->waitFor(1));
    brokerQueue_.sync([&] { broker_->post("test.posted"); });
    ASSERT_TRUE(counter->waitFor(2));
    EXPECT_EQ(registration.name(), "test.posted");
}

TEST_F(NotifyTest, InProcessObserversOfTheBrokerHearClientPosts) {
    auto counter = std::make_shared<Counter>();
    NotificationBroker::ObserverId id =
        brokerQueue_.syncValue([&] { return broker_->observe("test.observed", [counter] { counter->bump(); }); });
    ASSERT_EQ(runPeer({"post", "test.observed"}), 0);
    EXPECT_EQ(counter->value(), 1);  // the post returned only after the broker delivered it
    brokerQueue_.sync([&] { broker_->unobserve(id); });
    ASSERT_TRUE(post("test.observed"));
    EXPECT_EQ(counter->value(), 1);
}

TEST_F(NotifyTest, ARestrictedNameIsPostedOnlyByListedPostersAndTheBrokerItself) {
    const auto folder = common::fs::hostPath(kPostRestrictionsFolder);
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(common::fs::writeFileAtomically(folder / "test.plist", *common::plist::writeXml(*common::plist::readJson(R"({
        "test.mobile-only": {"Users": ["mobile"], "Entitlements": ["com.example.poster"]},
        "test.root-listed": {"Users": ["nobody-such", "root"]}})")), 0644));
    auto mobileOnly = std::make_shared<Counter>(), rootListed = std::make_shared<Counter>();
    Registration first = countPosts("test.mobile-only", mobileOnly, Queue::serial("test.handler"));
    Registration second = countPosts("test.root-listed", rootListed, Queue::serial("test.handler2"));
    NotificationBroker::ObserverId id =
        brokerQueue_.syncValue([&] { return broker_->observe("test.mobile-only", [mobileOnly] { mobileOnly->bump(); }); });

    // This process runs as root without the entitlement: refused, and no one hears of it.
    auto refused = post("test.mobile-only");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), common::device_errno::kPermission);
    EXPECT_NE(runPeer({"post", "test.mobile-only"}), 0);
    ASSERT_TRUE(post("test.root-listed"));
    ASSERT_TRUE(rootListed->waitFor(1));
    fence();
    EXPECT_EQ(mobileOnly->value(), 0);
    // The launcher's own posts are not restricted.
    brokerQueue_.sync([&] { broker_->post("test.mobile-only"); });
    ASSERT_TRUE(mobileOnly->waitFor(2));
    brokerQueue_.sync([&] { broker_->unobserve(id); });
}

TEST_F(NotifyTest, PostsCoalesceWhileARunIsPending) {
    auto counter = std::make_shared<Counter>();
    Queue handlerQueue = Queue::serial("test.handler");
    Registration registration = countPosts("test.burst", counter, handlerQueue);
    handlerQueue.suspend();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(post("test.burst"));
    fence();
    handlerQueue.resume();
    ASSERT_TRUE(counter->waitFor(1));
    handlerQueue.sync([] {});
    EXPECT_EQ(counter->value(), 1);

    ASSERT_TRUE(post("test.burst"));  // a post after the run started gets a run of its own
    ASSERT_TRUE(counter->waitFor(2));
}

TEST_F(NotifyTest, CheckTokenSaysWhetherTheNameWasPostedSinceTheLastCheck) {
    CheckToken token("test.checked");
    EXPECT_EQ(token.check(), true);
    EXPECT_EQ(token.check(), false);
    ASSERT_EQ(runPeer({"post", "test.checked"}), 0);
    EXPECT_EQ(token.check(), true);
    EXPECT_EQ(token.check(), false);
    ASSERT_EQ(runPeer({"set-state", "test.checked", "3"}), 0);
    EXPECT_EQ(token.check(), false);  // a state change is not a post
}

TEST_F(NotifyTest, SuspendedDeliveriesAreHeldOncePerRegistrationUntilResumed) {
    auto counter = std::make_shared<Counter>();
    Registration registration = countPosts("test.held", counter, Queue::serial("test.handler"));
    ASSERT_TRUE(suspendDelivery(::getpid()));
    ASSERT_TRUE(suspendDelivery(::getpid()));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(runPeer({"post", "test.held"}), 0);
    ASSERT_TRUE(resumeDelivery(::getpid()));
    ASSERT_TRUE(resumeDelivery(::getpid()));  // the last resume releases them
    fence();
    ASSERT_TRUE(counter->waitFor(1));
    fence();
    EXPECT_EQ(counter->value(), 1);

    auto unknown = suspendDelivery(999999);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code(), common::device_errno::kNoEntry);
}

TEST_F(NotifyTest, NoHandlerRunStartsOnceCancelReturns) {
    auto counter = std::make_shared<Counter>();
    Queue handlerQueue = Queue::serial("test.handler");
    Registration registration = countPosts("test.cancelled", counter, handlerQueue);
    handlerQueue.suspend();
    ASSERT_TRUE(post("test.cancelled"));
    fence();  // the run is queued behind the suspension
    registration.cancel();
    handlerQueue.resume();
    handlerQueue.sync([] {});
    ASSERT_TRUE(post("test.cancelled"));
    fence();
    handlerQueue.sync([] {});
    EXPECT_EQ(counter->value(), 0);
    EXPECT_FALSE(registration);
}

TEST_F(NotifyTest, AHandlerMayCancelItsOwnRegistration) {
    auto counter = std::make_shared<Counter>();
    auto holder = std::make_shared<Registration>();
    Queue handlerQueue = Queue::serial("test.handler");
    auto made = registerHandler("test.once", handlerQueue, [counter, holder] {
        counter->bump();
        holder->cancel();
    });
    ASSERT_TRUE(made);
    *holder = std::move(*made);
    ASSERT_TRUE(post("test.once"));
    ASSERT_TRUE(counter->waitFor(1));
    ASSERT_TRUE(post("test.once"));
    fence();
    handlerQueue.sync([] {});  // the handler's run, its cancel included, is over
    EXPECT_EQ(counter->value(), 1);
    *holder = Registration();  // breaks the cycle between the handler and its holder
}

// A launcher restart: a client that found the broker gone (its connection could not reach
// it) reaches it again once it is back, by itself for the registrations it holds and on the
// next request otherwise.
TEST_F(NotifyTest, TheClientReachesABrokerThatCameBack) {
    auto before = std::make_shared<Counter>();
    Registration registration = countPosts("test.back", before, Queue::serial("test.handler"));
    brokerQueue_.sync([&] { broker_.reset(); });
    // The first post may still go out on the old connection and fail as it ends; the next one
    // finds nobody to connect to.
    common::Result<void> away = post("test.back");
    for (int attempt = 0; attempt < 3 && !(!away && away.error().is(common::PlatformError::Invalid)); ++attempt)
        away = post("test.back");
    ASSERT_FALSE(away);
    ASSERT_TRUE(away.error().is(common::PlatformError::Invalid)) << away.error().description();
    ASSERT_NO_FATAL_FAILURE(startBroker());

    // Only the broker posts until the registration is heard: this process asks nothing.
    for (int round = 0; round < 100 && before->value() == 0; ++round) {
        brokerQueue_.sync([&] { broker_->post("test.back"); });
        before->waitFor(1, std::chrono::milliseconds(200));
    }
    EXPECT_GE(before->value(), 1);
    ASSERT_TRUE(post("test.back"));
    auto after = std::make_shared<Counter>();
    Registration made = countPosts("test.after", after, Queue::serial("test.handler"));
    ASSERT_EQ(runPeer({"post", "test.after"}), 0);
    EXPECT_TRUE(after->waitFor(1));
}

TEST_F(NotifyTest, APreferenceWriteReachesAnotherProcessesObservers) {
    constexpr const char* kDomain = "com.example.relayed";
    // This process relays; the peer writes.
    auto observed = std::make_shared<Counter>();
    auto observation = common::prefs::observeChanges(kDomain, [observed](std::string_view) { observed->bump(); });
    auto relay = relayPreferenceChanges(kDomain);
    ASSERT_TRUE(relay);
    ASSERT_EQ(runPeer({"write-pref", kDomain, "Key", "1"}), 0);
    ASSERT_TRUE(observed->waitFor(1));

    // The peer relays; this process writes, and its own write reaches its observers only once.
    auto ready = std::make_shared<Counter>();
    auto replied = std::make_shared<Counter>();
    Registration readyRegistration = countPosts("test.reply.ready", ready, Queue::serial("test.ready"));
    Registration replyRegistration = countPosts("test.reply", replied, Queue::serial("test.reply"));
    spawnPeer(NOTIFY_TEST_PEER, {"relay-pref", kDomain, "test.reply"});
    ASSERT_TRUE(ready->waitFor(1));
    publishPreferenceChanges();
    auto prefs = common::prefs::Preferences::forDomain(kDomain);
    ASSERT_TRUE(prefs);
    ASSERT_TRUE(prefs->setValue("Key", 2));
    ASSERT_TRUE(replied->waitFor(1));
    fence();
    EXPECT_EQ(observed->value(), 2);
    common::prefs::setChangePublisher(nullptr);
}

}  // namespace
}  // namespace platform::notify
