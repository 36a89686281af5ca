// CallLogFerry as its clients and the phone meet it: a booted device with the paired-device
// link, the helper started by its first client (the test client, with the entitlement each case
// gives it) or by the phone's traffic, and the phone scripted on the second root.

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

#include "common/archive/KeyedArchive.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "daemons/CallLogFerry/Preferences.h"
#include "daemons/CallLogFerry/TransactionLog.h"
#include "daemons/CallLogFerry/WYNUtilities.h"
#include "libs/messages/calllog/CallRecordMessages.msg.h"
#include "platform/callhistory/CallDatabase.h"
#include "platform/callhistory/CallHistoryConstants.h"
#include "platform/callhistory/CallHistoryTesting.h"
#include "platform/callhistory/MetricsLogger.h"
#include "platform/callhistory/RecordFile.h"
#include "platform/callhistory/SyncProtocol.h"
#include "platform/companion/Service.h"
#include "platform/device/Device.h"
#include "platform/intents/IntentsTesting.h"
#include "platform/notecenter/NoteCenter.h"
#include "platform/regionallog/RegionalLog.h"
#include "platform/sqlite/Database.h"
#include "platform/telemetry/TelemetryReader.h"
#include "platform/testkit/DeviceClock.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/LineProcess.h"
#include "platform/testkit/Processes.h"
#include "platform/testkit/Watched.h"
#include "tests/peers/phone/PhonePeer.h"

namespace calllogferry {
namespace {

namespace ch = platform::callhistory;
using namespace std::chrono_literals;

constexpr std::string_view kJob = "com.tamsor.CallLogFerry";
// An upper bound, not a delay: a wait for a log line ends as soon as the line is there, so a
// generous value costs time only when a test fails.
constexpr auto kWait = std::chrono::seconds(20);

// Builds an outgoing audio call over telephony unless another status is given. bytesOfDataUsed is
// a present 0, while timeToEstablish stays unset, and the append test relies on that difference
// between a zero and a missing value.
ch::CHRecentCall makeCall(std::string id, double date, std::string number, std::uint32_t status = ch::kCallStatusOutgoing) {
    ch::CHRecentCall call;
    call.uniqueId = std::move(id);
    call.date = date;
    call.callerId = number;
    call.serviceProvider = std::string(ch::kServiceProviderTelephony);
    call.callCategory = ch::kCallCategoryAudio;
    call.callStatus = status;
    call.bytesOfDataUsed = 0;
    call.remoteParticipantHandles.insert(ch::CHHandle(ch::CHHandleType::PhoneNumber, number, ch::CHPhoneNumber::normalized(number)));
    return call;
}

// Dereferences the result without a check, so the call has to be one that withCall can turn into a
// transaction.
ch::CHTransaction transaction(ch::CHTransactionType type, const ch::CHRecentCall& call) { return *ch::CHTransaction::withCall(type, call); }

// A call without a unique id shows as "-", so it still takes its place in the list and makes a
// comparison fail visibly.
std::vector<std::string> idsOf(const std::vector<ch::CHRecentCall>& calls) {
    std::vector<std::string> out;
    for (const auto& call : calls) out.push_back(call.uniqueId.value_or("-"));
    return out;
}

// Gives a test a booted device of its own, on which no helper runs until a client or the phone
// causes one to start. Tests drive the helper from both ends, through client processes and through
// phone_, and then judge it by its log, the call database and what the phone receives. Helpers
// that use ASSERT end just themselves on a failure, so the test body goes on after them.
class CallLogFerryEndToEndTest : public ::testing::Test {
protected:
    // Static because the initializer of device_ calls it while the fixture is still being
    // constructed.
    static platform::testkit::DeviceOptions options() {
        platform::testkit::DeviceOptions options;
        options.components = {"CallLogFerry"};
        options.companion = true;
        options.linkComponents = true;
        return options;
    }
    // A fatal failure here makes the test framework skip the test body, so the tests can take a
    // booted device for granted.
    void SetUp() override { ASSERT_TRUE(device_.boot()); }
    void TearDown() override {
        // The helper's log is printed before the shutdown and only for a failed test, as it is
        // often the one trace of what the helper did.
        if (HasFailure()) std::cerr << "CallLogFerry:\n" << platform::testkit::readText(device_.jobLog(kJob)) << "\n";
        // Clients and phone go first because both talk to the device that is shut down last.
        clients_.clear();
        phone_.reset();
        device_.shutdown();
    }

