/*
 * Drives a source through real ports: the fixture sends requests to a table of three routines and
 * collects the replies on a second port with its own serial queue. A semaphore signalled once per
 * reply lets the test thread wait before it reads what arrived. The three routines cover a normal
 * answer, no answer and an answer that cannot be encoded.
 */
#include "daemons/zepd/daemon/ZEPMIGServerSource.h"

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "platform/dispatch/Semaphore.h"

namespace zepd {
namespace {

using platform::ipc::MachMessage;
using platform::ipc::ReceivePort;
using platform::ipc::RoutineTable;

// A source serving three routines (ids 400 to 402), and a port its answers come back to.
class ZEPMIGServerSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto service = ReceivePort::create("service");
        ASSERT_TRUE(service);
        RoutineTable table(400, {[this](const MachMessage&, MachMessage& reply) {
                                     // Stored from inside the routine, because the context is set
                                     // just while the table handles a request.
                                     seenContext_ = ZEPGetContextForCalloutCurrentMIGServerSource();
                                     reply.body = {9};
                                     return platform::ipc::kMachSuccess;
                                 },
                                 [](const MachMessage&, MachMessage&) { return RoutineTable::kMigNoReply; },
                                 [](const MachMessage&, MachMessage& reply) {
                                     reply.items.push_back(common::Value(common::Uid{1}));  // no wire form
                                     return platform::ipc::kMachSuccess;
                                 }});
        source_ = ZEPMIGServerSource::create(std::move(table), *service, platform::Queue::serial("test.mig"), &context_);
        ASSERT_NE(source_, nullptr);
        service_ = *source_->port().makeSendRight();
        auto replies = ReceivePort::create("replies");
        ASSERT_TRUE(replies);
        replies_ = *replies;
        replies_.setHandler(platform::Queue::serial("test.replies"), [this](MachMessage m) {
            // Stored before the signal, so a test that has waited finds the message in received_.
            received_.push_back(std::move(m));
            arrived_.signal();
        });
        replies_.activate();
        replyRight_ = *replies_.makeSendRight();
    }
    void TearDown() override {
        // The source goes first, while the reply port its routines answer to still exists.
        source_.reset();
        replies_.cancel();
    }
    void request(std::uint32_t id) {
        MachMessage m;
        m.id = id;
        // Each request carries a fresh send-once right for its one reply.
        m.replyPort = *replyRight_->makeSendOnce();
        ASSERT_EQ(service_->send(m), platform::ipc::kMachSuccess);
    }
    // The requests sent so far have been served (a routine answering 9 marks the end).
    void drain() {
        // The service queue is serial, so the reply to this request shows that the earlier ones
        // have been handled. It relies on none of those replying, since any reply would end the
        // wait.
        request(400);
        ASSERT_TRUE(arrived_.waitFor(std::chrono::seconds(10)));
    }

    common::testing::TempDeviceRoot root_;
    int context_ = 0;
    void* seenContext_ = nullptr;
    std::unique_ptr<ZEPMIGServerSource> source_;
    std::shared_ptr<const platform::ipc::SendRight> service_, replyRight_;
    ReceivePort replies_;
    std::vector<MachMessage> received_;
    platform::Semaphore arrived_;
};

TEST_F(ZEPMIGServerSourceTest, AnswersWithTheRequestIdPlusAHundredAndTheRoutinesContext) {
    request(400);
    ASSERT_TRUE(arrived_.waitFor(std::chrono::seconds(10)));
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].id, 500u);
    EXPECT_EQ(RoutineTable::returnCodeOf(received_[0]), platform::ipc::kMachSuccess);
    EXPECT_EQ(seenContext_, &context_);
    EXPECT_NE(source_->description().find("<CFRunLoopSource MIG Server> {port = "), std::string::npos);

    // An id outside the table: -303 on id + 100.
    request(403);
    // One signal per reply: the first wait used up the first, so this one returns for the second
    // message and received_[1] exists.
    ASSERT_TRUE(arrived_.waitFor(std::chrono::seconds(10)));
    EXPECT_EQ(received_[1].id, 503u);
    EXPECT_EQ(RoutineTable::returnCodeOf(received_[1]), platform::ipc::kMigBadId);
}

TEST_F(ZEPMIGServerSourceTest, NoReplyMeansNoneAndAReplyThatCannotBeSentIsReported) {
    ::testing::internal::CaptureStderr();
    request(401);
    request(402);
    // Must come before the captured text is read, or request 402 might not have reported its error
    // yet.
    drain();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(received_.size(), 1u);  // only the one that marks the end
    EXPECT_EQ(received_[0].id, 500u);
    // The whole text is compared, which also shows that request 401 printed nothing.
    EXPECT_EQ(errors, "<CFRunLoopSource MIG Server> mach_msg send error in reply: (ipc/mig) type check error\n");
}

}  // namespace
}  // namespace zepd
