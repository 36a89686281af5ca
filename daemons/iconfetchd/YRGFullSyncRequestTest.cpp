// The wrist's own full-sync request, as the code that would start one meets it: a daemon object
// in this process on a booted device's link (no iconfetchd job), the request operation on the
// daemon's operation queue, and the phone scripted on the second root. The daemon's channel
// callbacks run on the main queue, which the tests drain while they wait.

#include <gtest/gtest.h>

#include <iostream>
#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "daemons/iconfetchd/YRGDaemon.h"
#include "daemons/iconfetchd/YRGFullSyncOperations.h"
#include "daemons/iconfetchd/YRGProtocol.h"
#include "libs/messages/iconfetch/IconChannelMessages.msg.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/icons/ResourceGrabber.h"
#include "platform/pb/tests/HexBytes.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/LineProcess.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/phone/PhonePeer.h"

namespace iconfetchd {
namespace {

namespace companion = platform::companion;
using namespace std::chrono_literals;
using companion::IncomingMessage;

// What one operation reported.
struct Reports {
    // The operation reports from worker threads and from the main queue while the test reads, so
    // the lists are used under this lock.
    std::mutex mutex;
    // One entry for each call: the size tells how often a handler ran, and an empty entry is a
    // report without an error.
    std::vector<std::optional<common::Error>> sent, completed;
    std::vector<std::string> announced;
};

// Boots a device, connects the scripted phone and creates the daemon in this process. The test
// thread doubles as the main queue's thread: responses and send reports reach the daemon only
// while a test pumps, which lets a test decide when they are handled.
class YRGFullSyncRequestTest : public ::testing::Test {
protected:
    static platform::testkit::DeviceOptions options() {
        platform::testkit::DeviceOptions options;
        options.companion = true;
        return options;
    }
    void SetUp() override {
        ASSERT_TRUE(device_.boot());
        // Connecting is retried, since the phone's side may not be ready the moment boot()
        // returns.
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            auto phone = peers::phone::PhonePeer::connect(common::fs::platformStateDir() / "companion-phone", std::string(kChannel));
            if (phone) phone_ = std::move(*phone);
            return phone_ != nullptr;
        }));
        daemon_ = YRGDaemon::create();
    }
    // Takes things down in the reverse order of SetUp(), so that the daemon and the phone let go
    // of the link before the device under them shuts down.
    void TearDown() override {
        daemon_.reset();
        phone_.reset();
        device_.shutdown();
    }

    // The handlers and the observer keep a reference to the reports, so a test declares its
    // Reports before the operation and both must last until the last callback.
    std::shared_ptr<YRGFullSyncRequestOperation> operation(std::vector<std::int32_t> variants, Reports& reports) {
        auto op = std::make_shared<YRGFullSyncRequestOperation>(daemon_);
        op->setIconVariants(std::move(variants));
        op->setRequestSentHandler([&reports](const std::optional<common::Error>& error) {
            std::lock_guard lock(reports.mutex);
            reports.sent.push_back(error);
        });
        op->setCompletionHandler([&reports](const std::optional<common::Error>& error) {
            std::lock_guard lock(reports.mutex);
            reports.completed.push_back(error);
        });
        // Records each announcement as one string, for example "will isFinished" when prior is
        // true and "did isFinished" when it is not, so that a test can compare the whole order at
        // once.
        op->addObserver([&reports](std::string_view key, bool prior) {
            std::lock_guard lock(reports.mutex);
            reports.announced.push_back(std::string(prior ? "will " : "did ") + std::string(key));
        });
        return op;
    }
    // Drains the main queue until `done` holds.
    bool pumpUntil(const std::function<bool()>& done) {
        // The condition is checked before the clock, then the main queue runs for 20 ms at a time.
        // After 20 seconds the result is false, which fails the caller's assertion where a plain
        // wait would hang. Tests use waitUntil() where the main queue has to stay undrained.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            platform::RunLoop::main().runFor(std::chrono::milliseconds(20));
        }
        return true;
    }
    // Takes the lock for the read, so it can be polled while a handler is adding its report.
    static std::size_t completions(Reports& reports) {
        std::lock_guard lock(reports.mutex);
        return reports.completed.size();
    }
    // Passes over other traffic on the channel by asking for a protobuf message that is no
    // response and has the full sync's type. A wait of zero serves to show that no request has
    // come.
    std::optional<IncomingMessage> phoneReceivesFullSyncRequest(std::chrono::milliseconds wait = 20s) {
        return phone_->awaitMessage(
            [](const IncomingMessage& m) {
                return m.kind == companion::MessageKind::Protobuf && !m.isResponse && m.type == kFullSyncMessageType;
            },
            wait);
    }
    // Sends one icon, variant 5 with the single byte 5, naming the given request as the one it
    // answers. A failed ASSERT here leaves this helper but not the test that called it.
    void phoneAnswers(const IncomingMessage& request, const std::string& bundleID) {
        iconfetch::YRGPBFullSyncResponse response;
        auto icon = std::make_shared<iconfetch::YRGPBIcon>();
        icon->setBundleID(bundleID);
        icon->setIconVariant(5);
        icon->setData(common::Bytes{5});
        response.addIcons(icon);
        ASSERT_TRUE(phone_->sendResponse(response.data(), kFullSyncMessageType, request.context.outgoingResponseIdentifier));
    }
    // The callback fills a local variable, so it has to have run by the time the call returns.
    static std::optional<std::string> storePath() {
        std::optional<std::string> path;
        companion::PairedDeviceRegistry::shared().waitForPairingStorePathPairingID(
            [&](const std::optional<std::string>& p, const std::optional<common::Uuid>&) { path = p; });
        return path;
    }

    // Declared first and so destroyed last, after the phone and the daemon that use it.
    platform::testkit::Device device_{options()};
    std::unique_ptr<peers::phone::PhonePeer> phone_;
    std::shared_ptr<YRGDaemon> daemon_;
};

