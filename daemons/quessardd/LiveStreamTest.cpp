// quessardd as diagnostic clients and logging processes meet it: started by the launch service
// at boot, subscribers and senders on its XPC service.

#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Protection.h"
#include "common/plist/PropertyList.h"
#include "daemons/quessardd/ModeClients.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/Message.h"
#include "platform/ipc/Peer.h"
#include "platform/kernellog/KernelStream.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Processes.h"
#include "platform/threadidentity/ThreadIdentity.h"
#include "platform/traceruntime/StreamEntry.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace quessardd {
namespace {

namespace rt = platform::traceruntime;
using common::Value;
using rt::StreamEntry;
using rt::StreamEntryKind;

constexpr const char* kService = "com.tamsor.quessardd";

// A request carries its stream_filter as the bytes of a binary property list, not as a nested
// dictionary.
common::Bytes filterOf(const Value& filter) { return *common::plist::writeBinary(filter); }

// A subscriber on its own queue; suspending the queue stops it reading.
class Subscriber {
public:
    // Returns only once the daemon has answered or the connection has failed, so entries sent
    // afterwards find the subscription in place. Given a user, the thread takes that identity just
    // around activate() and is itself again before the request goes out.
    explicit Subscriber(common::Dictionary request, std::optional<uid_t> as = std::nullopt) {
        connection_ = platform::ipc::Connection::toService(kService);
        // Events then run on queue_, the queue that received() reads on, which keeps received_
        // free of races.
        connection_.setTargetQueue(queue_);
        connection_.setEventHandler([this](common::Result<platform::ipc::Message> event) {
            if (event) received_.push_back(event->body());
        });
        if (as) {
            EXPECT_TRUE(platform::threadidentity::assume(*as, *as));
        }
        connection_.activate();  // connects now, as that user
        if (as) {
            EXPECT_TRUE(platform::threadidentity::restore());
        }
        request["action"] = Value::uint64(3);
        auto answer = connection_.sendWithReplySync(Value(std::move(request)));
        // If no answer comes, reply is left as a default Value.
        reply = answer ? answer->body() : Value();
    }
    ~Subscriber() {
        // A suspended queue would never run the sync below, so it is resumed first. The empty sync
        // waits for handlers already queued, which still append to received_ through this object.
        if (suspended_) queue_.resume();
        connection_.cancel();
        queue_.sync([] {});
    }
    // Ends the subscription while the object and what it has received stay usable, for tests that
    // watch what the daemon does after a client goes.
    void close() { connection_.cancel(); }
    void suspend() {
        queue_.suspend();
        suspended_ = true;
    }
    void resume() {
        queue_.resume();
        suspended_ = false;
    }
    // Copies on the queue, so it blocks for as long as the subscriber is suspended; call resume()
    // first.
    std::vector<Value> received() const {
        std::vector<Value> out;
        queue_.sync([&] { out = received_; });
        return out;
    }
    // The messages of the entries received so far, in order.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        // Events without a "message", such as the notice of lost entries, are skipped.
        for (const Value& v : received())
            if (const std::string* text = v.stringAt("message")) out.push_back(*text);
        return out;
    }
    bool heard(const std::string& message) const {
        auto all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }

    Value reply;

private:
    // Declared before the connection, so that it is destroyed after the connection that targets
    // it.
    platform::Queue queue_ = platform::Queue::serial("subscriber");
    platform::ipc::Connection connection_;
    std::vector<Value> received_;
    bool suspended_ = false;
};

StreamEntry entry(StreamEntryKind kind, std::uint8_t type, std::string message) {
    StreamEntry e;
    e.kind = kind;
    e.type = type;
    e.pid = 99999;  // what a sender claims does not count
    e.message = std::move(message);
    e.timestamp = rt::timesNow().continuous;
    return e;
}

// Boots a device with quessardd as its only component and gives each test one sending connection.
// Tests lean on that single connection: messages sent on it are handled in order, so the effect of
// a later one shows that the earlier ones have been dealt with.
class LiveStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device_.boot());
        sender_ = platform::ipc::Connection::toService(kService);
        sender_.setEventHandler([](common::Result<platform::ipc::Message>) {});
        sender_.activate();
    }
    void TearDown() override { sender_.cancel(); }
    // Sends without asking for a reply; a test learns what happened from its subscribers or from
    // the daemon's log.
    void send(const StreamEntry& e) const { sender_.send(rt::encodeStreamEntry(e)); }
    void send(const Value& raw) const { sender_.send(raw); }

    platform::testkit::Device device_{[] {
        platform::testkit::DeviceOptions options;
        options.components = {"quessardd"};
        return options;
    }()};
    platform::ipc::Connection sender_;
};