    // The helper runs as mobile and writes the domain too.
    void setRole(const std::string& role) { setPreference("WYNConfiguration", common::Value(role)); }
    // A file the test made, given to the mobile user the helper runs as.
    void giveToMobile(const std::string& devicePath) {
        // Walks from the file up to, but not including, /var/mobile: for /var/mobile/a/b it
        // changes b, then a, and stops. The directories need it too, as the test made them itself
        // and the helper must be able to create and delete files in them.
        for (std::string path = devicePath; path.size() > std::string_view("/var/mobile").size(); path = path.substr(0, path.rfind('/'))) {
            ASSERT_TRUE(common::fs::setOwnerOfItem(path, 501, 501)) << path;
        }
    }
    void setPreference(const std::string& key, common::Value value) {
        auto prefs = common::prefs::Preferences::forDomain(kPreferenceDomain);
        ASSERT_TRUE(prefs && prefs->setValue(key, std::move(value)));
        const std::string path = *common::prefs::domainPath(kPreferenceDomain, common::prefs::User::Mobile);
        // The write above was made by the test process, so the file and its lock may belong to the
        // wrong user. Left that way, the helper could fail to update its own preferences; a file
        // that does not exist is passed over.
        for (const std::string& file : {path, path + ".lock"}) {
            if (std::filesystem::exists(device_.host(file))) {
                ASSERT_TRUE(common::fs::setOwnerOfItem(file, 501, 501));
            }
        }
    }
    void connectPhone() {
        // Connecting is tried again until it succeeds, so the test need not know when the link is
        // ready. A second call replaces the earlier phone.
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            auto phone = peers::phone::PhonePeer::connect(common::fs::platformStateDir() / "companion-phone", "com.tamsor.private.ferrit.deduvirurezsync");
            if (phone) phone_ = std::move(*phone);
            return phone_ != nullptr;
        }));
    }
    // A client with `entitlement` as its value of the admission entitlement (none: without it).
    platform::testkit::LineProcess& client(std::vector<std::string> calls, std::optional<common::Value> entitlement = common::Value(true)) {
        // With no value the entitlement key is left out altogether, which is a different case from
        // a key whose value is false.
        common::Dictionary entitlements;
        if (entitlement) entitlements[std::string(ch::kSyncAllowEntitlement)] = *entitlement;
        std::vector<std::string> args{CALLSYNC_TEST_CLIENT};
        args.insert(args.end(), calls.begin(), calls.end());
        // The process lives behind a unique_ptr, so the returned reference stays valid when a
        // later client makes the vector grow. It ends with clear() in TearDown.
        clients_.push_back(platform::testkit::LineProcess::spawn(args, entitlements));
        return *clients_.back();
    }
    // The appendTransactions: argument file.
    std::string appendArgument(const ch::CHTransactions& transactions) {
        // The counter gives each argument file a name of its own, so a client that is still
        // reading an earlier file is not disturbed by the next append.
        const std::filesystem::path file = device_.root() / ("append-" + std::to_string(argumentFiles_++) + ".plist");
        auto argument = ch::archiveTransactionsArgument(transactions);
        EXPECT_TRUE(argument);
        // The file holds the list of arguments for one call, here a list of one. The "@" before
        // the path marks it as a file for the client.
        EXPECT_TRUE(common::fs::writeFileAtomically(file, *common::plist::writeBinary(common::Value(common::Array{*argument}))));
        return "@" + file.string();
    }
    // Appends through a client and waits until the helper has taken the batch.
    void append(const ch::CHTransactions& transactions) {
        // The append prints no reply that could be waited for, so clearSyncToken: follows it on
        // the same client and its reply serves as the sign. An empty batch is used throughout the
        // tests as a way to start the helper.
        auto& c = client({"appendTransactions:", appendArgument(transactions), "clearSyncToken:"});
        ASSERT_TRUE(c.expect("reply:"));
    }
    bool logged(std::string_view text, std::chrono::milliseconds wait = kWait) { return device_.waitForLogLine(device_.jobLog(kJob), text, wait); }
    // Counts over the whole job log, which goes on across restarts of the helper. A test that
    // expects a line from the second run must therefore count those of the first as well.
    std::size_t countInLog(std::string_view text) {
        const std::string log = platform::testkit::readText(device_.jobLog(kJob));
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    // The next batch the phone receives, decoded.
    std::pair<platform::companion::IncomingMessage, ch::CHTransactions> phoneReceivesBatch() {
        // Messages of another kind are passed over, so a resource or other traffic cannot be taken
        // for a batch. If none arrives the test is marked as failed and an empty pair comes back.
        auto message = phone_->awaitMessage([](const platform::companion::IncomingMessage& m) {
            return m.kind == platform::companion::MessageKind::Dictionary;
        });
        EXPECT_TRUE(message);
        if (!message) return {};
        auto data = message->message.find("ProtobufTransactions");
        EXPECT_NE(data, message->message.end());
        auto batch = calllog::TransactionsPb::fromData(*data->second.data());
        EXPECT_TRUE(batch);
        return {*message, batch ? TransactionsFromTransactionsPb(*batch) : ch::CHTransactions{}};
    }
    // Builds what a peer sends: the encoded transactions and the sender's role. A server helper
    // drops a batch marked 1 as coming from another server and merges one marked 2, as the role
    // test shows.
    common::Dictionary batchMessage(const ch::CHTransactions& transactions, std::int32_t configuration) {
        return {{"ProtobufTransactions", common::Value(TransactionsPbFromTransactions(transactions)->data())},
                {"Configuration", common::Value::int32(configuration)}};
    }
    std::string phoneDeviceId() {
        // The phone's identifier as the wrist's link names it.
        std::string id;
        // Asks the link through a service of the test's own and takes the first device listed. The
        // identifier is needed because the helper names the device's log file after it.
        EXPECT_TRUE(platform::testkit::waitUntil([&] {
            auto service = platform::companion::Service::create("com.tamsor.private.ferrit.test-probe");
            auto devices = service ? service->devices() : common::Result<std::vector<platform::companion::Device>>(std::vector<platform::companion::Device>{});
            if (devices && !devices->empty()) id = devices->front().identifier;
            return !id.empty();
        }));
        return id;
    }
    // A passcode, then a new boot of the simulated device: locked, never unlocked since.
    void bootLockedSinceBoot() {
        // Must come before the helper is started, since a helper that is already running would
        // have seen the device unlocked. The passcode is what makes the device come up locked.
        ASSERT_TRUE(device_.simulator().setPasscode("1234"));
        ASSERT_EQ(device_.zidevectl({"kill", "com.tamsor.platform.device", "9"}).status, 0);
        // The kill returns before the device service is back, so the state is polled until it
        // shows both a locked device and no unlock since boot.
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            auto state = device_.simulator().lockState();
            return state && state->locked && !state->unlockedSinceBoot;
        }));
    }
    std::vector<std::string> idsOfBatch(const ch::CHTransactions& transactions) {
        std::vector<std::string> out;
        for (const auto& d : ch::DeserializeTransactions(transactions)) out.push_back(d.call.uniqueId.value_or("-"));
        return out;
    }
    // Ends the helper with SIGTERM, which it must answer with exit status 0, and starts another.
    // The wait for a changed pid keeps the empty append from reaching the old process.
    void restartHelper() {
        const pid_t pid = device_.listedPid(std::string(kJob));
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_.listedPid(std::string(kJob)) != pid; }));
        EXPECT_EQ(device_.listedExitStatus(std::string(kJob)), "0");
        append({});  // a client starts the helper again
    }
    // Runs `sql` on the SQLite file at `devicePath` as the store's own code would not.
    common::Result<void> runScript(const std::string& devicePath, const std::string& sql) {
        // The database is opened, used and closed inside one block on the queue it was given, so
        // it no longer holds the file when this returns.
        platform::Queue queue = platform::Queue::serial("test.sql");
        return queue.syncValue([&]() -> common::Result<void> {
            platform::sqlite::DatabaseOptions options;
            options.queue = queue;
            platform::sqlite::Database db(devicePath, options);
            return db.executeScript(sql);
        });
    }
    std::string wristLogPath() { return device_.host(TransactionLog::defaultLogDirectory() + "/" + phoneDeviceId() + ".log").string(); }

    // Declared before the phone and the clients, so it is destroyed after them even when TearDown
    // did not run to its end.
    platform::testkit::Device device_{options()};
    std::unique_ptr<peers::phone::PhonePeer> phone_;
    std::vector<std::unique_ptr<platform::testkit::LineProcess>> clients_;
    int argumentFiles_ = 0;
};

