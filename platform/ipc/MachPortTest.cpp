#include "platform/ipc/MachPort.h"

#include <unistd.h>

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/IpcTestSupport.h"
#include "platform/ipc/KernelStandIn.h"
#include "platform/ipc/SharedMemory.h"

namespace platform::ipc {
namespace {

using testing::Future;

constexpr const char* kPortName = "com.example.ipc.port";

class MachPortTest : public testing::DeviceRootFixture {};

// A routine server on a named port, asked by another process with a send-once reply port.
TEST_F(MachPortTest, RoutinesAnswerOnTheReplyPortWithTheSendersAuditRecord) {
    auto port = ReceivePort::checkIn(kPortName);
    ASSERT_TRUE(port);
    auto senders = std::make_shared<std::vector<pid_t>>();
    RoutineTable table(500, {[senders](const MachMessage& request, MachMessage& reply) {
                           senders->push_back(request.audit.pid());
                           reply.body.assign(request.body.rbegin(), request.body.rend());
                           return kMachSuccess;
                       }});
    Queue queue = Queue::serial("test.port");
    port->setHandler(queue, [table](MachMessage m) { table.handle(m); });
    port->activate();

    pid_t client = spawnPeer(IPC_TEST_PEER, {"mach-client", kPortName});
    EXPECT_EQ(waitForExit(client), 0);
    queue.sync([] {});
    ASSERT_EQ(senders->size(), 1u);
    EXPECT_EQ(senders->front(), client);
    port->cancel();
}

TEST_F(MachPortTest, MessagesCarryDescriptorsMemoryAndRights) {
    auto port = ReceivePort::create();
    ASSERT_TRUE(port);
    auto received = std::make_shared<Future<MachMessage>>();
    port->setHandler(Queue::serial("test.port"), [received](MachMessage m) { received->set(std::move(m)); });
    port->activate();
    auto right = port->makeSendRight();
    ASSERT_TRUE(right);
    auto memory = SharedMemory::create(4096);
    ASSERT_TRUE(memory);
    {
        auto mapping = (*memory)->map(SharedMemory::Access::ReadWrite);
        ASSERT_TRUE(mapping);
        mapping->data()[100] = 42;
    }
    MachMessage m;
    m.id = 7;
    m.body = {1, 2, 3};
    m.items = {SharedMemory::value(*memory), SendRight::value(*right)};
    ASSERT_EQ((*right)->send(m), kMachSuccess);
    MachMessage got = received->take();
    EXPECT_EQ(got.id, 7u);
    EXPECT_EQ(got.body, m.body);
    ASSERT_EQ(got.items.size(), 2u);
    const SharedMemory* region = sharedMemoryIn(got.items[0]);
    ASSERT_NE(region, nullptr);
    auto mapping = region->map(SharedMemory::Access::ReadOnly);
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping->data()[100], 42);
    EXPECT_NE(sendRightIn(got.items[1]), nullptr);
    EXPECT_EQ(got.audit.pid(), ::getpid());
    port->cancel();
}

// A port that asks for no record of senders gets every message all the same, read by its queue
// or taken by a waiting thread, with the audit record of nobody the kernel recorded.
TEST_F(MachPortTest, MessagesOfAPortWithoutSenderRecordsCarryNoSender) {
    struct Case {
        ReceivePort::Sender sender;
        bool handled;
        pid_t expected;
    };
    const pid_t nobody = static_cast<pid_t>(0xFFFFFFFF);
    for (const Case& c : {Case{ReceivePort::Sender::Recorded, true, ::getpid()}, Case{ReceivePort::Sender::Recorded, false, ::getpid()},
                          Case{ReceivePort::Sender::Unrecorded, true, nobody}, Case{ReceivePort::Sender::Unrecorded, false, nobody}}) {
        SCOPED_TRACE(::testing::Message() << "recorded " << (c.sender == ReceivePort::Sender::Recorded) << " handled " << c.handled);
        auto port = ReceivePort::create("test.port", c.sender);
        ASSERT_TRUE(port);
        auto received = std::make_shared<Future<MachMessage>>();
        if (c.handled) {
            port->setHandler(Queue::serial("test.port"), [received](MachMessage m) { received->set(std::move(m)); });
            port->activate();
        }
        auto right = port->makeSendRight();
        ASSERT_TRUE(right);
        auto once = (*right)->makeSendOnce();
        ASSERT_TRUE(once);
        MachMessage m;
        m.id = 9;
        m.body = {4, 5};
        ASSERT_EQ((*once)->send(m), kMachSuccess);
        MachMessage got;
        if (c.handled) {
            got = received->take();
        } else {
            auto taken = port->receive(std::chrono::seconds(10));
            ASSERT_TRUE(taken);
            ASSERT_TRUE(taken->has_value());
            got = std::move(**taken);
        }
        EXPECT_EQ(got.id, 9u);
        EXPECT_EQ(got.body, m.body);
        EXPECT_EQ(got.audit.pid(), c.expected);
        port->cancel();
    }
}

// Only the recorded stand-in of the kernel sends with audit pid 0; the header fields a sender
// sets arrive as they were set.
TEST_F(MachPortTest, TheKernelStandInAloneSendsWithPidZero) {
    auto port = ReceivePort::checkIn(kPortName);
    ASSERT_TRUE(port);
    auto received = std::make_shared<std::vector<MachMessage>>();
    auto arrived = std::make_shared<Semaphore>(0);
    Queue queue = Queue::serial("test.port");
    RoutineTable table(500, {[](const MachMessage& request, MachMessage& reply) {
                           reply.body.assign(request.body.rbegin(), request.body.rend());
                           return kMachSuccess;
                       }});
    port->setHandler(queue, [received, arrived, table](MachMessage m) {
        table.handle(m);
        received->push_back(std::move(m));
        arrived->signal();
    });
    port->activate();
    auto right = SendRight::lookUp(kPortName);
    ASSERT_TRUE(right);
    MachMessage m;
    m.id = 322514900;
    m.header = MachHeader{kMachMsgComplex | 0x12, 52, 1, 0, 32};
    ASSERT_EQ((*right)->send(m), kMachSuccess);
    // The receiver asks who sent when it reads: the first message must be read before this
    // process becomes the kernel's stand-in.
    ASSERT_TRUE(arrived->waitFor(std::chrono::seconds(10)));
    ASSERT_TRUE(recordKernelStandIn());
    ASSERT_EQ((*right)->send(m), kMachSuccess);
    pid_t client = spawnPeer(IPC_TEST_PEER, {"mach-client", kPortName});
    EXPECT_EQ(waitForExit(client), 0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(arrived->waitFor(std::chrono::seconds(10)));
    queue.sync([] {});
    ASSERT_EQ(received->size(), 4u);
    EXPECT_EQ((*received)[0].audit.pid(), ::getpid());
    EXPECT_EQ((*received)[0].header, m.header);
    EXPECT_EQ((*received)[1].audit.pid(), 0);
    EXPECT_EQ((*received)[2].audit.pid(), client);
    EXPECT_EQ((*received)[2].header, MachHeader{});
    port->cancel();
}

// The check reads the record of the root in force when the message comes: rewritten to name
// another process, or under another root, this process is no longer the kernel's.
TEST_F(MachPortTest, TheKernelStandInFollowsItsRecordAndTheDeviceRoot) {
    auto port = ReceivePort::create();
    ASSERT_TRUE(port);
    auto right = port->makeSendRight();
    ASSERT_TRUE(right);
    auto auditPidOfOne = [&]() -> std::optional<pid_t> {
        if ((*right)->send(MachMessage{}) != kMachSuccess) return std::nullopt;
        auto got = port->receive(std::chrono::seconds(10));
        if (!got || !*got) return std::nullopt;
        return (**got).audit.pid();
    };
    const pid_t self = ::getpid();
    EXPECT_EQ(auditPidOfOne(), self);
    ASSERT_TRUE(recordKernelStandIn());
    EXPECT_EQ(auditPidOfOne(), 0);

    const std::filesystem::path record = common::fs::platformStateDir() / "kernel-stand-in.plist";
    common::Value other{common::Dictionary{}};
    other.set("Pid", common::Value::int64(1));
    other.set("UniqueProcessId", common::Value::uint64(1));
    auto bytes = common::plist::writeXml(other);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(common::fs::writeFileAtomically(record, *bytes, 0644));
    EXPECT_EQ(auditPidOfOne(), self);

    ASSERT_TRUE(recordKernelStandIn());
    EXPECT_EQ(auditPidOfOne(), 0);
    const std::filesystem::path root = common::fs::deviceRoot();
    const std::filesystem::path elsewhere = root / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    common::fs::setDeviceRootForProcess(elsewhere);
    EXPECT_EQ(auditPidOfOne(), self);
    common::fs::setDeviceRootForProcess(root);
    EXPECT_EQ(auditPidOfOne(), 0);
}

// A port nobody handles gives its messages, in order, to the thread that asks; what does not
// decode is destroyed on the way, and the last send right's end ends the waiting.
TEST_F(MachPortTest, AnUnhandledPortGivesMessagesToTheThreadThatAsks) {
    auto movable = makeMovablePort();
    ASSERT_TRUE(movable);
    auto port = ReceivePort::adopt(std::move(movable->receiveEnd));
    ASSERT_TRUE(port);
    auto nothing = port->receive(std::chrono::milliseconds(0));
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);

    const std::shared_ptr<const SendRight>& right = movable->sendRight;
    auto once = right->makeSendOnce();
    ASSERT_TRUE(once);
    MachMessage first;
    first.id = 41;
    first.body = {1, 2};
    first.replyPort = *once;
    ASSERT_EQ(right->send(first), kMachSuccess);
    const std::uint8_t garbage[] = {0xff, 0xfe, 0xfd};
    ASSERT_TRUE(MessageSocket::sendOn(right->borrow(), garbage, {}));
    MachMessage second;
    second.id = 42;
    ASSERT_EQ(right->send(second), kMachSuccess);

    auto got = port->receive(std::chrono::seconds(10));
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((**got).id, 41u);
    EXPECT_EQ((**got).body, first.body);
    ASSERT_NE((**got).replyPort, nullptr);
    EXPECT_EQ((**got).replyPort->kind(), SendRight::Kind::SendOnce);
    EXPECT_EQ((**got).audit.pid(), ::getpid());
    got = port->receive(std::chrono::seconds(10));
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((**got).id, 42u);

    movable->sendRight.reset();
    first.replyPort.reset();
    once->reset();
    auto ended = port->receive(std::chrono::seconds(10));
    ASSERT_FALSE(ended);
    EXPECT_TRUE(ended.error().is(common::PlatformError::Interrupted));
}

// An owner waiting on its own thread borrows a handled port: what comes meanwhile is its own,
// the handler's again once the port is given back (at once, or after the moment), and a loan
// taken during that moment keeps the next message too. The end of the senders found during a
// loan still reaches the no-senders handler.
TEST_F(MachPortTest, ALentPortGivesItsMessagesToTheOwnerUntilItIsGivenBack) {
    auto port = ReceivePort::create("test.lent", ReceivePort::Sender::Unrecorded);
    ASSERT_TRUE(port);
    auto right = port->makeSendRight();
    ASSERT_TRUE(right);
    struct Handled {
        std::mutex mutex;
        std::vector<std::uint32_t> ids;
        Semaphore arrived;
    };
    auto handled = std::make_shared<Handled>();
    Queue queue = Queue::serial("test.lent");
    port->setHandler(queue, [handled](MachMessage m) {
        {
            std::lock_guard lock(handled->mutex);
            handled->ids.push_back(m.id);
        }
        handled->arrived.signal();
    });
    auto noSenders = std::make_shared<Future<bool>>();
    port->setNoSendersHandler([noSenders] { noSenders->set(true); });
    port->activate();
    auto send = [&](std::uint32_t id) {
        MachMessage m;
        m.id = id;
        ASSERT_EQ((*right)->send(m), kMachSuccess);
    };
    auto handledIds = [&] {
        queue.sync([] {});
        std::lock_guard lock(handled->mutex);
        return handled->ids;
    };

    port->lend();
    EXPECT_FALSE(port->takeReady());
    send(1);
    const ReceivePort* lent[] = {&*port};
    ReceivePort::waitReady(lent, std::chrono::seconds(10));  // returns at once: the message is there
    auto taken = port->takeReady();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->id, 1u);
    EXPECT_FALSE(port->takeReady());
    port->giveBack(true);
    send(2);
    ASSERT_TRUE(handled->arrived.waitFor(std::chrono::seconds(10)));
    EXPECT_EQ(handledIds(), std::vector<std::uint32_t>{2});