TEST_F(LiveStreamTest, FiltersByNamespaceLevelAndPid) {
    // Built by hand as a raw message. The low byte of a traceid is its namespace and the next byte
    // its type, so 6 means namespace 6 with type 0.
    const Value signpost{common::Dictionary{{"action", Value::uint64(6)}, {"traceid", Value::uint64(6)}, {"message", Value("signpost")}}};
    // Each case sends the entries to be refused before or among the admitted ones and ends with an
    // admitted one. Once that last one is heard, a refused entry that had slipped through would
    // already be in the list, so no fixed delay is needed.
    struct Case {
        const char* what;
        std::uint64_t flags, types;
        std::vector<Value> sent;  // the last one is admitted
        std::vector<std::string> heard;
    } cases[] = {
        {"every namespace with types 0", 0x20, 0,
         {rt::encodeStreamEntry(entry(StreamEntryKind::ActivityCreate, 0, "activity")), signpost,
          rt::encodeStreamEntry(entry(StreamEntryKind::TraceMessage, 0, "trace")), rt::encodeStreamEntry(entry(StreamEntryKind::LogMessage, 0, "log"))},
         {"activity", "signpost", "trace", "log"}},
        {"only the trace namespace with types 2", 0x20, 2,
         {rt::encodeStreamEntry(entry(StreamEntryKind::LogMessage, 0, "log")), signpost,
          rt::encodeStreamEntry(entry(StreamEntryKind::ActivityCreate, 0, "activity")), rt::encodeStreamEntry(entry(StreamEntryKind::TraceMessage, 0, "trace"))},
         {"trace"}},
        {"neither info nor debug without their flags", 0, 0,
         {rt::encodeStreamEntry(entry(StreamEntryKind::LogMessage, rt::kTypeInfo, "info")),
          rt::encodeStreamEntry(entry(StreamEntryKind::TraceMessage, rt::kTypeDebug, "debug")),
          rt::encodeStreamEntry(entry(StreamEntryKind::LogMessage, rt::kLogTypeError, "error"))},
         {"error"}},
        {"info with 0x100", 0x100, 0,
         {rt::encodeStreamEntry(entry(StreamEntryKind::LogMessage, rt::kTypeDebug, "debug")),
          rt::encodeStreamEntry(entry(StreamEntryKind::LogMessage, rt::kTypeInfo, "info"))},
         {"info"}},
        {"both with 0x20", 0x20, 4,
         {rt::encodeStreamEntry(entry(StreamEntryKind::LogMessage, rt::kTypeDebug, "debug")),
          rt::encodeStreamEntry(entry(StreamEntryKind::LogMessage, rt::kTypeInfo, "info"))},
         {"debug", "info"}},
    };
    for (const auto& c : cases) {
        Subscriber subscriber({{"flags", Value::uint64(c.flags)}, {"types", Value::uint64(c.types)}});
        EXPECT_EQ(subscriber.reply, Value(common::Dictionary{})) << c.what;
        for (const Value& v : c.sent) send(v);
        const std::string last = c.heard.back();
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return subscriber.heard(last); })) << c.what;
        // Compares the whole list, so an extra entry, a lost one or a changed order fails as well.
        EXPECT_EQ(subscriber.messages(), c.heard) << c.what;
    }

    // A filter of pids passes only theirs; the sender is who its connection is.
    Subscriber others({{"stream_filter", Value(filterOf(Value(common::Dictionary{{"pid", common::Array{Value::int64(1)}}})))}});
    // Names this process's real pid, while entry() claims 99999. Hearing the message therefore
    // shows that the filter is applied to the connection's pid and not to the claimed one.
    Subscriber mine({{"stream_filter", Value(filterOf(Value(common::Dictionary{{"pid", common::Array{Value::int64(::getpid())}}})))}});
    send(entry(StreamEntryKind::LogMessage, 0, "mine"));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return mine.heard("mine"); }));
    EXPECT_EQ(mine.received().front().int64At("pid"), ::getpid());
    EXPECT_TRUE(mine.received().front().int64At("timeGMTsec")) << "dated on the way";
    EXPECT_TRUE(others.messages().empty());
}