// Starts six clients that differ in the value of the entitlement and checks which are served. A
// served client gets the method's own answer, which proves that the call reached the helper, while
// a refused one gets an error and leaves a reason in the log.
TEST_F(CallLogFerryEndToEndTest, AdmissionTakesABooleanReadingOfTheEntitlement) {
    auto& distributed = platform::notecenter::NoteCenter::distributed();
    ASSERT_TRUE(distributed.hearOtherProcesses());
    platform::testkit::Watched<int> ready;
    // Registered before the first client exists, because that client starts the helper and the
    // announcement could otherwise be missed.
    distributed.addObserver(this, std::string(kReadyNotification), std::nullopt,
                            [&](const platform::notecenter::Note&) { ready.update([](int& n) { ++n; }); });
    struct Case {
        std::optional<common::Value> entitlement;
        bool served;
        const char* line;
    } cases[] = {
        {common::Value(true), true, nullptr},
        {common::Value(1), true, nullptr},
        {common::Value("YES"), true, nullptr},
        {common::Value(false), false, "Entitlement found but expected value YES"},
        {common::Value(common::Array{true}), false, "Entitlement is not a boolean"},
        {std::nullopt, false, "Missing entitlement for new connection"},
    };
    pid_t unentitled = 0;
    for (const Case& c : cases) {
        auto& process = client({"clearSyncToken:"}, c.entitlement);
        // The pid is kept because the rejection metric must name this client.
        if (!c.entitlement) unentitled = process.pid();
        auto line = process.readLine();
        ASSERT_TRUE(line);
        if (c.served) {
            EXPECT_EQ(*line, "reply: \"clearSyncToken not implemented\"") << c.entitlement->description();
        } else {
            EXPECT_TRUE(line->starts_with("error:")) << *line;
        }
        if (c.line) {
            EXPECT_TRUE(logged(c.line)) << c.line;
        }
    }
    // Three clients were refused but one metric is expected: a missing entitlement is reported,
    // while a value of false or of the wrong type is just logged.
    auto rejections = platform::telemetry::wirelessMetrics(ch::kEntitlementRejectionMetric);
    ASSERT_TRUE(rejections && rejections->size() == 1u);
    EXPECT_EQ(common::plist::readBinary(rejections->front().payload)->int64At("pid"), unentitled);
    EXPECT_EQ(countInLog("Call History sync helper is ready"), 1u);
    // The first client started the helper; it announced itself once.
    EXPECT_TRUE(ready.waitUntil([](int n) { return n == 1; }));
    // The flush lets a second announcement that is already on its way arrive before the count is
    // read again; without it the check could pass too early.
    distributed.flush();
    EXPECT_EQ(ready.snapshot(), 1);
    // The observer refers to ready on this stack frame, so it has to go before the test returns.
    distributed.removeEveryObserver(this);
}

// Follows one append of two transactions to the places it can reach: the phone, the cloud log, the
// regional log and the donated interactions. Both transactions must arrive in one message and in
// the order they were given.
TEST_F(CallLogFerryEndToEndTest, AnAppendReachesTheNearbyPhoneAsOneBatchWithEveryWrittenField) {
    connectPhone();
    ch::CHRecentCall inserted = makeCall("A", 1000, "+1 555 0100");
    ch::CHRecentCall updated = makeCall("B", 2000, "+1 555 0101");
    updated.duration = 0;
    updated.timeToEstablish = 0.5;
    append({transaction(ch::CHTransactionType::Insert, inserted), transaction(ch::CHTransactionType::Update, updated)});

    auto message = phone_->awaitMessage([](const auto& m) { return m.kind == platform::companion::MessageKind::Dictionary; });
    ASSERT_TRUE(message);
    // The raw message is checked here instead of using phoneReceivesBatch, since priority, role
    // and the presence flags of single fields would be lost in the decoding.
    EXPECT_EQ(message->priority, 300);
    EXPECT_EQ(message->message.find("Configuration")->second.asInt64(), 2);
    auto batch = calllog::TransactionsPb::fromData(*message->message.find("ProtobufTransactions")->second.data());
    ASSERT_TRUE(batch && batch->callsCount() == 2u);
    const auto& first = *batch->callsAtIndex(0);
    EXPECT_EQ(first.transaction(), "Insert");
    EXPECT_EQ(batch->callsAtIndex(1)->transaction(), "Update");
    EXPECT_EQ(first.uniqueId(), "A");
    // Zero scalars are present: the setter sets their flags.
    EXPECT_TRUE(first.hasDuration() && first.hasBytesOfDataUsed() && first.hasHandleType() && first.hasCallCategory());
    // The first call never had this value set and must arrive without it, while the second one
    // arrives with 0.5. Missing and zero have to stay distinct on the way.
    EXPECT_FALSE(first.hasTimeToEstablish());
    EXPECT_DOUBLE_EQ(batch->callsAtIndex(1)->timeToEstablish(), 0.5);
    EXPECT_EQ(first.remoteParticipantHandlesCount(), 1u);

    // Without an account the cloud side drops its copy of both transactions, which is why its log
    // is checked to be empty at the end of the test.
    EXPECT_TRUE(logged("Dropping 2 transactions because no Nimbra account is active"));
    // Written once the link took the message, which may be after the phone has it.
    ASSERT_TRUE(platform::testkit::waitUntil([] { return !platform::regionallog::recordedLines("deduvirurez")->empty(); }));
    auto lines = platform::regionallog::recordedLines("deduvirurez");
    EXPECT_EQ(lines->size(), 1u);
    EXPECT_EQ(lines->front().message, "Transmit over WYN");
    auto donations = platform::intents::testing::donations();
    ASSERT_TRUE(donations && donations->size() == 1u);  // the insert's; the update donates nothing
    EXPECT_EQ(*(*donations)[0].stringAt("identifier"), "A");
    EXPECT_EQ(*ch::RecordFile::size(TransactionLog::defaultLogDirectory() + "/transaction.log"), 0u);
}

// Takes batches through an absent phone, a held delivery and a failed send, and checks the order
// at each step. The rule under test is that one batch is in flight per device and later ones wait
// in its log.
TEST_F(CallLogFerryEndToEndTest, BatchesWaitInTheDevicesLogWhileThePhoneIsAwayAndGoOutInOrder) {
    connectPhone();
    ASSERT_TRUE(phone_->setLinkUp(false));
    append({transaction(ch::CHTransactionType::Insert, makeCall("A", 1000, "5550100"))});
    append({transaction(ch::CHTransactionType::Insert, makeCall("B", 1001, "5550101"))});
    const std::string log = TransactionLog::defaultLogDirectory() + "/" + phoneDeviceId() + ".log";
    // Both appends found no link, so their bytes must be on disk and not merely in the helper's
    // memory.
    EXPECT_GT(*ch::RecordFile::size(log), 0u);

    // The link holds the batch: its report waits, and so does the next append.
    ASSERT_TRUE(phone_->setDelay(3600));
    ASSERT_TRUE(phone_->setLinkUp(true));
    ASSERT_TRUE(logged("Flushing 2 transactions for device"));
    // Waiting for this line makes sure that the first batch is in flight when C is appended.
    // Otherwise C could join that batch and the two expected messages would become one.
    ASSERT_TRUE(logged("Sent message to"));
    append({transaction(ch::CHTransactionType::Insert, makeCall("C", 1002, "5550102"))});
    ASSERT_TRUE(logged("until previous send has completed"));
    // Nothing may arrive yet: A and B are held by the link, and C waits for their report.
    EXPECT_FALSE(phone_->awaitMessage({}, 300ms));
    // The link lets the held message go when it comes back.
    ASSERT_TRUE(phone_->setDelay(0));
    ASSERT_TRUE(phone_->setLinkUp(false));
    ASSERT_TRUE(phone_->setLinkUp(true));
    auto [message, received] = phoneReceivesBatch();
    // Two appends arrive as one batch because the flush takes what the log holds. C follows alone,
    // after the first batch was reported as delivered.
    EXPECT_EQ(idsOfBatch(received), (std::vector<std::string>{"A", "B"}));
    ASSERT_TRUE(logged("Successfully sent 2 transactions"));
    auto [next, third] = phoneReceivesBatch();
    EXPECT_EQ(idsOfBatch(third), (std::vector<std::string>{"C"}));
    // The delivery reports confirm the batches: the log is cut and its offset is 0.
    ASSERT_TRUE(logged("Successfully sent 1 transactions"));
    auto prefs = common::prefs::Preferences::forDomain(kPreferenceDomain);
    // The offset is stored in the preferences under the path of the log. Polling is needed because
    // the file and the preference are changed by the helper, after the delivery report.
    EXPECT_TRUE(platform::testkit::waitUntil([&] {
        auto offset = prefs->copyValue(log);
        return *ch::RecordFile::size(log) == 0u && offset && offset->asUInt64() == 0u;
    }));

    // A failed send goes back at the head of the log and leaves first with the next batch.
    ASSERT_TRUE(phone_->failNextWristSends(platform::companion::LinkError::NotConnected, 1, "com.tamsor.private.ferrit.deduvirurezsync"));
    append({transaction(ch::CHTransactionType::Insert, makeCall("D", 1003, "5550103"))});
    ASSERT_TRUE(logged("Sending 1 transactions to device"));
    append({transaction(ch::CHTransactionType::Insert, makeCall("E", 1004, "5550104"))});
    auto [again, resent] = phoneReceivesBatch();
    EXPECT_EQ(idsOfBatch(resent), (std::vector<std::string>{"D", "E"}));
}