    port->lend();
    port->giveBack();
    send(3);  // during the moment: nobody reads it until the give-back
    ASSERT_TRUE(handled->arrived.waitFor(std::chrono::seconds(10)));
    EXPECT_EQ(handledIds(), (std::vector<std::uint32_t>{2, 3}));

    port->lend();
    port->giveBack();
    port->lend();  // takes the loan over, whether the moment ended or not
    send(4);
    taken = port->takeReady();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->id, 4u);
    EXPECT_EQ(handledIds(), (std::vector<std::uint32_t>{2, 3}));

    right->reset();
    EXPECT_FALSE(port->takeReady());
    EXPECT_FALSE(noSenders->ready());
    port->giveBack(true);
    EXPECT_TRUE(noSenders->take());
}

TEST_F(MachPortTest, SendOnceRightsCarryOneMessage) {
    auto port = ReceivePort::create();
    ASSERT_TRUE(port);
    auto right = port->makeSendRight();
    ASSERT_TRUE(right);
    auto once = (*right)->makeSendOnce();
    ASSERT_TRUE(once);
    MachMessage m;
    EXPECT_EQ((*once)->send(m), kMachSuccess);
    EXPECT_EQ((*once)->send(m), kMachSendInvalidDestination);
}

TEST_F(MachPortTest, FullQueueTimesOut) {
    auto port = ReceivePort::create();  // never activated: nothing drains it
    ASSERT_TRUE(port);
    auto right = port->makeSendRight();
    ASSERT_TRUE(right);
    MachMessage m;
    m.body.assign(4096, 0);
    std::int32_t code = kMachSuccess;
    for (int i = 0; i < 100000 && code == kMachSuccess; ++i) code = (*right)->send(m, std::chrono::milliseconds(0));
    EXPECT_EQ(code, kMachSendTimedOut);
}