// Root, a client that asks only for its own entries and an entitled one may stream; others not.
TEST_F(LiveStreamTest, SubscribersNeedRootTheirOwnPidOrTheEntitlement) {
    const Value ownPid(filterOf(Value(common::Dictionary{{"pid", common::Array{Value::int64(::getpid())}}})));
    // User 501 is not root, and without a filter it asks for everybody's entries, so it needs the
    // entitlement it does not yet have.
    Subscriber refused({}, 501);
    EXPECT_EQ(refused.reply, Value(common::Dictionary{{"error", Value::int64(1)}}));
    Subscriber itself({{"stream_filter", ownPid}}, 501);
    EXPECT_EQ(itself.reply, Value(common::Dictionary{}));
    // Status lines show their values: the peer's name and pid, as given.
    const std::string shown = "quessardd_tests (" + std::to_string(::getpid()) + ")";
    EXPECT_TRUE(device_.waitForLogLine(device_.jobLog("com.tamsor.quessardd"), "allowing peer " + shown + " to see itself",
                                       std::chrono::seconds(10)));
    EXPECT_TRUE(device_.waitForLogLine(device_.jobLog("com.tamsor.quessardd"), "denying stream listener (insufficient access) " + shown,
                                       std::chrono::seconds(10)));

    auto self = platform::ipc::Peer::self();
    ASSERT_TRUE(self);
    // Entitlements are recorded under the unique id of a process, here the test's own, so they
    // count for the subscribers it creates from now on.
    const std::uint64_t unique = platform::ipc::uniqueProcessIdOf(self->pidfd());
    ASSERT_TRUE(platform::ipc::recordJobEntitlements(unique, {{"com.tamsor.private.logging.stream", Value(true)}}));
    Subscriber entitled({}, 501);
    EXPECT_EQ(entitled.reply, Value(common::Dictionary{}));
    ASSERT_TRUE(platform::ipc::recordJobEntitlements(unique, {{"com.tamsor.private.logging.stream", Value("yes")}}));
    Subscriber wrongType({}, 501);
    EXPECT_EQ(wrongType.reply, Value(common::Dictionary{{"error", Value::int64(1)}})) << "only a boolean entitles";
    // The record outlives the subscribers above, so it is taken away before it can affect anything
    // else this process connects.
    platform::ipc::removeJobEntitlements(unique);

    // The entitlement has been replaced and removed by now, yet this subscriber still hears
    // entries: access is decided when subscribing, not for each entry.
    send(entry(StreamEntryKind::LogMessage, 0, "for the entitled"));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return entitled.heard("for the entitled"); }));
}

// An action the daemon does not know is logged with the whole message; 1 and 2 pass silently.
TEST_F(LiveStreamTest, UnknownActionsAreLoggedWithTheirMessage) {
    send(Value(common::Dictionary{{"action", Value::uint64(1)}, {"marker", Value("one")}}));
    send(Value(common::Dictionary{{"action", Value::uint64(9)}, {"marker", Value("shown-in-full")}}));
    const auto log = device_.jobLog("com.tamsor.quessardd");
    ASSERT_TRUE(device_.waitForLogLine(log, "Unimplemented action 9 [", std::chrono::seconds(10)));
    EXPECT_TRUE(device_.waitForLogLine(log, "shown-in-full", std::chrono::seconds(10)));
    // No waiting is needed: action 1 was sent before action 9 on the same connection, so a line
    // about it would already be in the log.
    EXPECT_FALSE(device_.waitForLogLine(log, "Unimplemented action 1 ", std::chrono::milliseconds(0)));
}