// Checks the two states a batch can be in when the helper ends: waiting in the log and sent
// without a report. Neither may be lost, and the phone must get no batch twice.
TEST_F(CallLogFerryEndToEndTest, QueuedAndInFlightBatchesSurviveARestartAndArriveOnce) {
    connectPhone();
    ASSERT_TRUE(phone_->setLinkUp(false));
    // Three separate appends, so the restarted helper has to find three records in the log and
    // send them in the order they were written.
    for (const char* id : {"A", "B", "C"}) append({transaction(ch::CHTransactionType::Insert, makeCall(id, 1000, std::string("555") + id))});
    restartHelper();
    EXPECT_TRUE(logged("Received TERM signal, exiting"));
    ASSERT_TRUE(phone_->setLinkUp(true));
    auto [message, received] = phoneReceivesBatch();
    EXPECT_EQ(idsOfBatch(received), (std::vector<std::string>{"A", "B", "C"}));
    ASSERT_TRUE(logged("Successfully sent 3 transactions"));

    // A batch the link loses stays in flight, unreported, until the process ends; the next
    // process sends it again.
    ASSERT_TRUE(phone_->dropNext(1));
    append({transaction(ch::CHTransactionType::Insert, makeCall("D", 1001, "555D"))});
    // The first "Sent message to" belonged to A, B and C, so a count of 2 shows that D has left
    // the log's queue and is in flight when the helper is ended.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return countInLog("Sent message to") == 2u; }));
    restartHelper();
    auto [again, resent] = phoneReceivesBatch();
    EXPECT_EQ(idsOfBatch(resent), (std::vector<std::string>{"D"}));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return countInLog("Successfully sent 1 transactions") == 1u; }));
    // The second of silence is the check for a duplicate: both the lost and the repeated send have
    // had their chance by now.
    EXPECT_FALSE(phone_->awaitMessage({}, 1s));
}

// Sends one phone batch of five transactions that covers the ways a change can end: a new call, a
// read update, a delete, an insert that matches a stored call, and one that is dropped. Calls with
// a changed unique id but the same date and number stand for the same call seen by both devices.
TEST_F(CallLogFerryEndToEndTest, APhoneBatchIsMergedIntoTheCallDatabase) {
    connectPhone();
    ch::CHRecentCall stored = makeCall("S", 5000, "5550200", ch::kCallStatusMissed);
    ch::CHRecentCall seen = makeCall("R", 6000, "5550201");
    ch::CHRecentCall gone = makeCall("G", 7000, "5550202");
    ch::CHRecentCall kept = makeCall("K", 8000, "5550203", ch::kCallStatusOutgoing);
    // Stored before the observers below are added, so the notes counted there come from the
    // helper's own changes.
    ASSERT_TRUE(ch::testing::insertCalls({stored, seen, gone, kept}));
    platform::notecenter::NoteCenter::distributed().hearOtherProcesses();
    platform::testkit::Watched<int> readNotes, insertedNotes;
    platform::notecenter::NoteCenter::distributed().addObserver(this, std::string(kRemoteUpdateReadNotification), std::nullopt,
                                                                [&](const platform::notecenter::Note&) { readNotes.update([](int& n) { ++n; }); });
    platform::notecenter::NoteCenter::distributed().addObserver(this, std::string(ch::kCallRecordInsertedNotification), std::nullopt,
                                                                [&](const platform::notecenter::Note&) { insertedNotes.update([](int& n) { ++n; }); });

    ch::CHRecentCall fresh = makeCall("N", 9000, "5550299");
    ch::CHRecentCall readNow = seen;
    readNow.read = true;
    ch::CHRecentCall answeredThere = stored;  // the same call, answered on the phone
    answeredThere.uniqueId = "S-phone";
    answeredThere.callStatus = ch::kCallStatusAnswered;
    answeredThere.bytesOfDataUsed = 42;
    ch::CHRecentCall duplicate = kept;  // stored with local status 2: no reconciling, dropped
    duplicate.uniqueId = "K-phone";
    duplicate.callStatus = ch::kCallStatusAnswered;
    duplicate.bytesOfDataUsed = 7;
    ASSERT_TRUE(phone_->sendMessage(batchMessage({transaction(ch::CHTransactionType::Insert, fresh), transaction(ch::CHTransactionType::Update, readNow),
                                                  transaction(ch::CHTransactionType::Delete, gone), transaction(ch::CHTransactionType::Insert, answeredThere),
                                                  transaction(ch::CHTransactionType::Insert, duplicate)},
                                                 2)));
    // The numbers are those after the merge. N is the insert, R and the call sent as S-phone are
    // the updates, and G is the delete. K-phone is dropped, so five transactions become four.
    ASSERT_TRUE(logged("Applied 1 insert 2 update 1 delete transactions"));
    auto calls = *ch::testing::allCalls();
    EXPECT_EQ(idsOf(calls), (std::vector<std::string>{"S", "R", "K", "N"}));
    // The call keeps its local id S and takes the phone's status and 42 bytes, where a plain
    // insert would have left a second record named S-phone.
    EXPECT_EQ(calls[0].callStatus, ch::kCallStatusAnswered);
    EXPECT_EQ(calls[0].bytesOfDataUsed, 42.0);
    EXPECT_TRUE(calls[1].read);
    EXPECT_EQ(calls[2].callStatus, ch::kCallStatusOutgoing);
    // Still the stored 0 and not the 7 that the phone sent, so nothing of the dropped insert
    // reached the record.
    EXPECT_EQ(calls[2].bytesOfDataUsed, 0.0);
    ASSERT_TRUE(readNotes.waitUntil([](int n) { return n == 1; }));
    // N is the one donation and G the one deletion. Updates cause neither, although two of them
    // were applied.
    EXPECT_TRUE(platform::testkit::waitUntil([] {
        auto d = platform::intents::testing::donations();
        auto x = platform::intents::testing::deletions();
        return d && d->size() == 1u && x && x->size() == 1u;
    }));
    EXPECT_EQ(platform::intents::testing::deletions()->front(), std::vector<std::string>{"G"});
    // The helper's notes reach us in the order it posts them: once the insert of a later batch
    // is announced, any second read note of this batch would have been heard.
    ASSERT_TRUE(insertedNotes.waitUntil([](int n) { return n == 1; }));
    ASSERT_TRUE(phone_->sendMessage(batchMessage({transaction(ch::CHTransactionType::Insert, makeCall("L", 9500, "5550298"))}, 2)));
    ASSERT_TRUE(insertedNotes.waitUntil([](int n) { return n == 2; }));
    platform::notecenter::NoteCenter::distributed().flush();
    // Still one after the later batch, so the read flag was not left standing from the first batch
    // to be announced again.
    EXPECT_EQ(readNotes.snapshot(), 1);
    platform::notecenter::NoteCenter::distributed().removeEveryObserver(this);
}