TEST_F(YRGFullSyncRequestTest, TheRequestCarriesItsVariantsAndTheResponseFinishesIt) {
    Reports reports;
    auto op = operation({5, 7}, reports);
    daemon_->operationQueue().addOperation(op);
    auto request = phoneReceivesFullSyncRequest();
    ASSERT_TRUE(request);
    // Each variant is written as a field of its own: 08 is field 1 as a varint (1 << 3 | 0),
    // followed by 05, and then 08 again with 07.
    EXPECT_EQ(pbtest::hexString(request->data), "08 05 08 07");
    EXPECT_EQ(request->priority, kMessagePriority);
    EXPECT_EQ(request->options.at(std::string(companion::kSendMessageOptionTimeoutKey)).asDouble(), kFullSyncTimeout);
    EXPECT_TRUE(request->context.expectsPeerResponse);
    // The phone has the request but has not answered, so the operation must still be executing
    // although its send is done.
    EXPECT_TRUE(op->isExecuting());
    phoneAnswers(*request, "com.example.phone");
    // The response waits on the main queue; pumping lets the daemon store the icon and then
    // complete the operation.
    ASSERT_TRUE(pumpUntil([&] { return op->isFinished(); }));
    EXPECT_FALSE(op->isExecuting());
    EXPECT_FALSE(op->error());
    std::lock_guard lock(reports.mutex);
    // Exactly one report without an error. A second call of the handler would add an entry and
    // break the comparison.
    EXPECT_EQ(reports.sent, std::vector<std::optional<common::Error>>{std::nullopt});
    EXPECT_EQ(reports.completed, std::vector<std::optional<common::Error>>{std::nullopt});
    // The first pair comes from start(), the other four from requestComplete(), where the
    // executing announcements lie inside the finished ones.
    EXPECT_EQ(reports.announced, (std::vector<std::string>{"will isExecuting", "did isExecuting", "will isFinished",
                                                           "will isExecuting", "did isExecuting", "did isFinished"}));
    // The daemon stored the phone's icon before the operation heard of it.
    auto path = storePath();
    ASSERT_TRUE(path);
    EXPECT_EQ(platform::icons::IconCache::lookUp(5, "com.example.phone", *path), common::Bytes{5});
}

TEST_F(YRGFullSyncRequestTest, ANewerRequestReplacesThePendingOneWhichEndsCancelled) {
    // Separate reports for each operation, so that a completion delivered to the wrong one shows
    // up in the counts.
    Reports first, second;
    auto older = operation({1}, first);
    daemon_->operationQueue().addOperation(older);
    auto olderRequest = phoneReceivesFullSyncRequest();
    ASSERT_TRUE(olderRequest);
    // Pending once its send has returned (the phone may have it a moment earlier).
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return daemon_->pendingFullSyncIdentifier().has_value(); }));
    auto newer = operation({2}, second);
    daemon_->operationQueue().addOperation(newer);
    ASSERT_TRUE(phoneReceivesFullSyncRequest());
    // The older operation ends when the newer one's send returns and takes its place as the
    // pending full sync; no answer from the phone is involved.
    ASSERT_TRUE(pumpUntil([&] { return older->isFinished(); }));
    {
        std::lock_guard lock(first.mutex);
        ASSERT_EQ(first.completed.size(), 1u);
        ASSERT_TRUE(first.completed[0]);
        EXPECT_TRUE(first.completed[0]->is(kFullSyncErrorDomain, 1));
        EXPECT_EQ(first.completed[0]->details().at("localizedDescription"), common::Value("operation cancelled"));
    }
    EXPECT_FALSE(older->isExecuting());
    // The replacement must end the older operation alone; the newer one is now pending and
    // unanswered.
    EXPECT_TRUE(newer->isExecuting());
    // A response is the answer to whichever full sync is pending, whatever request it names.
    phoneAnswers(*olderRequest, "com.example.late");
    ASSERT_TRUE(pumpUntil([&] { return newer->isFinished(); }));
    EXPECT_FALSE(newer->error());
    // Still one: the older handler was taken out when it was replaced, so the late response cannot
    // complete that operation again.
    EXPECT_EQ(completions(first), 1u);
    EXPECT_EQ(completions(second), 1u);
}