// A subscriber that stops reading loses entries once 16 batches are unacknowledged, hears of it
// once, and gets entries again once it has caught up; its losses are logged when it goes.
TEST_F(LiveStreamTest, SlowSubscribersLoseEntriesWithOneNotice) {
    Subscriber slow({});
    ASSERT_EQ(slow.reply, Value(common::Dictionary{}));
    slow.suspend();
    // Must be well above 16 batches of 128, which is 2048 entries, or nothing would be dropped;
    // 6000 entries fill about 46 batches.
    constexpr int kFlood = 6000;
    for (int i = 0; i < kFlood; ++i) send(entry(StreamEntryKind::LogMessage, 0, "flood"));
    // Subscribes after the flood and hears "flood-end", which follows the flood on the same
    // connection. That shows the daemon has taken in the whole flood while the slow subscriber was
    // still suspended.
    Subscriber witness({});
    send(entry(StreamEntryKind::LogMessage, 0, "flood-end"));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return witness.heard("flood-end"); }, std::chrono::seconds(60)));
    slow.resume();
    int round = 0;
    // Sends a fresh entry at each poll, since those sent before the daemon sees the subscriber
    // caught up may be dropped too. The wait ends when the newest message received is one of
    // these.
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        send(entry(StreamEntryKind::LogMessage, 0, "after-" + std::to_string(round++)));
        auto messages = slow.messages();
        return !messages.empty() && messages.back().starts_with("after-");
    }, std::chrono::seconds(60)));
    auto received = slow.received();
    std::size_t notices = 0, entries = 0;
    for (const Value& v : received) {
        // Action 12 is the notice of lost entries; it is counted apart from the flood.
        if (v.uint64At("action") == 12u) ++notices;
        else if (v.stringAt("message") && *v.stringAt("message") == "flood") ++entries;
    }
    EXPECT_EQ(notices, 1u);
    EXPECT_LT(entries, static_cast<std::size_t>(kFlood));
    EXPECT_GE(entries, 16u * 128u) << "16 batches go out before any drop";
    // Closed by hand, because the losses are logged when the client goes and the destructor would
    // run only after the check below.
    slow.close();
    EXPECT_TRUE(device_.waitForLogLine(device_.jobLog("com.tamsor.quessardd"), "because streaming client could not keep up",
                                       std::chrono::seconds(20)));
}

// Streaming sets the diagnostic flag and posts the merged filter; the last subscriber gone
// clears both.
TEST_F(LiveStreamTest, StreamingFlagAndPostedFilterFollowTheSubscribers) {
    const auto posted = common::fs::hostPath(ModeClients::postedFilterPath());
    {
        // The filter's process list mixes a name with the number 3. Only "A" turns up in the
        // posted filter, so an element that isn't a string is passed over.
        Subscriber named({{"flags", Value::uint64(0x100)},
                          {"types", Value::uint64(4)},
                          {"stream_filter", Value(filterOf(Value(common::Dictionary{{"process", common::Array{Value("A"), Value::int64(3)}}})))}});
        Subscriber everything({{"flags", Value::uint64(0x20)}});
        ASSERT_EQ(named.reply, Value(common::Dictionary{}));
        // Checked without waiting: both constructors have had their answers, so the daemon must
        // set the flag and post the filter before it replies.
        EXPECT_TRUE(rt::diagnosticFlags() & rt::kDiagnosticStreamingBit);
        auto filter = common::plist::readFile(posted);
        ASSERT_TRUE(filter) << filter.error().description();
        // The upper half of each number holds the types and the lower half the levels. Types 4
        // with flags 0x100 give 4 << 32 | 9, or 17179869193. The subscriber without a filter goes
        // under "global", where types 0 leaves the upper half empty and flags 0x20 give 11.
        EXPECT_EQ(*filter, Value(common::Dictionary{{"process", common::Dictionary{{"A", Value::uint64(4ull << 32 | 9)}}},
                                                    {"global", Value::uint64(11)}}));
    }
    // Polled, because the daemon learns of the closed connections some time after the subscribers
    // are destroyed.
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return !(rt::diagnosticFlags() & rt::kDiagnosticStreamingBit) && !std::filesystem::exists(posted); }));
    EXPECT_TRUE(device_.waitForLogLine(device_.jobLog("com.tamsor.quessardd"), "clearing mode: 0x", std::chrono::seconds(10)));
}