// A server must refuse the calls of another server and accept those of a client. Two batches that
// differ in role and call make it plain from the database which of them was merged.
TEST_F(CallLogFerryEndToEndTest, TheRoleDecidesWhatIsSentAndMerged) {
    setRole("WYNServer");
    connectPhone();
    ASSERT_TRUE(phone_->sendMessage(batchMessage({transaction(ch::CHTransactionType::Insert, makeCall("A", 100, "5550100"))}, 1)));
    ASSERT_TRUE(logged("Dropping transaction from peer WYN device configured as server"));
    ASSERT_TRUE(phone_->sendMessage(batchMessage({transaction(ch::CHTransactionType::Insert, makeCall("B", 200, "5550101"))}, 2)));
    ASSERT_TRUE(logged("Applied 1 insert 0 update 0 delete transactions"));
    // A missing here is the real check on the first batch, since its log line alone would not
    // prove that nothing was stored.
    EXPECT_EQ(idsOf(*ch::testing::allCalls()), std::vector<std::string>{"B"});
    EXPECT_TRUE(logged("Current WYN Configuration: kWynEnabledServer"));
}

// Runs the same traffic under a disabled role and under a misspelt one. Role names are compared
// with their case, so "wynserver" is not "WYNServer" and is treated as disabled.
TEST_F(CallLogFerryEndToEndTest, ADisabledOrUnknownRoleSendsNothingAndDropsTheBatches) {
    for (const char* role : {"WYNDisabled", "wynserver"}) {
        setRole(role);
        connectPhone();
        append({transaction(ch::CHTransactionType::Insert, makeCall("A", 100, "5550100"))});
        // Traffic goes in both directions: the append must not leave the device, and the batch
        // from the phone must not be merged.
        ASSERT_TRUE(phone_->sendMessage(batchMessage({transaction(ch::CHTransactionType::Insert, makeCall("B", 200, "5550101"))}, 2)));
        ASSERT_TRUE(logged("WYN service disabled, dropping message!"));
        EXPECT_FALSE(phone_->awaitMessage({}, 500ms));
        if (std::string_view(role) == "wynserver") {
            EXPECT_TRUE(logged("Unknown WYNConfiguration configuration value (wynserver), assuming disabled!"));
        }
        const pid_t pid = device_.listedPid(std::string(kJob));
        // The helper is ended so that the next turn of the loop starts with a process that reads
        // the new role.
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_.listedPid(std::string(kJob)) != pid; }));
    }
    EXPECT_TRUE(ch::testing::allCalls()->empty());
}

TEST_F(CallLogFerryEndToEndTest, ADisabledRoleSendsNothingThatAnEarlierRunLeftInTheDevicesLog) {
    // A client run queues a batch for the away phone, then the role becomes disabled.
    connectPhone();
    ASSERT_TRUE(phone_->setLinkUp(false));
    append({transaction(ch::CHTransactionType::Insert, makeCall("A", 100, "5550100"))});
    const std::string log = TransactionLog::defaultLogDirectory() + "/" + phoneDeviceId() + ".log";
    // The size is kept to show at the end that the waiting batch was neither sent nor removed.
    const std::uint64_t queued = *ch::RecordFile::size(log);
    ASSERT_GT(queued, 0u);
    const pid_t pid = device_.listedPid(std::string(kJob));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_.listedPid(std::string(kJob)) != pid; }));
    // Set while the link is down and the helper has ended, so no process with the old role can
    // still send the batch.
    setRole("WYNDisabled");

    // Nearby at start, then away and back: neither the start-up scan nor the link flushes.
    ASSERT_TRUE(phone_->setLinkUp(true));
    append({});
    ASSERT_TRUE(logged("Current WYN Configuration: kWynDisabled"));
    // The first of the two refusals comes from the scan at start, the second from the link's
    // return. Counting them tells the two paths apart, as both write the same line.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return countInLog("WYN service disabled, not flushing device") == 1u; }));
    // The first run may have logged the phone's absence too, so the next disappearance is measured
    // against this count.
    const std::size_t disappeared = countInLog("disappeared, set status to");
    ASSERT_TRUE(phone_->setLinkUp(false));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return countInLog("disappeared, set status to") == disappeared + 1; }));
    ASSERT_TRUE(phone_->setLinkUp(true));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return countInLog("WYN service disabled, not flushing device") == 2u; }));
    // The search minds case, so "Flushing" does not match the refusal "not flushing device". The
    // count covers both runs, and in the first the link was down.
    EXPECT_EQ(countInLog("Flushing"), 0u);
    EXPECT_EQ(countInLog("Sent message to"), 0u);
    EXPECT_EQ(*ch::RecordFile::size(log), queued);
    EXPECT_FALSE(phone_->awaitMessage({}, 500ms));
}