TEST_F(YRGFullSyncRequestTest, AnOperationCancelledBeforeItsStartFinishesWithoutSending) {
    Reports reports;
    auto op = operation({5}, reports);
    // Cancelled before it is queued, so start() is certain to take its cancelled branch.
    op->cancel();
    daemon_->operationQueue().addOperation(op);
    // It announces that it finished, then completes.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return completions(reports) == 1; }));
    EXPECT_TRUE(op->isFinished());
    EXPECT_FALSE(op->isExecuting());
    ASSERT_TRUE(op->error());
    EXPECT_TRUE(op->error()->is(kFullSyncErrorDomain, YRGFullSyncError::kCancelled));
    std::lock_guard lock(reports.mutex);
    // The sent handler belongs to a send, and none was made.
    EXPECT_TRUE(reports.sent.empty());
    // No executing announcements, and the finished pair appears once although requestComplete()
    // runs after it.
    EXPECT_EQ(reports.announced, (std::vector<std::string>{"will isFinished", "did isFinished"}));
    EXPECT_FALSE(phoneReceivesFullSyncRequest(0ms));
}

TEST_F(YRGFullSyncRequestTest, ASendReportErrorEndsThePendingFullSyncWithThatError) {
    // Arranged before the operation is queued, so that its request is the one send that fails.
    ASSERT_TRUE(phone_->failNextWristSends(companion::LinkError::NoSpace, 1, std::string(kChannel)));
    Reports reports;
    auto op = operation({5}, reports);
    daemon_->operationQueue().addOperation(op);
    // The report waits on the main queue until the full sync is pending.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return daemon_->pendingFullSyncIdentifier().has_value(); }));
    ASSERT_TRUE(pumpUntil([&] { return op->isFinished(); }));
    // The error of the send report reaches the operation unchanged, in the companion link's domain
    // and not the full sync's own.
    ASSERT_TRUE(op->error());
    EXPECT_TRUE(op->error()->is(companion::kErrorDomain, static_cast<std::int64_t>(companion::LinkError::NoSpace)));
    // The daemon keeps no pending full sync: a response now is a mismatch, and stored all the same.
    EXPECT_FALSE(daemon_->handleFullSyncResponseForIdentifier(std::string("any"), nullptr, std::nullopt));
}

TEST_F(YRGFullSyncRequestTest, AMalformedResponseEndsTheFullSyncItNamesAsFailed) {
    // A response whose one icon claims five bytes and holds one.
    const common::Bytes malformed = pbtest::hexBytes("0A 05 01");
    Reports first, second;
    auto answered = operation({5}, first);
    daemon_->operationQueue().addOperation(answered);
    auto request = phoneReceivesFullSyncRequest();
    ASSERT_TRUE(request);
    // Without a pending full sync the next response would have nothing to miss, and the check that
    // it leaves this one alone would show nothing.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return daemon_->pendingFullSyncIdentifier().has_value(); }));
    // One that names another request leaves the pending full sync to its own answer.
    ASSERT_TRUE(phone_->sendResponse(malformed, kFullSyncMessageType, "stale"));
    phoneAnswers(*request, "com.example.phone");
    ASSERT_TRUE(pumpUntil([&] { return answered->isFinished(); }));
    // Had the response naming "stale" ended this operation, the parse error would be here.
    EXPECT_FALSE(answered->error());

    auto failed = operation({5}, second);
    daemon_->operationQueue().addOperation(failed);
    request = phoneReceivesFullSyncRequest();
    ASSERT_TRUE(request);
    // The phone can hold the request before the send has returned. A failure handled before the
    // identifier is pending would match nothing, and the operation would not end.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return daemon_->pendingFullSyncIdentifier().has_value(); }));
    // The same bytes as before, but naming this request, so the identifier matches the pending one
    // and the failure ends it.
    ASSERT_TRUE(phone_->sendResponse(malformed, kFullSyncMessageType, request->context.outgoingResponseIdentifier));
    ASSERT_TRUE(pumpUntil([&] { return failed->isFinished(); }));
    EXPECT_FALSE(failed->isExecuting());
    ASSERT_TRUE(failed->error());
    // A cancellation also has code 1, so the domain is what tells a response that could not be
    // parsed from a replaced request.
    EXPECT_TRUE(failed->error()->is(kErrorDomain, 1));
    EXPECT_EQ(failed->error()->details().at("localizedDescription"), common::Value("full sync response could not be parsed"));
    EXPECT_FALSE(daemon_->pendingFullSyncIdentifier());
    EXPECT_EQ(completions(first), 1u);
    EXPECT_EQ(completions(second), 1u);
}

