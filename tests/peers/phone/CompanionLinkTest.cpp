// The paired-device link end to end: the broker in this process on its real sockets, the
// phone scripted by PhonePeer, the wrist as a Service in this process or as a separate job.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/companion/CompanionProtocol.h"
#include "platform/companion/DeviceConnection.h"
#include "platform/companion/MessageTimeout.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/companion/Service.h"
#include "platform/companion/broker/LinkBroker.h"
#include "platform/dispatch/DeviceClockAdvance.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/IpcTestSupport.h"
#include "platform/ipc/MessageSocket.h"
#include "platform/ipc/ServiceDirectory.h"
#include "tests/peers/phone/PhonePeer.h"

namespace peers::phone {
namespace {

namespace companion = platform::companion;
using companion::LinkError;
using companion::MessageContext;
using companion::Protobuf;
using companion::Service;

constexpr const char* kChannel = "com.tamsor.private.ferrit.test";
// Names the paired device by its default alias, so a test can send before it has learned the
// device's real identifier.
const std::set<std::string> kPaired{std::string(companion::kDefaultPairedDevice)};
// The limit for waits that are expected to succeed. They return as soon as their condition holds,
// so its length costs time only when a test fails.
constexpr auto kWait = std::chrono::seconds(20);

common::Bytes bytes(std::string_view text) { return common::Bytes(text.begin(), text.end()); }

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which a
// comparison with the expected text then reports.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits until a socket file appears at `path` and accepts connections, or the deadline passes.
bool waitForListeningSocket(const std::filesystem::path& path) {
    // inotify can only watch a directory that exists, and the process that will bind the socket
    // may not have made it yet.
    std::filesystem::create_directories(path.parent_path());
    // The watch is set up before the first look for the file. A socket created in between is then
    // either seen by exists() or has left an event for poll(), so it cannot slip through.
    common::UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!watch.valid() || ::inotify_add_watch(watch.get(), path.parent_path().c_str(), IN_CREATE | IN_MOVED_TO) < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!std::filesystem::exists(path)) {
        pollfd readable{watch.get(), POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remaining time is checked before poll() because a negative time-out would make it
        // wait without limit.
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
        char events[4096];
        // Empties the event queue, and the non-blocking descriptor ends the loop. The events
        // themselves are not looked at, since exists() decides; one about another file only leads
        // to a further round with less time left.
        while (::read(watch.get(), events, sizeof events) > 0) {
        }
    }
    // Bound but maybe not yet listening: the daemon listens right after binding.
    while (!platform::ipc::MessageSocket::connect(path.string())) {
        // The same deadline covers both phases, so the whole wait stays within about kWait.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// What the wrist's delegate heard, awaited by the test. Shared with the delegate's queue.
class WristRecorder final : public companion::ServiceDelegate {
public:
    struct Sent {
        std::string identifier;
        bool success;
        std::optional<common::Error> error;
    };

    void didSend(Service&, const std::string& identifier, bool success, const std::optional<common::Error>& error) override {
        record([&] { sent.push_back({identifier, success, error}); });
    }
    void hasBeenDelivered(Service&, const std::string& identifier, const MessageContext& context) override {
        record([&] { delivered.emplace_back(identifier, context); });
    }
    void incomingUnhandledProtobuf(Service&, const Protobuf& protobuf) override {
        record([&] { unhandled.push_back(protobuf); });
    }
    void incomingData(Service&, const common::Bytes& data, const MessageContext& context) override {
        // Both vectors grow under one lock, so the same index in received and receivedContexts
        // belongs to the same message.
        record([&] {
            received.push_back(data);
            receivedContexts.push_back(context);
        });
    }
    void incomingMessage(Service&, const common::Dictionary& message, const MessageContext& context) override {
        record([&] { messages.emplace_back(message, context); });
    }
    void spaceDidBecomeAvailable(Service&) override {
        record([&] { ++spaceReports; });
    }
    void devicesChanged(Service&, const std::vector<companion::Device>& devices) override {
        record([&] { registered.push_back(devices); });
    }
    void nearbyDevicesChanged(Service&, const std::vector<companion::Device>& devices) override {
        record([&] { nearby.push_back(devices); });
    }
    void activeAccountsChanged(Service&, const std::vector<companion::Account>& accounts) override {
        record([&] { accountChanges.push_back(accounts); });
    }
    // Holds the acknowledgement until the test runs it.
    void didSwitchActivePairedDevice(Service&, const std::optional<companion::Device>& device,
                                     common::OnceCallback<void()> acknowledge) override {
        // Both vectors grow together, so acknowledgements[i] answers the switch in switchedTo[i].
        record([&] {
            switchedTo.push_back(device);
            acknowledgements.push_back(std::move(acknowledge));
        });
    }

    template <class Predicate>
    bool waitUntil(Predicate predicate) {
        // The predicate runs with the mutex held, so it may read the fields directly but must not
        // call waitForSent() or sentReported(), which would lock the same mutex again. The result
        // is false if kWait passes first.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kWait, predicate);
    }
    std::optional<Sent> waitForSent(const std::string& identifier) {
        std::optional<Sent> found;
        // Looks through all reports on each wake-up, because reports of other sends may come in
        // between. After the wait fails, found is still empty and the caller's assertion reports
        // it.
        waitUntil([&] {
            for (const auto& s : sent)
                if (s.identifier == identifier) found = s;
            return found.has_value();
        });
        return found;
    }
    bool sentReported(const std::string& identifier) {
        // Does not wait, so it suits checks that a report has not come; the test must first make
        // sure that it would have come by now.
        std::lock_guard lock(mutex);
        return std::any_of(sent.begin(), sent.end(), [&](const Sent& s) { return s.identifier == identifier; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Sent> sent;
    std::vector<std::pair<std::string, MessageContext>> delivered;
    std::vector<Protobuf> unhandled;
    std::vector<common::Bytes> received;
    std::vector<MessageContext> receivedContexts;
    std::vector<std::pair<common::Dictionary, MessageContext>> messages;
    int spaceReports = 0;
    std::vector<std::vector<companion::Device>> registered;
    std::vector<std::vector<companion::Device>> nearby;
    std::vector<std::vector<companion::Account>> accountChanges;
    std::vector<std::optional<companion::Device>> switchedTo;
    std::vector<common::OnceCallback<void()>> acknowledgements;

private:
    template <class F>
    void record(F f) {
        // The change and the notification happen under the mutex that waitUntil() holds while it
        // tests its predicate, so a waiter cannot miss a change. The callback runs before record()
        // returns, which is why the callers may capture their arguments by reference.
        std::lock_guard lock(mutex);
        f();
        changed.notify_all();
    }
};

class CompanionLinkTest : public platform::ipc::testing::DeviceRootFixture {
protected:
    // The base class comes first because root_ is used right after it. The phone gets a directory
    // of its own, so files on the two sides of the link do not share a root.
    void SetUp() override {
        DeviceRootFixture::SetUp();
        ASSERT_TRUE(common::fs::createSkeleton(root_));
        // mkdtemp writes the final name over the X characters, so the pattern must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/phone-root-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        phoneRoot_ = pattern;
    }
    void TearDown() override {
        // The wrist's service goes before the broker it talks to. The broker is then destroyed on
        // its own serial queue, so none of its work there can be running at that moment, and the
        // directories are removed only after both are gone.
        wrist_.reset();
        if (broker_) brokerQueue_.sync([&] { broker_.reset(); });
        // The overload with an error code does not throw when the directory is missing or cannot
        // be removed.
        std::error_code ec;
        std::filesystem::remove_all(phoneRoot_, ec);
        DeviceRootFixture::TearDown();
    }

    // The wrist side's listening socket stays with the test, as the launch service holds it,
    // so a restarted broker takes the connections made while it was away.
    void startBroker() {
        // Bound once per test. A second call finds the socket valid and reuses it, so the service
        // name is not bound again.
        if (!wristSocket_.valid()) {
            auto bound = platform::ipc::bindServiceSocket(companion::protocol::kServiceName);
            ASSERT_TRUE(bound) << bound.error().description();
            wristSocket_ = std::move(*bound);
        }
        // The listener gets a duplicate to own, and closing it with the broker leaves the socket
        // in wristSocket_ listening. The close-on-exec flag keeps the duplicate out of programs
        // the test starts.
        auto wristListener = platform::ipc::Listener::adopt(
            common::UniqueFd(::fcntl(wristSocket_.get(), F_DUPFD_CLOEXEC, 0)), std::string(companion::protocol::kServiceName));
        ASSERT_TRUE(wristListener) << wristListener.error().description();
        auto phoneListener = companion::LinkBroker::bindPhoneListener(phoneRoot_);
        ASSERT_TRUE(phoneListener) << phoneListener.error().description();
        // The broker is made and started on the queue it works on. The captures by reference are
        // fine because sync() returns only after the block has run.
        brokerQueue_.sync([&] {
            broker_ = std::make_unique<companion::LinkBroker>(brokerQueue_, phoneRoot_);
            broker_->serve(std::move(*wristListener), std::move(*phoneListener));
        });
    }
    std::unique_ptr<PhonePeer> connectPhone() {
        auto phone = PhonePeer::connect(phoneRoot_, kChannel);
        // Records the failure but returns null instead of stopping, so a test has to assert the
        // pointer before using it.
        EXPECT_TRUE(phone) << phone.error().description();
        return phone ? std::move(*phone) : nullptr;
    }
    // The wrist's service object in this process, with the recorder as its delegate.
    void attachWrist() {
        wrist_ = Service::create(kChannel);
        ASSERT_TRUE(wrist_);
        ASSERT_TRUE(wrist_->addDelegate(recorder_, wristQueue_));
    }
    std::string wristSend(std::string_view text, common::Dictionary options = {},
                          std::int64_t priority = companion::kPriorityDefault) {
        // Returns the identifier under which the recorder later reports this send. A refused send
        // records a failure and gives an empty string.
        auto id = wrist_->sendData(bytes(text), kPaired, priority, options);
        EXPECT_TRUE(id) << id.error().description();
        return id ? *id : std::string();
    }
    static std::function<bool(const IncomingMessage&)> withData(std::string_view text) {
        // The predicate keeps its own copy of the bytes, so it does not depend on the text view
        // staying alive.
        return [want = bytes(text)](const IncomingMessage& m) { return m.data == want; };
    }

    // The test job installed in the device root, run as mobile (uid 501), so its entitlements
    // come from the device's manifest.
    pid_t spawnJobAsMobile() {
        constexpr const char* kInstalled = "/usr/libexec/companion-test-job";
        // The device path is mapped into the test's root, and the job is copied there because its
        // entitlements are looked up by its installed path.
        auto program = common::fs::hostPath(kInstalled);
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::copy_file(COMPANION_TEST_JOB, program, std::filesystem::copy_options::overwrite_existing);
        ::chmod(program.c_str(), 0755);
        // The job runs as uid 501 and must be able to pass through the root directory to reach its
        // program.
        std::filesystem::permissions(root_, std::filesystem::perms(0755));
        pid_t pid = ::fork();
        if (pid == 0) {
            // The order matters: the groups go first and the user last, because a process that has
            // given up root may no longer change its groups. Exit codes 126 for this step and 127
            // for a failed exec differ from the 1 that the entitlement test expects from the job
            // itself.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(501, 501, 501) != 0 || ::setresuid(501, 501, 501) != 0) ::_exit(126);
            ::execl(program.c_str(), program.c_str(), kChannel, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        children_.push_back(pid);
        return pid;
    }

    std::filesystem::path phoneRoot_;
    common::UniqueFd wristSocket_;
    // Declared before broker_, so it is destroyed after the broker that runs on it.
    platform::Queue brokerQueue_ = platform::Queue::serial("test.companion.broker");
    std::unique_ptr<companion::LinkBroker> broker_;
    platform::Queue wristQueue_ = platform::Queue::serial("test.companion.wrist");
    std::shared_ptr<WristRecorder> recorder_ = std::make_shared<WristRecorder>();
    std::unique_ptr<Service> wrist_;
};

TEST_F(CompanionLinkTest, PhoneExchangesARequestAndAResourceWithAWristProcess) {
    startBroker();
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    spawnPeer(COMPANION_TEST_JOB, {kChannel});

    // Sent before the wrist process attached: it waits in the link for it.
    auto request = phone->sendProtobuf(bytes("ping"), 1);
    ASSERT_TRUE(request) << request.error().description();
    // Type 1 marks the request and type 2 the job's answer. The job returns the bytes reversed,
    // "ping" as "gnip", so a request that merely came back would not pass.
    auto response = phone->awaitMessage([](const IncomingMessage& m) { return m.type == 2; });
    ASSERT_TRUE(response);
    EXPECT_EQ(response->data, bytes("gnip"));
    EXPECT_TRUE(response->isResponse);
    EXPECT_EQ(response->context.incomingResponseIdentifier, *request);
    // Delivery is confirmed separately from the answer: one names the request as delivered, the
    // other carries its identifier as the message it responds to.
    EXPECT_TRUE(phone->awaitDelivery(*request));

    auto file = phoneRoot_ / "photo.bin";
    ASSERT_TRUE(common::fs::writeFileAtomically(file, std::string_view("picture bytes"), 0644));
    common::Value metadata;
    metadata.set("type", 3);
    ASSERT_TRUE(phone->sendResource(file, metadata));
    // The job sends the file back with the metadata it got plus "Echo", so type 3 shows that the
    // metadata made the round trip and "Echo" that the job handled it.
    auto echoed = phone->awaitMessage([](const IncomingMessage& m) { return m.kind == companion::MessageKind::Resource; });
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->metadata.int64At("type"), 3);
    EXPECT_EQ(echoed->metadata.boolAt("Echo"), true);
    EXPECT_EQ(fileText(echoed->resourceHostPath), "picture bytes");
    // The device path in the message is relative to the phone's root, and mapping it there must
    // lead to the very file that was read above.
    EXPECT_EQ(echoed->resourceHostPath, common::fs::hostPathIn(phoneRoot_, echoed->resourceDevicePath));
}

TEST_F(CompanionLinkTest, TheLinkDaemonJoinsThePhoneAndAWristProcess) {
    // The broker runs as a separate daemon here, so startBroker() is not called and broker_ stays
    // null, which TearDown() allows for.
    spawnPeer(WRIST_COMPANIOND, {"--phone-root", phoneRoot_.string()});
    // The phone may connect only once the daemon accepts connections on this socket; spawnPeer()
    // alone does not tell that.
    ASSERT_TRUE(waitForListeningSocket(companion::phoneSideSocketPath(phoneRoot_)));
    spawnPeer(COMPANION_TEST_JOB, {kChannel});
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    auto request = phone->sendProtobuf(bytes("daemon"), 1);
    ASSERT_TRUE(request);
    auto response = phone->awaitMessage([](const IncomingMessage& m) { return m.type == 2; });
    ASSERT_TRUE(response);
    EXPECT_EQ(response->data, bytes("nomead"));
    EXPECT_EQ(response->context.incomingResponseIdentifier, *request);
}

// The same installed program runs twice as uid 501. The first run must exit with 1, the job's own
// failure, and the second must answer the phone once the channel is granted for the program's
// path.
TEST_F(CompanionLinkTest, AProcessOtherThanRootNeedsTheChannelsEntitlements) {
    startBroker();
    auto phone = connectPhone();
    ASSERT_TRUE(phone);

    // Without entitlements the job cannot attach and gives up.
    EXPECT_EQ(waitForExit(spawnJobAsMobile()), 1);

    // Its urgent responses need the high-priority entitlement as well.
    ASSERT_TRUE(platform::ipc::grantEntitlementsForTesting(
        "/usr/libexec/companion-test-job",
        {{std::string(companion::kMessagingEntitlement), common::Array{kChannel}},
         {std::string(companion::kHighPriorityEntitlement), common::Array{kChannel}}}));
    // A new process is needed because the first one has already given up and exited.
    spawnJobAsMobile();
    auto request = phone->sendProtobuf(bytes("entitled"), 1);
    ASSERT_TRUE(request);
    auto response = phone->awaitMessage([](const IncomingMessage& m) { return m.type == 2; });
    ASSERT_TRUE(response);
    EXPECT_EQ(response->data, bytes("deltitne"));
}

// The preference lasts while the asking service is attached, and only for its own channels.
TEST_F(CompanionLinkTest, AChannelPrefersInfrastructureWiFiUntilItSaysNoOrGoes) {
    startBroker();
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    // No delegate is added to this service, so it never attaches to the link and its preference
    // must be refused.
    auto unattached = Service::create("com.example.unattached");
    EXPECT_FALSE(unattached->setPreferInfraWiFi(true));
    attachWrist();
    using Channels = std::vector<std::string>;
    // The fallback is a value the expectation cannot match, so a failed query fails the test
    // instead of passing for an empty list. The check for kChannel below can fall back to an empty
    // list for the same reason.
    EXPECT_EQ(phone->infraWiFiChannels().value_or(Channels{"?"}), Channels{});
    ASSERT_TRUE(wrist_->setPreferInfraWiFi(true));
    EXPECT_EQ(phone->infraWiFiChannels().value_or(Channels{}), Channels{kChannel});
    ASSERT_TRUE(wrist_->setPreferInfraWiFi(false));
    EXPECT_EQ(phone->infraWiFiChannels().value_or(Channels{"?"}), Channels{});

    // Set again so that the channel is on the list when the service goes; otherwise the empty list
    // below could still stem from the earlier "no".
    ASSERT_TRUE(wrist_->setPreferInfraWiFi(true));
    wrist_.reset();
    Channels left{"?"};
    // The broker learns of the service's end some time after reset() returns, so the list is asked
    // for every 10 ms until it is empty or kWait has passed. A failed query gives "?" and does not
    // count as empty.
    for (auto deadline = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < deadline;) {
        left = phone->infraWiFiChannels().value_or(Channels{"?"});
        if (left.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(left, Channels{});
}

TEST_F(CompanionLinkTest, ReportsOfASendCarryItsIdentifier) {
    startBroker();
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    attachWrist();

    std::string id = wristSend("hello");
    auto received = phone->awaitMessage(withData("hello"));
    ASSERT_TRUE(received);
    // The identifier returned by the send appears in three places: here as the one a response
    // would name, in the didSend report, and in the delivery report at the end.
    EXPECT_EQ(received->context.outgoingResponseIdentifier, id);
    EXPECT_FALSE(received->context.incomingResponseIdentifier);

    auto sent = recorder_->waitForSent(id);
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->success);
    EXPECT_FALSE(sent->error);
    // An unknown destination is refused by the call itself, so no identifier exists and no report
    // follows.
    auto elsewhere = wrist_->sendData(bytes("x"), {"some-other-device"}, companion::kPriorityDefault, {});
    ASSERT_FALSE(elsewhere);
    EXPECT_TRUE(elsewhere.error().is(companion::kErrorDomain, static_cast<std::int64_t>(LinkError::InvalidRequest)));
    // Only "hello" was accepted for sending, so the first delivery report must be about it.
    ASSERT_TRUE(recorder_->waitUntil([&] { return !recorder_->delivered.empty(); }));
    EXPECT_EQ(recorder_->delivered.front().first, id);
    EXPECT_EQ(recorder_->delivered.front().second.outgoingResponseIdentifier, id);
}

TEST_F(CompanionLinkTest, AServiceAttachesAgainWhenTheLinkRestarts) {
    startBroker();
    attachWrist();
    // Only the broker and its duplicate of the listening socket go. The original in wristSocket_
    // stays open, so the wrist can connect again before the next broker adopts it.
    brokerQueue_.sync([&] { broker_.reset(); });
    startBroker();
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(phone->sendData(bytes("after restart")));
    // The new broker delivers to the wrist only once it attached again.
    ASSERT_TRUE(recorder_->waitUntil([&] { return !recorder_->received.empty(); }));
    EXPECT_EQ(recorder_->received.front(), bytes("after restart"));
}

TEST_F(CompanionLinkTest, RequestsReachTheHandlerOfTheirTypeAndEverythingElseTheDelegate) {
    startBroker();
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    // Shared with the handler, so the future lives as long as the handler does, even if the test
    // leaves early.
    auto handled = std::make_shared<platform::ipc::testing::Future<Protobuf>>();
    wrist_ = Service::create(kChannel);
    // The handler is set before the delegate is added, so no request of type 1 can arrive while
    // the handler is missing and end up with the delegate.
    wrist_->setProtobufAction(1, [handled](const Protobuf& p) { handled->set(p); });
    ASSERT_TRUE(wrist_->addDelegate(recorder_, wristQueue_));

    auto request = phone->sendProtobuf(bytes("req"), 1);
    ASSERT_TRUE(request);
    Protobuf got = handled->take();
    EXPECT_EQ(got.data(), bytes("req"));
    ASSERT_TRUE(got.context());
    EXPECT_EQ(got.context()->outgoingResponseIdentifier, *request);

    // A response of a handled type and a request of a type without a handler.
    ASSERT_TRUE(phone->sendResponse(bytes("resp"), 1, "earlier-request"));
    ASSERT_TRUE(phone->sendProtobuf(bytes("other"), 5));
    // Both messages reach the delegate in the order they were sent, so index 0 is the response and
    // index 1 the request of type 5.
    ASSERT_TRUE(recorder_->waitUntil([&] { return recorder_->unhandled.size() == 2; }));
    EXPECT_TRUE(recorder_->unhandled[0].isResponse());
    EXPECT_EQ(recorder_->unhandled[0].context()->incomingResponseIdentifier, "earlier-request");
    EXPECT_EQ(recorder_->unhandled[1].type(), 5);
    EXPECT_FALSE(recorder_->unhandled[1].isResponse());
}

TEST_F(CompanionLinkTest, LinkDownHoldsSendsAndLinkUpDeliversUrgentFirst) {
    startBroker();
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    attachWrist();
    ASSERT_TRUE(phone->setLinkUp(false));
    // A link that is down does not remove the device from the list; only isNearby changes, and it
    // is true again at the end of the test.
    auto devices = wrist_->devices();
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 1u);
    EXPECT_FALSE(devices->front().isNearby);

    // The less urgent message is sent first. If the link kept the order of sending, the phone
    // would get "sync" first, so the arrival of "urgent" before it shows that priority decides.
    std::string later = wristSend("sync", {}, companion::kPrioritySync);
    std::string urgent = wristSend("urgent", {}, companion::kPriorityUrgent);
    // A wait of zero only looks at what has already arrived. While the link is down nothing may
    // reach the phone, and the send may not be reported either.
    EXPECT_FALSE(phone->awaitMessage({}, std::chrono::milliseconds(0)));
    EXPECT_FALSE(recorder_->sentReported(later));

    ASSERT_TRUE(phone->setLinkUp(true));
    auto first = phone->awaitMessage();
    auto second = phone->awaitMessage();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->data, bytes("urgent"));
    EXPECT_EQ(second->data, bytes("sync"));
    // The reports are looked up by identifier, so their order does not matter here.
    for (const auto& id : {later, urgent}) {
        auto sent = recorder_->waitForSent(id);
        ASSERT_TRUE(sent);
        EXPECT_TRUE(sent->success);
    }
    EXPECT_TRUE(wrist_->devices()->front().isNearby);
}

TEST_F(CompanionLinkTest, WaitingSendsFailAtTheirTimeOutOrWhenANewerQueueOneMessageReplacesThem) {
    startBroker();
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    attachWrist();
    ASSERT_TRUE(phone->setLinkUp(false));

    // The time-out is in seconds, so this send gives up after 50 ms while the link stays down.
    common::Dictionary shortLived{{std::string(companion::kSendMessageOptionTimeoutKey), 0.05}};
    std::string expiring = wristSend("expiring", shortLived);
    auto expired = recorder_->waitForSent(expiring);
    ASSERT_TRUE(expired);
    EXPECT_FALSE(expired->success);
    ASSERT_TRUE(expired->error);
    EXPECT_TRUE(expired->error->is(companion::kErrorDomain, static_cast<std::int64_t>(LinkError::Timeout)));

    // Both sends carry the same queue-one identifier, so the second takes the place of the first,
    // and the first fails with Replaced while still waiting.
    common::Dictionary queueOne{{std::string(companion::kSendMessageOptionQueueOneIdentifierKey), "UserDefaults/x"}};
    std::string older = wristSend("older", queueOne);
    std::string newer = wristSend("newer", queueOne);
    auto replaced = recorder_->waitForSent(older);
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(replaced->error);
    EXPECT_TRUE(replaced->error->is(companion::kErrorDomain, static_cast<std::int64_t>(LinkError::Replaced)));

    ASSERT_TRUE(phone->setLinkUp(true));
    auto received = phone->awaitMessage();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->data, bytes("newer"));
    EXPECT_TRUE(recorder_->waitForSent(newer)->success);
    // Three messages were sent while the link was down, but only "newer" may arrive: the expired
    // and the replaced one must not follow it.
    EXPECT_FALSE(phone->awaitMessage({}, std::chrono::milliseconds(0)));
}

TEST_F(CompanionLinkTest, TheDevicesLongestTimeOutBoundsEveryWaitingSend) {
    startBroker();
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    attachWrist();
    ASSERT_TRUE(phone->setLinkUp(false));
    // Set before the sends, so that it applies to both of them. The shorter limit wins: for the
    // send that asks for 3600 seconds, the 0.05 of this setting still ends the wait.
    ASSERT_TRUE(companion::setMaxMessageTimeout(0.05));
    EXPECT_EQ(companion::maxMessageTimeout(), 0.05);

    // Neither a send without a time-out nor one asking for an hour waits past the setting.
    const std::string unbounded = wristSend("unbounded");
    // Without the device's limit this send would still be waiting long after waitForSent() had
    // given up.
    const std::string hour = wristSend("hour", {{std::string(companion::kSendMessageOptionTimeoutKey), 3600.0}});
    for (const std::string& id : {unbounded, hour}) {
        SCOPED_TRACE(id);
        auto expired = recorder_->waitForSent(id);
        ASSERT_TRUE(expired);
        ASSERT_TRUE(expired->error);
        EXPECT_TRUE(expired->error->is(companion::kErrorDomain, static_cast<std::int64_t>(LinkError::Timeout)));
    }

    // Back to the built-in week: a waiting send is still there when the link comes back.
    ASSERT_TRUE(companion::setMaxMessageTimeout(std::nullopt));
    EXPECT_EQ(companion::maxMessageTimeout(), companion::kMaxMessageTimeout);
    const std::string kept = wristSend("kept");
    ASSERT_TRUE(phone->setLinkUp(true));
    auto received = phone->awaitMessage(withData("kept"));
    ASSERT_TRUE(received);
    EXPECT_TRUE(recorder_->waitForSent(kept)->success);
}

TEST_F(CompanionLinkTest, InjectedFailuresReachTheSenderAndTheLinkGoesOn) {
    startBroker();
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    attachWrist();
    // Each round fails one send with the given code and then sends another. The success of "next"
    // shows that the injected failure was used up and that the link still works, before the next
    // code is tried.
    for (LinkError code : {LinkError::NoSpace, LinkError::DataProtection}) {
        SCOPED_TRACE(static_cast<int>(code));
        ASSERT_TRUE(phone->failNextWristSends(code));
        std::string failing = wristSend("failing");
        auto failed = recorder_->waitForSent(failing);
        ASSERT_TRUE(failed);
        EXPECT_FALSE(failed->success);
        ASSERT_TRUE(failed->error);
        EXPECT_TRUE(failed->error->is(companion::kErrorDomain, static_cast<std::int64_t>(code)));

        std::string next = wristSend("next");
        EXPECT_TRUE(recorder_->waitForSent(next)->success);
        EXPECT_TRUE(phone->awaitMessage(withData("next")));
    }
    // A wait of zero is enough, because the sends made after the failing ones have already
    // arrived.
    EXPECT_FALSE(phone->awaitMessage(withData("failing"), std::chrono::milliseconds(0)));

    ASSERT_TRUE(phone->reportSpaceAvailable());
    // The count must be exactly one: the failures above, NoSpace included, do not lead to such a
    // report on their own.
    EXPECT_TRUE(recorder_->waitUntil([&] { return recorder_->spaceReports == 1; }));
}

TEST_F(CompanionLinkTest, DictionaryMessagesCarryWhetherAResponseIsExpectedAndWhomTheyAnswer) {
    startBroker();
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    attachWrist();
    const common::Dictionary request{{"T", common::Value::uint8(17)}, {"IO", common::Bytes{1, 2}}};
    // The identifier returned here is what the phone's answer must carry, and the option is what
    // the phone sees as expectsPeerResponse.
    auto sent = wrist_->sendMessage(request, kPaired, companion::kPriorityUrgent,
                                    {{std::string(companion::kSendMessageOptionExpectsPeerResponseKey), true}});
    ASSERT_TRUE(sent) << sent.error().description();
    // The empty predicate takes the first message, and the callback builds the dictionary that
    // goes back as its response.
    auto answered = phone->awaitAndRespond({}, [](const IncomingMessage&) { return common::Dictionary{{"E", 5}}; });
    ASSERT_TRUE(answered);
    EXPECT_EQ(common::Value(answered->message), common::Value(request));
    EXPECT_TRUE(answered->context.expectsPeerResponse);
    ASSERT_TRUE(recorder_->waitUntil([&] { return recorder_->messages.size() == 1; }));
    const auto [response, context] = recorder_->messages.front();
    EXPECT_EQ(common::Value(response), common::Value(common::Dictionary{{"E", 5}}));
    EXPECT_EQ(context.incomingResponseIdentifier, *sent);
    EXPECT_FALSE(context.expectsPeerResponse);

    // The phone may speak as a device the wrist is not paired with: only the link's own is known.
    auto devices = wrist_->devices();
    ASSERT_TRUE(devices && devices->size() == 1u);
    ASSERT_TRUE(phone->sendMessage({{"T", 3}}, {}, companion::kPriorityDefault, "another-device"));
    ASSERT_TRUE(phone->sendMessage({{"T", 1}}, {{std::string(companion::kSendMessageOptionExpectsPeerResponseKey), true}}));
    // Message 0 is the phone's response from above, 1 comes from "another-device" and 2 from the
    // paired device, in the order they were sent.
    ASSERT_TRUE(recorder_->waitUntil([&] { return recorder_->messages.size() == 3; }));
    EXPECT_EQ(recorder_->messages[1].second.fromId, "another-device");
    EXPECT_FALSE(wrist_->deviceForFromID("another-device"));
    // A reference into the recorder's vector, valid only while no further message is stored; the
    // phone sends none after this.
    const MessageContext& own = recorder_->messages[2].second;
    EXPECT_TRUE(own.expectsPeerResponse);
    auto sender = wrist_->deviceForFromID(own.fromId);
    ASSERT_TRUE(sender);
    EXPECT_TRUE(sender->isActive && sender->isConnected && sender->isLocallyPaired);
    // A send may name that device as well as the default one; another one is refused.
    EXPECT_TRUE(wrist_->sendMessage({{"T", 2}}, {own.fromId}, companion::kPriorityDefault, {}));
    EXPECT_FALSE(wrist_->sendMessage({{"T", 2}}, {"another-device"}, companion::kPriorityDefault, {}));
    ASSERT_TRUE(phone->setLinkUp(false));
    // The device is still found by its identifier when the link is down, but it no longer counts
    // as connected.
    EXPECT_FALSE(wrist_->deviceForFromID(own.fromId)->isConnected);
}

TEST_F(CompanionLinkTest, InjectedFailuresMayHitOneChannelOnly) {
    startBroker();
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    attachWrist();
    auto other = Service::create("com.tamsor.private.ferrit.other");
    // Both services report to the same recorder, and the identifiers keep their reports apart.
    ASSERT_TRUE(other->addDelegate(recorder_, wristQueue_));
    // Arms one failure for kChannel only. The send on the other channel comes first and must leave
    // it unused, so that the following send on kChannel still meets it.
    ASSERT_TRUE(phone->failNextWristSends(LinkError::IncompatibleDestinationVersion, 1, std::string(kChannel)));
    auto spared = other->sendData(bytes("spared"), kPaired, companion::kPriorityDefault, {});
    ASSERT_TRUE(spared);
    EXPECT_TRUE(recorder_->waitForSent(*spared)->success);
    std::string failing = wristSend("failing");
    auto failed = recorder_->waitForSent(failing);
    ASSERT_TRUE(failed && failed->error);
    // Compares with the number itself rather than the enumerator, so a change of the enumerator's
    // value would fail here.
    EXPECT_TRUE(failed->error->is(companion::kErrorDomain, 33));
}

TEST_F(CompanionLinkTest, ADroppedMessageIsLostWithoutAReportAndADelayedOneArrives) {
    startBroker();
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    attachWrist();
    // Unlike an injected failure, a drop gives the sender no report at all. It applies to one
    // message, so it is used up by "lost" before "delayed" is sent.
    ASSERT_TRUE(phone->dropNext(1));
    std::string lost = wristSend("lost");
    ASSERT_TRUE(phone->setDelay(0.05));
    std::string delayed = wristSend("delayed");
    // Once the later message is here, the lost one cannot still be under way, so the checks for
    // its absence below need no wait of their own.
    EXPECT_TRUE(phone->awaitMessage(withData("delayed")));
    // Reports travel in order: the lost message's would have come first.
    EXPECT_TRUE(recorder_->waitForSent(delayed)->success);
    EXPECT_FALSE(recorder_->sentReported(lost));
    EXPECT_FALSE(phone->awaitMessage(withData("lost"), std::chrono::milliseconds(0)));
}

TEST_F(CompanionLinkTest, AMessageOnADeclaredChannelStartsTheServingJob) {
    // The job definition declares the channel; the test stands in for the launch service,
    // starting the job when someone connects to its service name.
    common::Value job;
    // The definition ties the channel to a program and a service name, and it is in place before
    // the broker starts. From it the broker can tell which service name to connect to when a
    // message has no one to take it.
    job.set("Label", "com.test.echo");
    job.set("ProgramArguments", common::Array{COMPANION_TEST_JOB, kChannel});
    job.set("MachServices", common::Dictionary{{"com.test.echo", true}});
    job.set(std::string(companion::protocol::kJobChannelsKey), common::Array{kChannel});
    auto plist = common::plist::writeXml(job);
    ASSERT_TRUE(plist);
    auto jobFile = common::fs::hostPath("/System/Library/ZideveDaemons/com.test.echo.plist");
    ASSERT_TRUE(common::fs::makeDirectories(jobFile.parent_path()));
    ASSERT_TRUE(common::fs::writeFileAtomically(jobFile, *plist, 0644));

    auto activation = platform::ipc::Listener::bindService("com.test.echo");
    ASSERT_TRUE(activation);
    // Atomic because the handler changes it on the activation queue while the test reads it on its
    // own thread.
    std::atomic<int> starts = 0;
    platform::ipc::testing::Future<pid_t> started;
    std::vector<platform::ipc::Connection> held;
    auto activationQueue = platform::Queue::serial("test.activation");
    activation->setConnectionHandler(activationQueue, [&](platform::ipc::Connection connection) {
        // Keeps the connection open after the handler returns. The vector is only touched on the
        // activation queue, which makes a lock unnecessary.
        held.push_back(connection);
        // starts++ gives the old value, so only the first connection starts the job. A later
        // connection would still raise the count, and the check for 1 further down would catch it.
        if (starts++ == 0) started.set(spawnPeer(COMPANION_TEST_JOB, {kChannel}));
    });
    activation->activate();

    startBroker();
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    // Nothing serves the channel yet, so the message must first cause the connection that starts
    // the job and then wait until the job has attached.
    auto request = phone->sendProtobuf(bytes("wake"), 1);
    ASSERT_TRUE(request);
    auto response = phone->awaitMessage([](const IncomingMessage& m) { return m.type == 2; });
    ASSERT_TRUE(response);
    EXPECT_EQ(response->data, bytes("ekaw"));
    EXPECT_EQ(response->context.incomingResponseIdentifier, *request);

    // The running job gets the next message straight away; nothing starts it again.
    ASSERT_TRUE(phone->sendProtobuf(bytes("again"), 1));
    EXPECT_TRUE(phone->awaitMessage([](const IncomingMessage& m) { return m.data == bytes("niaga"); }));
    EXPECT_EQ(starts.load(), 1);
    EXPECT_GT(started.take(), 0);
    // The listener is cancelled first, then the connections on the queue that owns them. The
    // sync() also waits for handlers already queued, which refer to locals of this test.
    activation->cancel();
    activationQueue.sync([&] {
        for (auto& connection : held) connection.cancel();
    });
}

TEST_F(CompanionLinkTest, DeviceSocketsMeetByStreamNameAndNeedTheLink) {
    startBroker();
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    attachWrist();

    // The phone opens its end first and the wrist joins by giving the same stream name; the two
    // are then one two-way stream.
    auto phoneEnd = phone->openSocket("stream-1");
    ASSERT_TRUE(phoneEnd) << phoneEnd.error().description();
    auto wristEnd = wrist_->openSocket("stream-1");
    ASSERT_TRUE(wristEnd) << wristEnd.error().description();
    // "to wrist" and "to phone" are 8 bytes each, so a full transfer returns 8 in both directions.
    ASSERT_EQ(::write(phoneEnd->get(), "to wrist", 8), 8);
    char buffer[16] = {};
    ASSERT_EQ(::read(wristEnd->get(), buffer, sizeof buffer), 8);
    EXPECT_EQ(std::string(buffer, 8), "to wrist");
    ASSERT_EQ(::write(wristEnd->get(), "to phone", 8), 8);
    ASSERT_EQ(::read(phoneEnd->get(), buffer, sizeof buffer), 8);
    EXPECT_EQ(std::string(buffer, 8), "to phone");

    // The same side cannot take both ends; a down link gives no stream.
    ASSERT_TRUE(phone->openSocket("stream-2"));
    EXPECT_FALSE(phone->openSocket("stream-2"));
    ASSERT_TRUE(phone->setLinkUp(false));
    // A new name, so the refusal comes from the link being down and not from an end that is
    // already taken.
    auto refused = wrist_->openSocket("stream-3");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(companion::kErrorDomain, static_cast<std::int64_t>(LinkError::NotConnected)));
}

TEST_F(CompanionLinkTest, ADeviceConnectionToTheSenderOfAMessageMeetsItsStreamOnTheCallersQueue) {
    startBroker();
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    attachWrist();
    ASSERT_TRUE(phone->sendData(bytes("connect")));
    ASSERT_TRUE(recorder_->waitUntil([&] { return !recorder_->receivedContexts.empty(); }));
    // The test gets the sender's identifier from a real message, as a client would, and looks the
    // device up by it.
    const std::string fromId = recorder_->receivedContexts.front().fromId;
    auto device = wrist_->deviceForFromID(fromId);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->identifier, fromId);
    EXPECT_FALSE(wrist_->deviceForFromID("not-a-device"));

    using Opened = common::Result<std::shared_ptr<companion::DeviceConnection>>;
    // Opens a connection and returns a future with the result and whether the callback ran on the
    // queue it was given. The callback shares ownership of the promise, which must outlive this
    // lambda because the answer may come later.
    auto openOn = [&](const companion::Device& to, common::Dictionary options) {
        auto answered = std::make_shared<std::promise<std::pair<Opened, bool>>>();
        companion::DeviceConnection::open(*wrist_, to, options, wristQueue_, [answered, queue = wristQueue_](Opened r) {
            answered->set_value({std::move(r), queue.isCurrent()});
        });
        return answered->get_future();
    };
    auto options = [](const char* stream) {
        return common::Dictionary{{std::string(companion::kOpenSocketOptionTransportKey), 1},
                                  {std::string(companion::kOpenSocketOptionPriorityKey), 300},
                                  {std::string(companion::kOpenSocketOptionStreamNameKey), stream},
                                  {std::string(companion::kOpenSocketOptionClientTimeoutKey), common::Value::uint64(60)}};
    };
    // The wrist's opening completes before the phone has opened its end, the reverse of the order
    // in the stream-name test.
    auto [opened, onQueue] = openOn(*device, options("u-1")).get();
    ASSERT_TRUE(opened) << opened.error().description();
    EXPECT_TRUE(onQueue);
    auto phoneEnd = phone->openSocket("u-1");
    ASSERT_TRUE(phoneEnd);
    ASSERT_EQ(::write(phoneEnd->get(), "hello", 5), 5);
    char buffer[8] = {};
    ASSERT_EQ(::read((*opened)->socket().get(), buffer, sizeof buffer), 5);
    (*opened)->close();
    EXPECT_FALSE((*opened)->isOpen());
    // A read of 0 is the end of the stream: closing the wrist's end must reach the phone.
    EXPECT_EQ(::read(phoneEnd->get(), buffer, sizeof buffer), 0);

    // Without options there is no stream name to meet on, so the opening fails as an invalid
    // request.
    auto unnamed = openOn(*device, {}).get().first;
    ASSERT_FALSE(unnamed);
    EXPECT_TRUE(unnamed.error().is(companion::kErrorDomain, static_cast<std::int64_t>(LinkError::InvalidRequest)));

    // A link that does not answer: the client time-out ends the wait on the device's clocks.
    brokerQueue_.suspend();
    auto late = openOn(*device, options("u-2"));
    // The options ask for 60 seconds. Moving the device's clocks on by 61 passes that limit at
    // once, without a real wait.
    platform::setDeviceClockAdvance({std::chrono::seconds(61), std::chrono::seconds(61)});
    auto timedOut = late.get().first;
    // Resumed before the assertions: a failed one would leave the test at once, and TearDown()
    // would then wait for a block on a queue that is still suspended.
    brokerQueue_.resume();
    ASSERT_FALSE(timedOut);
    EXPECT_TRUE(timedOut.error().is(companion::kErrorDomain, static_cast<std::int64_t>(LinkError::Timeout)));
}

// The service may go while an opening still waits for the link: the opening then fails.
TEST_F(CompanionLinkTest, AnOpeningWhoseServiceGoesMeanwhileFails) {
    startBroker();
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    attachWrist();
    auto devices = wrist_->devices();
    ASSERT_TRUE(devices && devices->size() == 1u);

    using Opened = common::Result<std::shared_ptr<companion::DeviceConnection>>;
    auto answered = std::make_shared<std::promise<Opened>>();
    // The queue is suspended so that the opening cannot be answered before the service is gone.
    brokerQueue_.suspend();
    companion::DeviceConnection::open(*wrist_, devices->front(),
                                      {{std::string(companion::kOpenSocketOptionStreamNameKey), "u-gone"}}, wristQueue_,
                                      [answered](Opened r) { answered->set_value(std::move(r)); });
    // The order is the point of the test: the service goes while its request is pending, and only
    // then may the broker go on.
    wrist_.reset();
    brokerQueue_.resume();
    auto opened = answered->get_future();
    // Waits with a limit, because a callback that never ran would otherwise block get() for good.
    ASSERT_EQ(opened.wait_for(kWait), std::future_status::ready);
    EXPECT_FALSE(opened.get());
}

TEST_F(CompanionLinkTest, TheRegistryAnswersThePhonesPairingAndProperties) {
    startBroker();
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    // A new random identifier each time, so a match below can only come from the properties set
    // here. It goes in as a string and comes back as an identifier.
    auto pairingId = common::Uuid::random();
    ASSERT_TRUE(phone->setProperties({{"PairingID", pairingId.string()}, {"Name", "Test Phone"}, {"productVersion", "9.1"}}));

    auto device = companion::PairedDeviceRegistry::shared().activePairedDevice();
    ASSERT_TRUE(device) << device.error().description();
    // There are two levels: the result says whether the registry could answer, and the optional
    // inside it whether a device is active.
    ASSERT_TRUE(device->has_value());
    EXPECT_EQ((*device)->pairingId, pairingId);
    ASSERT_TRUE((*device)->property("productVersion"));
    EXPECT_EQ(*(*device)->property("productVersion"), common::Value("9.1"));

    attachWrist();
    auto devices = wrist_->devices();
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 1u);
    EXPECT_TRUE(devices->front().isDefaultPairedDevice);
    EXPECT_EQ(devices->front().name, "Test Phone");

    // The registry's record of the link's device, and of no other.
    auto record = companion::PairedDeviceRegistry::shared().deviceForLinkDevice(devices->front());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->valueForProperty(companion::kPairedDevicePropertyPairingID), common::Value(pairingId));
    EXPECT_EQ(record->valueForProperty("productVersion"), common::Value("9.1"));
    // The phone did not set a serial number, and a property that was not set has no value.
    EXPECT_FALSE(record->valueForProperty(companion::kPairedDevicePropertySerialNumber));
    // A copy that differs in the identifier alone, which shows that the registry looks the record
    // up by it and not by the name or another property.
    companion::Device stranger = devices->front();
    stranger.identifier = "another-device";
    EXPECT_FALSE(companion::PairedDeviceRegistry::shared().deviceForLinkDevice(stranger));
}

TEST_F(CompanionLinkTest, ChannelClientsHearNearbyAndRegistrationChangesWithTheDevicesProperties) {
    startBroker();
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    // Set before the wrist attaches, so its first list of devices already carries these
    // properties.
    ASSERT_TRUE(phone->setProperties({{"productVersion", "5.0.1"}, {"modelIdentifier", "Phone9,1"}}));
    attachWrist();
    auto devices = wrist_->devices();
    ASSERT_TRUE(devices && devices->size() == 1u);
    const companion::Device& device = devices->front();
    EXPECT_EQ(device.productVersion, "5.0.1");
    EXPECT_EQ(device.modelIdentifier, "Phone9,1");
    EXPECT_EQ(device.uniqueIDOverride(), device.identifier);
    ASSERT_EQ(wrist_->accounts().size(), 1u);
    EXPECT_TRUE(wrist_->accounts().front().isActive);

    // A message's fromId is exactly the sender's destination identifier.
    ASSERT_TRUE(phone->sendMessage({{"k", common::Value(1)}}));
    ASSERT_TRUE(recorder_->waitUntil([&] { return !recorder_->messages.empty(); }));
    EXPECT_EQ(recorder_->messages.front().second.fromId, companion::copyIDForDevice(device));

    ASSERT_TRUE(phone->setLinkUp(false));
    // Each change brings the complete new list rather than a difference: an empty one when the
    // link goes down and one with the device when it is back. A size of exactly 1 also shows that
    // attaching alone sends no such report.
    ASSERT_TRUE(recorder_->waitUntil([&] { return recorder_->nearby.size() == 1u; }));
    EXPECT_TRUE(recorder_->nearby[0].empty());
    ASSERT_TRUE(phone->setLinkUp(true));
    ASSERT_TRUE(recorder_->waitUntil([&] { return recorder_->nearby.size() == 2u; }));
    ASSERT_EQ(recorder_->nearby[1].size(), 1u);
    EXPECT_TRUE(recorder_->nearby[1][0].isNearby);
    EXPECT_EQ(recorder_->nearby[1][0].identifier, device.identifier);

    ASSERT_TRUE(phone->unpairDevice());
    // Unpairing changes both the devices and the accounts. The two reports are separate callbacks,
    // so the test waits until both are there.
    ASSERT_TRUE(recorder_->waitUntil([&] { return recorder_->registered.size() == 1u && recorder_->accountChanges.size() == 1u; }));
    EXPECT_TRUE(recorder_->registered[0].empty());
    EXPECT_TRUE(recorder_->accountChanges[0].empty());
    ASSERT_TRUE(phone->pairAnotherDevice());
    ASSERT_TRUE(recorder_->waitUntil([&] { return recorder_->registered.size() == 2u; }));
    ASSERT_EQ(recorder_->registered[1].size(), 1u);
    EXPECT_TRUE(recorder_->registered[1][0].isDefaultPairedDevice);
}

TEST_F(CompanionLinkTest, SwitchingTheActivePairedDeviceIsHeardAndAcknowledgedWhenTheClientIsDone) {
    startBroker();
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    attachWrist();
    auto before = wrist_->devices();
    ASSERT_TRUE(before && before->size() == 1u);

    auto switchId = phone->switchActivePairedDevice("Second Phone");
    ASSERT_TRUE(switchId) << switchId.error().description();
    // A switch is heard both as the switch itself and as a changed device list, and the test waits
    // for both before it reads either.
    ASSERT_TRUE(recorder_->waitUntil([&] { return recorder_->switchedTo.size() == 1u && recorder_->registered.size() == 1u; }));
    std::string newId;
    {
        // Held while the recorder's fields are read through a reference. waitUntil() must not be
        // called in this block, since it locks the same mutex.
        std::lock_guard lock(recorder_->mutex);
        const auto& device = recorder_->switchedTo[0];
        ASSERT_TRUE(device);
        EXPECT_NE(device->identifier, before->front().identifier);
        EXPECT_TRUE(device->isActive);
        EXPECT_EQ(device->name, "Second Phone");
        newId = device->identifier;
        ASSERT_EQ(recorder_->registered[0].size(), 1u);
        EXPECT_EQ(recorder_->registered[0][0].identifier, newId);
        // Runs the acknowledgement the delegate has held back, which tells the link that this
        // client is done with the switch. It is a call-once callback, hence the std::move.
        std::move(recorder_->acknowledgements[0])();
    }
    EXPECT_TRUE(phone->awaitSwitchAcknowledged(*switchId));

    // The phone's messages now come from the new device.
    ASSERT_TRUE(phone->sendMessage({{"k", common::Value(1)}}));
    ASSERT_TRUE(recorder_->waitUntil([&] { return !recorder_->messages.empty(); }));
    EXPECT_EQ(recorder_->messages.front().second.fromId, newId);
}

TEST(PairedDeviceVersionTest, VersionsPackAsMajorMinorPatch) {
    struct Case {
        const char* version;
        std::uint32_t packed;
    };
    // Each part fills one byte, major << 16, minor << 8 and patch: "2.1.9" gives 0x20000 + 0x100 +
    // 9 = 0x20109, and missing parts count as 0, so "10" gives 0xa0000. A part that does not fit
    // its byte, such as 256, or is not a number makes the whole result 0.
    const Case cases[] = {{"2.2.0", 0x20200}, {"2.1.9", 0x20109}, {"2.2", 0x20200}, {"10", 0xa0000},
                          {"4.256", 0},       {"2.x", 0},         {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(companion::packedVersion(c.version), c.packed);
    }
    // With the major version in the highest byte, a plain number comparison orders versions: 2.1.9
    // is below 2.2.0 although its patch is larger. Equal versions count as greater or equal.
    EXPECT_FALSE(companion::versionIsGreaterThanOrEqual(0x20109, 0x20200));
    EXPECT_TRUE(companion::versionIsGreaterThanOrEqual(0x20200, 0x20200));
}

TEST_F(CompanionLinkTest, TheLinksControlsAnswerOnlyThePhoneSide) {
    startBroker();
    // Talks to the wrist's socket directly, without a Service, so that requests can be sent which
    // the Service class does not offer.
    auto wristSide = companion::LinkConnection::toWristSide();
    wristSide.setEventHandler(platform::Queue::serial("test.wrist.raw"), [](companion::LinkEvent) {});
    // These are the controls behind phone calls such as setLinkUp() and reportSpaceAvailable().
    // From the wrist's side each must be refused as an invalid request, so a client there cannot
    // change the link's state.
    for (auto request : {companion::protocol::kSetLink, companion::protocol::kReportSpaceAvailable,
                         companion::protocol::kSetPairedDevice, companion::protocol::kSwitchActiveDevice}) {
        SCOPED_TRACE(std::string(request));
        common::Value body;
        body.set(std::string(companion::protocol::kRequestKey), request);
        body.set(std::string(companion::protocol::kUpKey), false);
        auto refused = wristSide.request(std::move(body));
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().is(companion::kErrorDomain, static_cast<std::int64_t>(LinkError::InvalidRequest)));
    }
    wristSide.cancel();
}

}  // namespace
}  // namespace peers::phone