TEST_F(CallLogFerryEndToEndTest, HostileBatchesAreDroppedWithTheirLine) {
    connectPhone();
    // A device of the account that is not the default-paired one: listed, never a peer.
    const std::string other = "4D1F0C2A-0000-4000-8000-000000000001";
    ASSERT_TRUE(phone_->setProperties({{"OtherDevices", common::Value(common::Array{other})}}));
    ASSERT_TRUE(ch::testing::insertCalls({makeCall("S", 100, "5550100")}));
    // A correct batch that would delete S. If one of the cases below were merged by mistake, S
    // would be gone from the database at the end.
    const common::Dictionary good = batchMessage({transaction(ch::CHTransactionType::Delete, makeCall("S", 100, "5550100"))}, 2);
    // A case is a message, the device it claims to come from and the log line that must explain
    // the drop. Two use the correct batch with a wrong sender, and three use the real phone with a
    // broken message.
    struct Case {
        common::Dictionary message;
        std::optional<std::string> asDevice;
        const char* line;
    } cases[] = {
        {good, other, "not a default-paired peer device"},
        {{{"ProtobufTransactions", good.find("ProtobufTransactions")->second}}, std::nullopt, "Unknown message type, dropping!"},
        {{{"ProtobufTransactions", common::Value("not data")}, {"Configuration", common::Value(2)}}, std::nullopt,
         "Expected to find NSData ProtobufTransactions key, dropping!"},
        {{{"ProtobufTransactions", common::Value(common::Bytes{0x0a, 0x20, 0x0a})}, {"Configuration", common::Value(2)}}, std::nullopt,
         "Could not parse incoming TransactionsPb, dropping!"},
        {good, "../x", "not a default-paired peer device"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(phone_->sendMessage(c.message, {}, platform::companion::kPriorityDefault, c.asDevice));
        ASSERT_TRUE(logged(c.line)) << c.line;
    }
    // The other device is seen and passed over, and the count of initial devices stays at 1, so
    // being listed by the link is not enough to become a peer.
    EXPECT_TRUE(logged("Skipping device (not default-paired) name(Other device) id(" + other + ")"));
    EXPECT_EQ(countInLog("Found 1 initial devices"), 1u);
    EXPECT_EQ(idsOf(*ch::testing::allCalls()), std::vector<std::string>{"S"});
    // ApplyLocalTransactions writes this word as its first step, so a count of 0 shows that no
    // batch got as far as the database.
    EXPECT_EQ(countInLog("Applying"), 0u);
}

// The device's identifier becomes part of a file name, so one with a path in it must not get a
// log. The helper is started with the normal phone first and meets the new identifier while it
// runs.
TEST_F(CallLogFerryEndToEndTest, APhoneWhoseIdentifierCannotNameAFileGetsNoPeer) {
    connectPhone();
    append({});  // starts the helper
    ASSERT_TRUE(logged("Found 1 initial devices"));
    ASSERT_TRUE(phone_->switchActivePairedDevice(std::nullopt, "../x"));
    ASSERT_TRUE(logged("Refusing peer device with identifier ../x: it cannot name a file"));
    append({transaction(ch::CHTransactionType::Insert, makeCall("A", 100, "5550100"))});
    // With its one phone refused, the helper has no peer left, and the append ends here instead of
    // in a log file.
    ASSERT_TRUE(logged("No connected devices, nothing to send to!"));
    // The path that the identifier would have led to, one directory above the logs.
    EXPECT_FALSE(std::filesystem::exists(device_.host(TransactionLog::defaultLogDirectory() + "/../x.log")));
    // The refusal has to hold for incoming traffic as well: a device that got no peer may not
    // deliver a batch.
    ASSERT_TRUE(phone_->sendMessage(batchMessage({transaction(ch::CHTransactionType::Insert, makeCall("B", 200, "5550101"))}, 2)));
    ASSERT_TRUE(logged("Dropping message from ../x: not a default-paired peer device"));
    EXPECT_TRUE(ch::testing::allCalls()->empty());
}

TEST_F(CallLogFerryEndToEndTest, TheBootstrapDatabaseImportsInTheClientRoleOnly) {
    connectPhone();
    // The phone's store: two calls, a trigger and a view that must not run.
    const std::filesystem::path phoneStore = device_.root() / "phone-store.sqlite";
    {
        // A store of the phone's own, built with the same database code. The block closes it
        // before the script below opens the same file.
        ch::DialmereDBClientHandle source("/phone-store.sqlite");
        ASSERT_TRUE(source.createCallRecord(makeCall("P1", 100, "5550100"), true));
        ASSERT_TRUE(source.createCallRecord(makeCall("P2", 200, "5550101"), true));
    }
    // Run, either would leave a call of its own: the trigger with each insert into the calls
    // (an import into a store of this schema would fire it), the view where calls are read.
    ASSERT_TRUE(runScript("/phone-store.sqlite",
                          "CREATE TRIGGER planted AFTER INSERT ON call BEGIN INSERT INTO call (unique_id, date) VALUES ('T', 1); END;"
                          "CREATE VIEW planted_view AS SELECT 'V' AS unique_id UNION ALL SELECT unique_id FROM call;"));
    append({});  // starts the helper
    ASSERT_TRUE(phone_->sendResource(phoneStore, common::Value()));
    ASSERT_TRUE(logged("Successfully migrated bootstrap data store"));
    // Just the two calls, so neither T from the trigger nor V from the view came along with the
    // import.
    EXPECT_EQ(idsOf(*ch::testing::allCalls()), (std::vector<std::string>{"P1", "P2"}));
    // The store takes none of the phone's code: a call made now fires nothing.
    {
        // An import could run clean and still leave a trigger behind in the local store. This
        // insert would fire it and add T to the list checked below.
        ch::DialmereDBClientHandle store(std::string(ch::kStorePath));
        ASSERT_TRUE(store.createCallRecord(makeCall("W", 300, "5550102"), true));
    }
    EXPECT_EQ(idsOf(*ch::testing::allCalls()), (std::vector<std::string>{"P1", "P2", "W"}));
}

// The counterpart of the import above: the same file sent to a helper in the server role is
// refused with a line, and the call database stays empty.
TEST_F(CallLogFerryEndToEndTest, AServerMovesNoReceivedBootstrapDatabase) {
    setRole("WYNServer");
    connectPhone();
    const std::filesystem::path phoneStore = device_.root() / "phone-store.sqlite";
    {
        ch::DialmereDBClientHandle source("/phone-store.sqlite");
        ASSERT_TRUE(source.createCallRecord(makeCall("P1", 100, "5550100"), true));
    }
    append({});
    ASSERT_TRUE(phone_->sendResource(phoneStore, common::Value()));
    ASSERT_TRUE(logged("when configured as kWynEnabledServer"));
    EXPECT_TRUE(ch::testing::allCalls()->empty());
}

TEST_F(CallLogFerryEndToEndTest, ProxyOperationsAnswerAsTheStoreAndTheInertCloudSay) {
    ASSERT_TRUE(ch::testing::setDataStoreType(5));
    auto calls = ch::archiveCallsForMigration({makeCall("M1", 100, "5550100"), makeCall("M2", 200, "5550101")});
    ASSERT_TRUE(calls);
    const std::filesystem::path file = device_.root() / "migrate.plist";
    // The outer array is the list of arguments and holds one, which is itself an array of
    // archives, here with a single archive of both calls.
    ASSERT_TRUE(common::fs::writeFileAtomically(file, *common::plist::writeBinary(common::Value(common::Array{common::Value(common::Array{common::Value(*calls)})}))));
    // One client makes five calls in a row, and its replies are read in the same order. The file
    // belongs to the migrate call named before it.
    auto& process = client({"sync:", "bootUp:", "clearSyncToken:", "migrateCallDB:withReply:", "@" + file.string(), "resetCallTimers:"});
    EXPECT_EQ(process.readLine(), "reply: \"Cannot sync without an active account!\"");
    EXPECT_EQ(process.readLine(), "reply: 2");
    EXPECT_EQ(process.readLine(), "reply: \"clearSyncToken not implemented\"");
    EXPECT_EQ(process.readLine(), "reply: true");
    EXPECT_EQ(process.readLine(), "reply: true");
    // The reply alone would not show that the migration stored something, so the calls are read
    // back.
    EXPECT_EQ(idsOf(*ch::testing::allCalls()), (std::vector<std::string>{"M1", "M2"}));

    // An archive of another class is refused by the interface before the helper sees it.
    auto foreign = common::archive::archiveValue(common::Value(common::Array{common::Value("text")}));
    const std::filesystem::path other = device_.root() / "foreign.plist";
    ASSERT_TRUE(common::fs::writeFileAtomically(other, *common::plist::writeBinary(common::Value(common::Array{
                                                           common::archive::withSpelledReferences(*foreign)}))));
    // The refused append has no reply, so the answer to clearSyncToken: marks the point at which
    // it has been dealt with.
    auto& refused = client({"appendTransactions:", "@" + other.string(), "clearSyncToken:"});
    ASSERT_TRUE(refused.expect("reply:"));
    // The helper logs "Appending" when it takes a batch; with none in the log, the foreign archive
    // did not reach it.
    EXPECT_EQ(countInLog("Appending"), 0u);
}

// Checks two metrics and the pruning of invisible calls: at start, after a change made by another
// process, and when the fetch fails.
TEST_F(CallLogFerryEndToEndTest, MetricsAnswerAndThePrunerKeepsOnlyVisibleCalls) {
    std::vector<ch::CHRecentCall> visible;
    // 150 is chosen above the fetch limit of 100, so the reported size cannot be a count that was
    // cut off at that limit.
    for (int i = 0; i < 150; ++i) visible.push_back(makeCall("V" + std::to_string(i), i, "555" + std::to_string(i)));
    ASSERT_TRUE(ch::testing::insertCalls(visible));
    // The second argument makes these two calls invisible, and they are what the helper must prune
    // when it starts.
    ASSERT_TRUE(ch::testing::insertCalls({makeCall("H1", 1, "1"), makeCall("H2", 2, "2")}, false));
    append({});
    ASSERT_TRUE(logged("Successfully pruned 2 calls from database result: YES"));
    ASSERT_TRUE(logged("Call History sync helper is ready"));  // its metrics are registered

    ASSERT_TRUE(ch::testing::queryMetric(0x2A000B));
    ASSERT_TRUE(platform::testkit::waitUntil([] { return platform::telemetry::wirelessMetrics(0x2A000B)->size() == 1u; }));
    auto info = common::plist::readBinary(platform::telemetry::wirelessMetrics(0x2A000B)->front().payload);
    EXPECT_EQ(info->int64At("size"), 150);
    EXPECT_EQ(info->int64At("fetchLimit"), 100);
    ASSERT_TRUE(ch::testing::queryMetric(0x2A000A));
    ASSERT_TRUE(platform::testkit::waitUntil([] { return platform::telemetry::wirelessMetrics(0x2A000A)->size() == 1u; }));
    // No transaction is pending, as the append that started the helper was empty.
    EXPECT_EQ(common::plist::readBinary(platform::telemetry::wirelessMetrics(0x2A000A)->front().payload)->int64At("records"), 0);

    // Another process makes an invisible call: the helper hears it and prunes it.
    ASSERT_TRUE(ch::testing::insertCalls({makeCall("H3", 3, "3")}, false));
    {
        ch::DialmereDBClientHandle other(std::string(ch::kStorePath));
        ASSERT_TRUE(other.createCallRecord(makeCall("N", 4, "4"), true));
    }
    ASSERT_TRUE(logged("Successfully pruned 1 calls from database result: YES"));
    // 150 visible calls and N make 151; with H3 still there it would be 152.
    EXPECT_EQ(ch::testing::allCalls()->size(), 151u);

    // A fetch that fails prunes nothing.
    ASSERT_TRUE(ch::testing::insertCalls({makeCall("H4", 5, "5")}, false));
    // Set before the insert that wakes the helper, so that the failure meets the pruner's own
    // fetch.
    ASSERT_TRUE(ch::testing::failNext("fetch"));
    {
        ch::DialmereDBClientHandle other(std::string(ch::kStorePath));
        ASSERT_TRUE(other.createCallRecord(makeCall("N2", 6, "6"), true));
    }
    ASSERT_TRUE(logged("pruning nothing"));
    // 151 with N2 and the unpruned H4 make 153. A failed fetch must not be read as an empty
    // result, because then calls could be deleted on the strength of an error.
    EXPECT_EQ(ch::testing::allCalls()->size(), 153u);
}

TEST_F(CallLogFerryEndToEndTest, TheOldSingleArchiveLogIsMigratedOnceAndATooLargeOneIsDeleted) {
    const std::string old = TransactionLog::defaultLogDirectory() + "/tx.log";
    ch::CHTransactions three;
    for (const char* id : {"A", "B", "C"}) three.push_back(transaction(ch::CHTransactionType::Insert, makeCall(id, 100, "5550100")));
    ASSERT_TRUE(common::fs::makeDirectories(device_.host(TransactionLog::defaultLogDirectory())));
    // The old format is one archive of the whole list in a single file, unlike the logs that are
    // now written record by record.
    ASSERT_TRUE(common::fs::writeFileAtomically(device_.host(old), *common::plist::writeBinary(*ch::archiveTransactions(three))));
    giveToMobile(old);
    append({});
    ASSERT_TRUE(logged("Migrating 3 transactions"));
    ASSERT_TRUE(logged("Cleared local transaction log"));
    // The old file must be gone after the migration, or the next start would take in the same
    // transactions again.
    EXPECT_FALSE(std::filesystem::exists(device_.host(old)));
    ASSERT_TRUE(logged("Call History sync helper is ready"));
    ASSERT_TRUE(ch::testing::queryMetric(0x2A000A));
    ASSERT_TRUE(platform::testkit::waitUntil([] { return platform::telemetry::wirelessMetrics(0x2A000A)->size() == 1u; }));
    EXPECT_EQ(common::plist::readBinary(platform::telemetry::wirelessMetrics(0x2A000A)->front().payload)->int64At("records"), 3);

    const pid_t pid = device_.listedPid(std::string(kJob));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_.listedPid(std::string(kJob)) != pid; }));
    // 1048577 is one byte over the limit of 1048576, so the test meets the boundary itself. The
    // content is no archive either, but the size is checked first and decides.
    ASSERT_TRUE(common::fs::writeFileAtomically(device_.host(old), std::string(1048577, 'x')));
    giveToMobile(old);
    append({});
    ASSERT_TRUE(logged("Old transaction log is 1048577 bytes, above maximum limit of 1048576"));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return !std::filesystem::exists(device_.host(old)); }));
    // The one line is from the first run. The large file was deleted without an attempt to read
    // its transactions.
    EXPECT_EQ(countInLog("Migrating"), 1u);
}