TEST_F(YRGFullSyncRequestTest, AnIconWithoutDataIsNotCached) {
    Reports reports;
    auto op = operation({5}, reports);
    daemon_->operationQueue().addOperation(op);
    auto request = phoneReceivesFullSyncRequest();
    ASSERT_TRUE(request);
    // Written by hand: the message classes never write an icon without its data. The icon
    // without data comes first, the one with data after it.
    const std::string noData = "com.example.nodata";
    // 0x0A is field 1 with a length (1 << 3 | 2), here the bundle ID of 18 bytes. A single length
    // byte is enough for sizes below 128.
    common::Bytes icon{0x0A, static_cast<std::uint8_t>(noData.size())};
    icon.insert(icon.end(), noData.begin(), noData.end());
    // 0x10 is field 2 as a varint (2 << 3 | 0), the icon variant, with the value 5. The icon ends
    // here without a data field.
    icon.insert(icon.end(), {0x10, 0x05});
    // The icon becomes field 1 of the response, with a length of 2 + 18 + 2 = 22 bytes.
    common::Bytes response{0x0A, static_cast<std::uint8_t>(icon.size())};
    response.insert(response.end(), icon.begin(), icon.end());
    iconfetch::YRGPBFullSyncResponse withData;
    auto kept = std::make_shared<iconfetch::YRGPBIcon>();
    kept->setBundleID("com.example.kept");
    kept->setIconVariant(5);
    kept->setData(common::Bytes{7});
    withData.addIcons(kept);
    const common::Bytes tail = withData.data();
    // Protobuf messages laid end to end parse as one, and their repeated fields add up, so the
    // response now holds both icons.
    response.insert(response.end(), tail.begin(), tail.end());
    ASSERT_TRUE(phone_->sendResponse(response, kFullSyncMessageType, request->context.outgoingResponseIdentifier));
    ASSERT_TRUE(pumpUntil([&] { return op->isFinished(); }));
    // An icon that is skipped does not fail the full sync.
    EXPECT_FALSE(op->error());
    auto path = storePath();
    ASSERT_TRUE(path);
    EXPECT_FALSE(platform::icons::IconCache::lookUp(5, noData, *path));
    // The icon after the skipped one is cached, which shows that the loop goes on past an icon
    // without data.
    EXPECT_EQ(platform::icons::IconCache::lookUp(5, "com.example.kept", *path), common::Bytes{7});
}

TEST_F(YRGFullSyncRequestTest, ThePairedDevicesVersionIsPacked) {
    ASSERT_TRUE(phone_->setProperties({{"productVersion", "9.1.2"}}));
    // Major, minor and patch take 16, 8 and 0 bits of shift: 9.1.2 is 589824 + 256 + 2 = 590082.
    // The comparison is repeated while pumping because the new properties reach the daemon through
    // the main queue.
    ASSERT_TRUE(pumpUntil([&] { return daemon_->pairedDeviceVersion() == (9u << 16 | 1u << 8 | 2u); }));
}

// The same daemon object, as its clients connect and go.
class YRGDaemonClientsTest : public YRGFullSyncRequestTest {
protected:
    // Runs one client process that holds the entitlement and returns its first line, or nothing if
    // it could not be spawned. The process object goes out of scope on return, which makes this
    // the client that goes away.
    std::optional<std::string> ask() {
        auto client = platform::testkit::LineProcess::spawn({ICONFETCHD_TEST_CLIENT, "com.example.app", "0", "1"},
                                                            {{std::string(kClientEntitlement), common::Value(true)}});
        return client ? client->readLine() : std::nullopt;
    }
};

TEST_F(YRGDaemonClientsTest, AClientThatWentAwayIsPrunedWhenTheNextConnects) {
    // With the link down the phone cannot supply the icon, so both clients are expected to be told
    // "none".
    ASSERT_TRUE(phone_->setLinkUp(false));
    EXPECT_EQ(ask(), "none");
    // The first count stays at 1 after the client has gone, while the second falls to 0. The entry
    // left behind is what the next connection has to prune.
    ASSERT_TRUE(pumpUntil([&] { return daemon_->xpcClientCounts() == std::pair<std::size_t, std::size_t>(1, 0); }));
    EXPECT_EQ(ask(), "none");
    ASSERT_TRUE(pumpUntil([&] { return daemon_->xpcClientCounts().second == 0; }));
    EXPECT_EQ(daemon_->xpcClientCounts().first, 1u);  // the first agent went as the second came
}

}  // namespace
}  // namespace iconfetchd
