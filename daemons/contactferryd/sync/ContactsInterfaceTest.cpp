// The contacts store interface in a fresh device root with the notification broker here: users
// that overlap share one store object and one save between the multi-save notices, post-save
// actions follow successful saves only and never their own, and the iterator's batches.

#include "daemons/contactferryd/sync/ContactsInterface.h"

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "platform/ipc/IpcTestSupport.h"
#include "platform/notify/NotifyProtocol.h"
#include "platform/notify/broker/NotificationBroker.h"
#include "platform/testkit/Watched.h"

namespace contactferryd {
namespace {

// Drives an ABSContactsInterface from outside and judges it by what shows there: contacts stored,
// notices counted, post-save calls and log lines. The fixture serves a notification broker on a
// queue of its own and counts the begin notice and the store's change notice through handlers
// registered before a test body runs. Two tests use the fixture's own interface; the iterator test
// writes through the shared instance, since the iterator takes no interface. Notice counts are
// read after settle(), because the handlers run on other queues than the test's thread.
contacts::Contact person(std::string id, std::string family) {
    contacts::Contact c;
    c.identifier = std::move(id);
    c.familyName = std::move(family);
    return c;
}

class ContactsInterfaceTest : public platform::ipc::testing::DeviceRootFixture {
protected:
    // The broker has to be serving before count() registers the two handlers, since registrations
    // and posts both go through it.
    void SetUp() override {
        DeviceRootFixture::SetUp();
        ASSERT_TRUE(common::fs::createSkeleton(root_));
        auto listener = platform::ipc::Listener::bindService(platform::notify::protocol::kServiceName);
        ASSERT_TRUE(listener);
        brokerQueue_.sync([&] {
            broker_ = std::make_unique<platform::notify::NotificationBroker>(brokerQueue_);
            broker_->serve(std::move(*listener));
        });
        begins_ = count(kMultiSaveBeginNotification, beginCount_);
        saves_ = count(contacts::kDatabaseChangedByOtherProcessNotification, saveCount_);
    }
    // The handlers go first, then the interface, then the broker on its own queue, so the broker
    // outlives everything in the fixture that talks to it.
    void TearDown() override {
        begins_.cancel();
        saves_.cancel();
        interface_.reset();
        brokerQueue_.sync([&] { broker_.reset(); });
        DeviceRootFixture::TearDown();
    }
    // The handler holds a copy of `counter`, and the copies share one value, which is why the
    // tests can read the object they passed. A refused registration fails the test but still
    // returns an empty registration, so the caller can go on.
    platform::notify::Registration count(std::string_view name, platform::testkit::Watched<int>& counter) {
        auto registration = platform::notify::registerHandler(name, platform::Queue::serial("test.count"), [counter] { counter.update([](int& n) { ++n; }); });
        EXPECT_TRUE(registration);
        return registration ? std::move(*registration) : platform::notify::Registration();
    }
    // Every notice posted so far has arrived: a fence posted last.
    void settle() {
        // The fence counter is new in each call and starts at 0, so a second settle() in one test
        // waits for its own post and not for an earlier one.
        platform::testkit::Watched<int> fence;
        auto registration = count("test.fence", fence);
        ASSERT_TRUE(platform::notify::post("test.fence"));
        ASSERT_TRUE(fence.waitUntil([](int n) { return n == 1; }));
    }
    // Counting is a use of the interface that changes nothing, so it adds no save and no post-save
    // call to what a test counts. A count that cannot be read shows as 0.
    std::size_t stored() {
        std::size_t n = 0;
        interface_->accessSync([&](contacts::ContactStore& store) { n = store.contactCount().value_or(0); });
        return n;
    }