TEST_F(CallLogFerryEndToEndTest, PendingTransactionsFireAnAutomaticSyncWithinTheDailyBudget) {
    connectPhone();
    ASSERT_TRUE(phone_->setLinkUp(false));
    ch::CHTransactions four;
    for (const char* id : {"A", "B", "C", "D"}) four.push_back(transaction(ch::CHTransactionType::Insert, makeCall(id, 100, std::string("555") + id)));
    // Four transactions at once reach the threshold of AutoSync, so the sync fires without the
    // hour of waiting.
    append(four);
    ASSERT_TRUE(logged("Firing sync notification"));
    // The sync itself fails for want of an account, yet it ran, which is all that this test needs.
    ASSERT_TRUE(logged("Auto sync result (kSyncResultNoActiveAccount) message (Cannot sync without an active account!)"));

    // Eight syncs today on the device's clock, the oldest three hours ago: the next fire waits a
    // window, and again.
    const double now = platform::testkit::deviceNow().seconds;
    common::Array history;
    // Newest first, as canWeSync takes the last entry for the oldest. That one is 60 + 7 * 1500 =
    // 10560 seconds old, well short of 86400, so a ninth sync is refused.
    for (int i = 0; i < 8; ++i) history.push_back(common::Value(common::Date{now - 60 - i * 1500.0}));
    setPreference("SyncHistory", common::Value(std::move(history)));
    append({transaction(ch::CHTransactionType::Insert, makeCall("E", 200, "555E"))});
    ASSERT_TRUE(logged("Oldest sync was less than 24 hours ago, we must still wait"));
    // One second more than the window of 3600, so the timer started by the first refusal runs out
    // and asks again.
    ASSERT_TRUE(device_.simulator().advanceClocks(3601));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return countInLog("Oldest sync was less than 24 hours ago, we must still wait") == 2u; }));
    // Still the one from the first four transactions: both later attempts ended in a wait.
    EXPECT_EQ(countInLog("Firing sync notification"), 1u);
}