// An ordinary logging process, ended however the test ends.
class Logger {
public:
    explicit Logger(const std::string& text) : pid_(platform::testkit::spawn({QUESSARDD_TEST_LOGGER, text})), guard_(pid_) {}
    ~Logger() {
        // A failed spawn leaves no process to end, and kill() with 0 or a negative pid would
        // signal a group of processes instead of one.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        platform::testkit::waitForExit(pid_);
        // Disarmed only once the process has exited, as its pid may from then on be given to
        // another process.
        guard_.disarm();
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
    platform::testkit::OrphanGuard guard_;
};

// A process that logs through the platform log client reaches subscribers while they stream,
// with the levels they asked for, as itself.
TEST_F(LiveStreamTest, LoggingProcessesReachSubscribers) {
    Subscriber plain({});
    ASSERT_EQ(plain.reply, Value(common::Dictionary{}));
    Logger logger("live");
    ASSERT_GT(logger.pid(), 0);
    // Matches by prefix, since what follows the level in the logger's messages is not fixed here.
    auto heardPrefix = [](const Subscriber& s, const std::string& prefix) {
        for (const std::string& m : s.messages())
            if (m.starts_with(prefix)) return true;
        return false;
    };
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return heardPrefix(plain, "live default "); }, std::chrono::seconds(20)));
    const Value first = [&] {
        for (const Value& v : plain.received())
            if (v.stringAt("message") && v.stringAt("message")->starts_with("live default ")) return v;
        return Value();
    }();
    // The pid is the spawned logger's and not the test's, so the entry really came over that
    // process's own connection.
    EXPECT_EQ(first.int64At("pid"), logger.pid());
    EXPECT_EQ(first.stringAt("subsystem") ? *first.stringAt("subsystem") : "", "com.example.live");
    EXPECT_EQ(first.stringAt("category") ? *first.stringAt("category") : "", "test");
    EXPECT_TRUE(first.int64At("timeGMTsec"));

    // A subscriber of debug entries makes the process send them; the plain one still gets none.
    Subscriber debug({{"flags", Value::uint64(0x20)},
                      {"stream_filter", Value(filterOf(Value(common::Dictionary{{"pid", common::Array{Value::int64(logger.pid())}}})))}});
    ASSERT_EQ(debug.reply, Value(common::Dictionary{}));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return heardPrefix(debug, "live debug ") && heardPrefix(debug, "live info "); },
                                             std::chrono::seconds(20)));
    // Entries of one sender arrive in order: once a later default entry is in, any info or
    // debug entry the plain subscriber were given would be in too.
    const std::size_t seen = plain.messages().size();
    // Waits for at least four further entries, by which time the logger has had several turns at
    // logging since debug entries were asked for.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return plain.messages().size() > seen + 3; }, std::chrono::seconds(20)));
    for (const std::string& m : plain.messages()) EXPECT_TRUE(m.starts_with("live default ")) << m;
    for (const Value& v : debug.received()) EXPECT_EQ(v.int64At("pid"), logger.pid());
}

// The diagnostic flags cannot be set: the daemon cannot serve and ends with status 74.
TEST_F(LiveStreamTest, UnsettableDiagnosticFlagsEndTheDaemon) {
    const auto flags = common::fs::platformStateDir() / "diagnostic-flags";
    // The daemon is already running at this point; the flags are written when somebody subscribes,
    // so the trap can be set after boot.
    std::filesystem::remove(flags);
    std::filesystem::create_directories(flags);  // no file can replace it
    // The reply is not checked, because the daemon may end before it answers; the constructor
    // copes with that.
    Subscriber subscriber({});
    EXPECT_TRUE(device_.waitForLogLine(device_.jobLog("com.tamsor.quessardd"), "Unable to set global diagnostic flag", std::chrono::seconds(10)));
    // The exit status is read from the launcher's log, as the daemon cannot report its own end.
    EXPECT_TRUE(device_.waitForLogLine(device_.launcherLog(), "exited with status 74", std::chrono::seconds(10)));
    std::filesystem::remove(flags);
}