    platform::Queue brokerQueue_ = platform::Queue::serial("test.broker");
    std::unique_ptr<platform::notify::NotificationBroker> broker_;
    platform::testkit::Watched<int> beginCount_, saveCount_;
    platform::notify::Registration begins_, saves_;
    std::unique_ptr<ABSContactsInterface> interface_ = std::make_unique<ABSContactsInterface>();
};

// The outer incrementInUse() keeps the use count above 0 for the whole body: each mutateSync
// raises it from 1 to 2 and lowers it to 1 again, so no block is the last user and nothing is
// saved before decrementInUse().
TEST_F(ContactsInterfaceTest, OverlappingUsersShareOneStoreAndOneSave) {
    int actions = 0;
    interface_->registerPostSaveBlock([&] { ++actions; });
    interface_->incrementInUse();
    const contacts::ContactStore* first = nullptr;
    interface_->accessSync([&](contacts::ContactStore& store) { first = &store; });
    for (const char* id : {"A", "B", "C"})
        interface_->mutateSync([&, id](contacts::ContactStore& store, contacts::SaveRequest& request) {
            EXPECT_EQ(&store, first);
            request.addContact(person(id, id));
            // False leaves the change in the shared request, where it waits with the others for
            // the end of the use period.
            return false;
        });
    EXPECT_NE(interface_->description().find("_inUse = 1"), std::string::npos);
    settle();
    EXPECT_EQ(beginCount_.snapshot(), 0);
    interface_->decrementInUse();
    settle();
    EXPECT_EQ(beginCount_.snapshot(), 1);
    // One change notice for three added contacts shows that they went in with a single save.
    EXPECT_EQ(saveCount_.snapshot(), 1);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(stored(), 3u);
    EXPECT_NE(interface_->description().find("_inUse = 0"), std::string::npos);
}

// One action meets three use periods: one whose block saved by itself, one whose save fails and
// one with nothing to save. Only the first may call it, so `heard` stays at 1 to the end.
TEST_F(ContactsInterfaceTest, PostSaveActionsFollowSuccessfulSavesOnlyAndNeverTheirOwn) {
    std::vector<std::string> heard;
    interface_->registerPostSaveBlock([&] {
        heard.push_back("action");
        // An action's own save, through the in-place forms, runs no action again.
        interface_->incrementInUse();
        // The action already runs on the interface's queue, so it takes the in-place form;
        // mutateSync is for callers that are off the queue.
        interface_->mutateAssert([](contacts::ContactStore&, contacts::SaveRequest& request) {
            request.addContact(person("", "fromAction"));
            return false;
        });
        interface_->decrementInUse();
    });
    // A block that saved itself: nothing left to save, the actions still run.
    interface_->mutateSync([](contacts::ContactStore& store, contacts::SaveRequest& request) {
        // This goes into the shared request, which is dropped because the block returns true. Had
        // it been saved, stored() below would give 3 instead of 2.
        request.addContact(person("dropped", "dropped"));
        contacts::SaveRequest own;
        own.addContact(person("own", "own"));
        return ABSContactsInterface::executeSaveRequest(store, own).has_value();
    });
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_EQ(stored(), 2u);  // "own" and the action's

    // A failed save runs none.
    common::log::Capture capture;
    // The failure is armed in a use of its own. The mutateSync after it is a separate period, and
    // its save is the one that fails.
    interface_->accessSync([](contacts::ContactStore& store) { ASSERT_TRUE(store.failNextSaves(1)); });
    interface_->mutateSync([](contacts::ContactStore&, contacts::SaveRequest& request) {
        request.addContact(person("lost", "lost"));
        return false;
    });
    EXPECT_EQ(heard.size(), 1u);
    // The text is matched letter for letter as it is logged, spelling included.
    EXPECT_TRUE(capture.contains("Failed save reqeust: "));
    // A use period without a save runs none either.
    interface_->accessSync([](contacts::ContactStore&) {});
    EXPECT_EQ(heard.size(), 1u);
}

// 450 single contacts and one linked pair make 451 unified contacts with 452 members. Batches of
// 200, 200 and 51 give the three "Reading contacts" lines.
TEST_F(ContactsInterfaceTest, TheIteratorWalksBatchesOf200WithProgressAndStopsAfterAUnifiedContact) {
    ABSContactsIterator iterator;
    int calls = 0;
    // This visit would count itself and stop at the first contact, so 0 calls means that an empty
    // store leads to no visit at all.
    iterator.enumerateAllContacts([&](const contacts::Contact&, double) { return ++calls > 0; });
    EXPECT_EQ(calls, 0);

    auto& shared = ABSContactsInterface::sharedInstance();
    shared.mutateSync([](contacts::ContactStore&, contacts::SaveRequest& request) {
        for (int i = 0; i < 450; ++i) {
            // The longest name, "F449", takes 5 of the 8 bytes with its terminator.
            char family[8];
            std::snprintf(family, sizeof family, "F%03d", i);
            request.addContact(person("P" + std::to_string(i), family));
        }
        // Two linked members under the first name: one unified contact.
        request.addContact(person("L1", "A-linked"));
        request.addContact(person("L2", "A-linked"));
        request.linkContact("L2", "L1");
        return false;
    });
    common::log::Capture capture;
    std::vector<double> progress;
    std::vector<std::string> seen;
    iterator.enumerateAllContacts([&](const contacts::Contact& c, double p) {
        progress.push_back(p);
        seen.push_back(c.identifier);
        return false;
    });
    ASSERT_EQ(seen.size(), 452u);
    EXPECT_EQ(capture.count({.text = "Reading contacts"}), 3u);
    // The linked pair comes first, as its two members, at the same progress.
    EXPECT_EQ(seen[0], "L1");
    EXPECT_EQ(seen[1], "L2");
    EXPECT_EQ(progress[0], 0.0);
    EXPECT_EQ(progress[1], 0.0);
    // Progress is the unified contact's position, counted from 0, over their number, so the last
    // one reports 450/451 and 1.0 is not reached.
    EXPECT_DOUBLE_EQ(progress.back(), 450.0 / 451.0);

    common::log::Capture once;
    seen.clear();
    iterator.enumerateAllContacts([&](const contacts::Contact& c, double) {
        seen.push_back(c.identifier);
        return true;
    });
    // The visit answers true at L1, yet L2 belongs to the same unified contact and is still
    // visited. The single log line shows that no second batch was read.
    EXPECT_EQ(seen, (std::vector<std::string>{"L1", "L2"}));
    EXPECT_EQ(once.count({.text = "Reading contacts"}), 1u);
}

}  // namespace
}  // namespace contactferryd
