#include <sys/socket.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/quarrishd/Shared/QFYErrors.h"
#include "daemons/quarrishd/Shared/QFYWYNSocketManager.h"
#include "daemons/quarrishd/test/InProcessLink.h"
#include "daemons/quarrishd/test/PhoneInstallLink.h"
#include "platform/companion/CompanionProtocol.h"
#include "platform/companion/broker/LinkBroker.h"
#include "platform/ipc/ServiceDirectory.h"
#include "platform/testkit/Processes.h"

namespace quarrishd {
namespace {

using common::Value;
using testing::PhoneInstallLink;

// What the manager told its delegate: "record <n>" for records {"n": n}, "close <code> <text>".
class RecordingDelegate final : public QFYWYNSocketManagerDelegateProtocol {
public:
    void receivedDictionaryOrData(const Value& object) override {
        add("record " + std::to_string(object.int64At("n").value_or(-1)));
    }
    void socketDidCloseWithError(const common::Error& error) override {
        add("close " + std::to_string(error.code()) + " " + error.localizedDescription());
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return heard_.size() >= count; });
    }
    std::vector<std::string> heard() {
        std::lock_guard lock(mutex_);
        return heard_;
    }

private:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        heard_.push_back(std::move(line));
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> heard_;
};

// The link's broker in this process on its real sockets, the phone as a peer of it.
class QFYWYNSocketManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        phone_ = link_.phone(kQFYInstallChannel);
        ASSERT_TRUE(phone_);
    }
    void TearDown() override {
        manager_.reset();
        phone_.reset();
    }
    void makeManager(std::shared_ptr<RecordingDelegate> delegate) {
        manager_ = QFYWYNSocketManager::initWithDelegate(delegate, delegateQueue_);
        ASSERT_TRUE(manager_);
    }
    PhoneInstallLink link() {
        auto opened = PhoneInstallLink::open(*phone_);
        EXPECT_TRUE(opened) << opened.error().description();
        return std::move(*opened);
    }

    testing::InProcessLink link_;
    std::unique_ptr<peers::phone::PhonePeer> phone_;
    platform::Queue delegateQueue_ = platform::Queue::serial("test.delegate");
    std::shared_ptr<QFYWYNSocketManager> manager_;
};

const char* const kForcedClose = "close 4 Force-closing socket";

TEST_F(QFYWYNSocketManagerTest, EachConnectionRequestForceClosesTheSocketBeforeTheNewOnesRecords) {
    auto delegate = std::make_shared<RecordingDelegate>();
    makeManager(delegate);
    PhoneInstallLink first = link();
    ASSERT_TRUE(first.send({{"n", 1}}));
    ASSERT_TRUE(delegate->waitFor(2));
    PhoneInstallLink second = link();
    ASSERT_TRUE(second.send({{"n", 2}}));
    ASSERT_TRUE(delegate->waitFor(4));
    EXPECT_EQ(delegate->heard(), (std::vector<std::string>{kForcedClose, "record 1", kForcedClose, "record 2"}));
    auto closed = first.next();
    ASSERT_FALSE(closed);
    EXPECT_TRUE(closed.error().is(QFYErrorDomain, kQFYErrorSocketClosed));

    // Requests of type 2 and payloads that are no property list open nothing.
    ASSERT_TRUE(phone_->sendData(testing::connectionRequest(2, common::Uuid::random().string())));
    ASSERT_TRUE(phone_->sendData(common::Bytes{'?', '?'}));
    PhoneInstallLink third = link();
    ASSERT_TRUE(third.send({{"n", 3}}));
    ASSERT_TRUE(delegate->waitFor(6));
    EXPECT_EQ(delegate->heard(),
              (std::vector<std::string>{kForcedClose, "record 1", kForcedClose, "record 2", kForcedClose, "record 3"}));
}

TEST_F(QFYWYNSocketManagerTest, WritesNeedASocketAndOneThatFailsEndsItForTheDelegateToo) {
    auto delegate = std::make_shared<RecordingDelegate>();
    makeManager(delegate);
    auto nothing = manager_->writeDictionary(Value(common::Dictionary{{"n", 0}}));
    ASSERT_FALSE(nothing);
    EXPECT_FALSE(nothing.error());  // no socket: no error object either

    PhoneInstallLink phone = link();
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return manager_->currentSocketFDForTesting() >= 0; }));
    ASSERT_TRUE(manager_->writeDictionary(Value(common::Dictionary{{"n", 5}})));
    auto received = phone.next();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->int64At("n"), 5);

    ASSERT_EQ(::shutdown(phone.fd(), SHUT_RD), 0);  // the phone stops taking records
    auto failed = manager_->writeDictionary(Value(common::Dictionary{{"n", 6}}));
    ASSERT_FALSE(failed);
    ASSERT_TRUE(failed.error());
    EXPECT_TRUE(failed.error()->is(QFYErrorDomain, kQFYErrorSendFailed));
    ASSERT_TRUE(delegate->waitFor(2));
    EXPECT_EQ(delegate->heard().back(), "close 2 " + failed.error()->localizedDescription());
    EXPECT_EQ(manager_->currentSocketFDForTesting(), -1);
}

TEST_F(QFYWYNSocketManagerTest, AResetSendsAShutdownRecordAndTellsNoOne) {
    auto delegate = std::make_shared<RecordingDelegate>();
    makeManager(delegate);
    PhoneInstallLink phone = link();
    ASSERT_TRUE(phone.send({{"n", 1}}));
    ASSERT_TRUE(delegate->waitFor(2));
    manager_->resetSocket();
    auto ended = phone.next();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().localizedDescription(), "Got shutdown packet");
    delegateQueue_.sync([] {});
    EXPECT_EQ(delegate->heard(), (std::vector<std::string>{kForcedClose, "record 1"}));
    manager_->resetSocket();  // without a socket: nothing to do
}

TEST_F(QFYWYNSocketManagerTest, RecordsArrivingWithoutADelegateAreDropped) {
    common::log::Capture capture;
    auto delegate = std::make_shared<RecordingDelegate>();
    makeManager(delegate);
    delegate.reset();
    PhoneInstallLink phone = link();
    ASSERT_TRUE(phone.send({{"n", 1}}));
    EXPECT_TRUE(capture.waitFor("No delegate/queue set; dropping received message"));
    ASSERT_TRUE(phone.send({{"n", 2}}));  // the socket reads on
    EXPECT_TRUE(capture.waitFor("dropping received message: {\"n\": 2}")) << capture.dump();
}

}  // namespace
}  // namespace quarrishd