// While anybody streams the daemon reads the kernel's stream: log records reach subscribers as
// entries of sender 0 (never one that asked for another pid), a newly loaded image is
// harvested through the log daemon, and the last subscriber gone closes the device.
TEST_F(LiveStreamTest, KernelEntriesWhileStreaming) {
    namespace kl = platform::kernellog;
    // Must exist before the first subscriber, since that is when the daemon opens the device; a
    // failed open is not retried until another client opens the stream.
    auto kernel = kl::KernelStreamDevice::create();
    ASSERT_TRUE(kernel) << kernel.error().description();
    {
        Subscriber everything({{"flags", Value::uint64(0x20)}});
        Subscriber mine({{"stream_filter", Value(filterOf(Value(common::Dictionary{{"pid", common::Array{Value::int64(::getpid())}}})))}});
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return (*kernel)->readers() == 1; })) << "one device for all subscribers";
        (*kernel)->write(kl::KernelStreamDevice::lossRecord(rt::timesNow().continuous, 7));
        // A short record is logged and dropped; reading goes on.
        (*kernel)->write(common::Bytes(16, 0));
        (*kernel)->write(kl::KernelStreamDevice::logRecord(rt::timesNow().continuous, rt::kTypeDebug, 77, 0x40, "com.example.kext", "io", "from the kernel"));
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return everything.heard("from the kernel"); }));
        const Value got = everything.received().back();
        EXPECT_EQ(got.int64At("pid"), 0);
        // The namespace, 4 for a log record, sits in the low byte and the type in the byte above
        // it, as in the kernel's own id.
        EXPECT_EQ(got.uint64At("traceid"), 4u | rt::kTypeDebug << 8);
        EXPECT_EQ(got.uint64At("thread"), 77u);
        EXPECT_EQ(got.uint64At("offset"), 0x40u);
        EXPECT_EQ(*got.stringAt("subsystem"), "com.example.kext");
        EXPECT_EQ(*got.stringAt("category"), "io");
        EXPECT_EQ(*got.stringAt("procpath"), "/System/Library/Kernels/kernel");
        EXPECT_TRUE(got.int64At("timeGMTsec"));
        EXPECT_TRUE(device_.waitForLogLine(device_.jobLog("com.tamsor.quessardd"), "Error reading from kernel channel (short record)",
                                           std::chrono::seconds(10)));
        // Goes out after the kernel's entry has been heard elsewhere, so finding it alone in the
        // list shows that the pid filter kept the kernel's entry out.
        send(entry(StreamEntryKind::LogMessage, 0, "mine after the kernel's"));
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return mine.heard("mine after the kernel's"); }));
        EXPECT_EQ(mine.messages(), std::vector<std::string>{"mine after the kernel's"}) << "kernel entries come from pid 0";

        // No log daemon answers here: the harvest's failure is logged and reading goes on.
        const common::Uuid image = common::Uuid::random();
        (*kernel)->write(kl::KernelStreamDevice::imageLoadRecord(rt::timesNow().continuous, image, 4096, 0xfff0000));
        EXPECT_TRUE(device_.waitForLogLine(device_.jobLog("com.tamsor.quessardd"), "error harvesting kernel uuid text: ", std::chrono::seconds(20)));
        (*kernel)->write(kl::KernelStreamDevice::logRecord(rt::timesNow().continuous, 0, 1, 0xfff0010, "", "", "in the image"));
        // The call site 0xfff0010 is 0x10 bytes into the 4096-byte image loaded at 0xfff0000. The
        // daemon handles this record only after the harvest has returned, so hearing it also shows
        // that a failed harvest does not stop reading.
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return everything.heard("in the image"); }));
        const Value* sender = everything.received().back().find("senderuuid");
        ASSERT_TRUE(sender);
        EXPECT_EQ(sender->asUuid(), image) << "the catalog names the image the call site is in";
    }
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return (*kernel)->readers() == 0; })) << "closed with the last subscriber";
}

// The UUID text folder is the store's: mode 0755 (also when it was there with another) and
// class 4 at every start; the posted filter file is class 4 and 0644.
TEST(QuessarddStartTest, UuidTextFolderAndPostedFilterAreOpenInEveryLockState) {
    // Uses a device of its own instead of the fixture, because the folder has to exist with the
    // wrong mode before the daemon starts.
    platform::testkit::Device device([] {
        platform::testkit::DeviceOptions options;
        options.components = {"quessardd"};
        return options;
    }());
    const auto folder = device.host(rt::kUuidTextDirectory);
    std::filesystem::create_directories(folder);
    // 0700 differs from the expected 0755, so the check below passes only if the start corrects a
    // folder that was already there.
    std::filesystem::permissions(folder, std::filesystem::perms(0700));
    ASSERT_TRUE(device.boot());
    // A failed lookup becomes an empty optional, which never equals ProtectionClass::None, so an
    // unreadable class fails the test instead of passing as None.
    auto classOf = [](const std::filesystem::path& path) { return common::fs::protectionClass(path).value_or(std::nullopt); };
    auto modeOf = [](const std::filesystem::path& path) {
        return static_cast<int>(std::filesystem::status(path).permissions() & std::filesystem::perms::mask);
    };
    // Needed for the posted filter, which exists only while somebody streams.
    Subscriber subscriber({});
    ASSERT_EQ(subscriber.reply, Value(common::Dictionary{}));
    EXPECT_EQ(modeOf(folder), 0755);
    EXPECT_EQ(classOf(folder), common::fs::ProtectionClass::None);
    const auto posted = common::fs::hostPath(ModeClients::postedFilterPath());
    ASSERT_TRUE(std::filesystem::exists(posted));
    EXPECT_EQ(modeOf(posted), 0644);
    EXPECT_EQ(classOf(posted), common::fs::ProtectionClass::None);
}

}  // namespace
}  // namespace quessardd