// Before the first unlock the helper may not migrate the old log and keeps new batches in a spool
// beside the device's log. The unlock must then set off the migration and leave the spooled batch
// ready to be sent.
TEST_F(CallLogFerryEndToEndTest, LogsWaitForTheFirstUnlockAndThenMigrateTheOldLog) {
    bootLockedSinceBoot();
    const std::string old = TransactionLog::defaultLogDirectory() + "/tx.log";
    ch::CHTransactions three;
    for (const char* id : {"A", "B", "C"}) three.push_back(transaction(ch::CHTransactionType::Insert, makeCall(id, 100, "5550100")));
    ASSERT_TRUE(common::fs::makeDirectories(device_.host(TransactionLog::defaultLogDirectory())));
    // Put in place before the helper starts, so that a migration at start would have found it and
    // the check for none below means something.
    ASSERT_TRUE(common::fs::writeFileAtomically(device_.host(old), *common::plist::writeBinary(*ch::archiveTransactions(three))));
    giveToMobile(old);
    connectPhone();
    ASSERT_TRUE(phone_->setLinkUp(false));
    append({transaction(ch::CHTransactionType::Insert, makeCall("D", 100, "5550101"))});
    ASSERT_TRUE(logged("Call History sync helper is ready"));
    // The spool is a file next to the real log with ".early" added to its name. It is written by
    // the helper, so its size is polled.
    EXPECT_TRUE(platform::testkit::waitUntil([&] {
        auto spooled = ch::RecordFile::size(TransactionLog::defaultLogDirectory() + "/" + phoneDeviceId() + ".log.early");
        return spooled && *spooled > 0u;
    }));
    // Both checks come before the unlock: the old file is still there and has not been read.
    EXPECT_EQ(countInLog("Migrating"), 0u);
    EXPECT_TRUE(std::filesystem::exists(device_.host(old)));

    ASSERT_TRUE(device_.simulator().unlock(std::string("1234")));
    ASSERT_TRUE(logged("Got device unlocked notification"));
    ASSERT_TRUE(logged("Migrating 3 transactions"));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return !std::filesystem::exists(device_.host(old)); }));
    // The sync service's log, made first, took the old one.
    ASSERT_TRUE(ch::testing::queryMetric(0x2A000A));
    ASSERT_TRUE(platform::testkit::waitUntil([] { return platform::telemetry::wirelessMetrics(0x2A000A)->size() == 1u; }));
    // Three are those of the old log. D went to the device's log and is not counted here.
    EXPECT_EQ(common::plist::readBinary(platform::telemetry::wirelessMetrics(0x2A000A)->front().payload)->int64At("records"), 3);

    // The batch the device's log kept in its spool before the unlock goes out now.
    ASSERT_TRUE(phone_->setLinkUp(true));
    auto [message, received] = phoneReceivesBatch();
    // D arrives alone, so the migrated A, B and C were not sent to the phone as well.
    EXPECT_EQ(idsOfBatch(received), std::vector<std::string>{"D"});
}

// Sets the two sides apart while the device is locked: a cloud sync is refused, but a phone that
// is nearby still gets its batch.
TEST_F(CallLogFerryEndToEndTest, BeforeTheFirstUnlockSyncIsRefusedAndTheNearbyPhoneStillGetsEveryBatch) {
    bootLockedSinceBoot();
    connectPhone();
    auto& early = client({"sync:"});
    EXPECT_EQ(early.readLine(), "reply: \"Device has not been unlocked since boot, cannot sync!\"");
    // The device's log keeps the batch in its spool until the unlock; it is sent from there.
    append({transaction(ch::CHTransactionType::Insert, makeCall("E", 100, "5550100"))});
    auto [message, received] = phoneReceivesBatch();
    EXPECT_EQ(idsOfBatch(received), std::vector<std::string>{"E"});
    // The report is awaited before the unlock, so the batch is finished by then and a later copy
    // of it would be a real duplicate.
    ASSERT_TRUE(logged("Successfully sent 1 transactions"));

    ASSERT_TRUE(device_.simulator().unlock(std::string("1234")));
    ASSERT_TRUE(logged("Got device unlocked notification"));
    auto& late = client({"sync:"});
    // The answer has changed from the lock to the account, which shows that the check for the
    // first unlock is now passed.
    EXPECT_EQ(late.readLine(), "reply: \"Cannot sync without an active account!\"");
    // The unlock must not send the spooled batch a second time after its delivery was reported.
    EXPECT_FALSE(phone_->awaitMessage({}, 500ms));
}

// A batch taken before the first unlock is on disk at once: the helper killed before the phone
// came back, and before the unlock, loses none of it; the next helper sends it after the unlock.
TEST_F(CallLogFerryEndToEndTest, ABatchTakenBeforeTheFirstUnlockOutlivesAKilledHelper) {
    bootLockedSinceBoot();
    connectPhone();
    ASSERT_TRUE(phone_->setLinkUp(false));
    append({transaction(ch::CHTransactionType::Insert, makeCall("K", 100, "5550100"))});
    const std::string spool = TransactionLog::defaultLogDirectory() + "/" + phoneDeviceId() + ".log.early";
    // The kill must wait until the batch is in the file, since nothing else would tell whether the
    // helper had written it.
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        auto size = ch::RecordFile::size(spool);
        return size && *size > 0u;
    }));
    const pid_t pid = device_.listedPid(std::string(kJob));
    ASSERT_GT(pid, 0);
    // SIGKILL gives the process no chance to write anything on its way out, unlike the SIGTERM of
    // restartHelper, so what survives was on disk before.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_.listedPid(std::string(kJob)) != pid; }));

    // Unlocked while no helper is running, so the next one hears no unlock notification and has to
    // find the spool by itself at start.
    ASSERT_TRUE(device_.simulator().unlock(std::string("1234")));
    append({});  // a client starts the helper again, now after the unlock
    ASSERT_TRUE(phone_->setLinkUp(true));
    auto [message, received] = phoneReceivesBatch();
    EXPECT_EQ(idsOfBatch(received), std::vector<std::string>{"K"});
}

}  // namespace
}  // namespace calllogferry