// Rights held here, carried in a message, and inherited by another process all count.
TEST_F(MachPortTest, NoSendersFiresOnceTheLastRightIsGone) {
    auto port = ReceivePort::create();
    ASSERT_TRUE(port);
    auto carrier = ReceivePort::create();
    ASSERT_TRUE(carrier);
    auto carried = std::make_shared<Future<MachMessage>>();
    carrier->setHandler(Queue::serial("test.carrier"), [carried](MachMessage m) { carried->set(std::move(m)); });
    carrier->activate();

    auto right = port->makeSendRight();
    ASSERT_TRUE(right);
    MachMessage m;
    m.items = {SendRight::value(*right)};
    ASSERT_EQ((*carrier->makeSendRight())->send(m), kMachSuccess);
    MachMessage withRight = carried->take();

    pid_t holder = spawnPeer(IPC_TEST_PEER, {"sleep"}, (*right)->borrow().get());
    auto noSenders = std::make_shared<Future<bool>>();
    Queue queue = Queue::serial("test.port");
    port->setHandler(queue, [](MachMessage) {});
    port->setNoSendersHandler([noSenders] { noSenders->set(true); });
    port->activate();

    right->reset();
    m.items.clear();
    withRight.items.clear();
    queue.sync([] {});
    EXPECT_FALSE(noSenders->ready());
    kill(holder);
    EXPECT_TRUE(noSenders->take());
    carrier->cancel();
}

}  // namespace
}  // namespace platform::ipc
