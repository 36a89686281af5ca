// Two services of one channel, the wrist's and the phone's, over the link's broker on its real
// sockets in this process: sessions both ways, refusals, resets, the window of unacknowledged
// batches, failures, collisions, time-outs and out-of-band data.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "common/testing/TempDeviceRoot.h"
#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/companionsync/CompanionSyncProtocol.h"
#include "platform/companionsync/SyncService.h"
#include "platform/dispatch/DeviceClockAdvance.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/peers/phone/InProcessLink.h"
#include "tests/peers/phone/PhonePeer.h"

namespace platform::companionsync {
namespace {

// The clocks' advance only grows within the process: each test moves them on from where they are.
void advanceClocks(std::chrono::seconds by) {
    const DeviceClockAdvance now = deviceClockAdvance();
    // Both clocks move by the same amount, so a timer sees the time pass whichever of the two it
    // counts on.
    setDeviceClockAdvance({.continuous = now.continuous + by, .uptime = now.uptime + by});
}

constexpr const char* kChannel = "com.tamsor.private.ferrit.synctest";
// An upper bound in real time. A wait returns as soon as its condition holds, so the length costs
// time only when a test is about to fail.
constexpr auto kWait = std::chrono::seconds(20);

// A change of a test store: an identifier and its text.
class TextChange final : public SyncChange {
public:
    TextChange(std::string id, ChangeType type) : id_(std::move(id)), type_(type) {}
    std::string objectIdentifier() const override { return id_; }
    ChangeType changeType() const override { return type_; }

private:
    std::string id_;
    ChangeType type_;
};

class TextSerializer final : public SyncSerializer {
public:
    // Counts each call that asks for bytes, in either protocol form. It goes up before a deletion
    // is turned away, so deletions count too. Atomic because the test reads it while a service is
    // writing.
    std::atomic<int> written{0};
    // Each writing carries "@<n>", as a send time would: the same change never writes the same bytes.
    bool stampWrites = false;
    std::optional<common::Bytes> dataFromChange(const SyncChange& change) override {
        const int n = ++written;
        // Deletions are left to the framework.
        if (dynamic_cast<const DeletedObject*>(&change)) return std::nullopt;
        // With stamping on, "b" written as the third change becomes "b@3"; changeFromData cuts at
        // the "@", so the identifier survives the trip.
        std::string id = change.objectIdentifier() + (stampWrites ? "@" + std::to_string(n) : "");
        return common::Bytes(id.begin(), id.end());
    }
    std::shared_ptr<SyncChange> changeFromData(const common::Bytes& data, ChangeType type) override {
        // Without an "@" the search ends at the end of the data, so an unstamped identifier is
        // kept whole.
        std::string id(data.begin(), std::find(data.begin(), data.end(), '@'));
        // Null is the serializer's way to say that the bytes do not decode. The receiving side's
        // applyChanges then finds an UndecodedChange in the batch and fails it.
        if (id == "undecodable") return nullptr;
        return std::make_shared<TextChange>(std::move(id), type);
    }
    // Peers of the first version write "old:<id>".
    std::optional<common::Bytes> dataFromChangeForProtocolVersion(const SyncChange& change, std::int64_t version) override {
        ++written;
        std::string text = "old" + std::to_string(version) + ":" + change.objectIdentifier();
        return common::Bytes(text.begin(), text.end());
    }
    std::shared_ptr<SyncChange> changeFromDataOfProtocolVersion(const common::Bytes& data, std::int64_t version, ChangeType type) override {
        const std::string text(data.begin(), data.end()), prefix = "old" + std::to_string(version) + ":";
        // Bytes in the current form lack the prefix and give null, so a mix-up of the two forms
        // ends in a failed batch and not in a wrong identifier. For version 1, "old1:a" gives "a".
        if (text.rfind(prefix, 0) != 0) return nullptr;
        return std::make_shared<TextChange>(text.substr(prefix.size()), type);
    }
};

// One side's store and delegate: what it sends, what it applied, what it heard. Its fields are
// read by the test under the lock; the callbacks run on the side's queue.
class Side final : public SyncServiceDelegate, public SyncSessionDelegate, public std::enable_shared_from_this<Side> {
public:
    // Set by the test before a session.
    std::vector<std::string> toSend;
    bool refuseSessions = false;
    bool failApplyAt = false;  // the batch holding "bad" fails
    // The batch is still recorded in `applied`, but its completion is kept in heldApplies, so the
    // sender goes without its acknowledgement until releaseApplies.
    bool holdApplies = false;
    std::size_t window = 4;
    bool greedy = false;  // hands every pending change in one call
    double fullSessionTimeout = 3600;
    common::Dictionary metadataToSet;
    common::Dictionary sessionOptions;
    bool acceptData = true;
    bool canRestart = true;
    bool canRollback = true;
    std::string restartAt;         // the session starts again once, when this change is enqueued or applied
    bool undoOnRollback = false;   // a rollback forgets what the session applied
    std::string failAt;            // the session fails with `failWith` when this change is applied
    std::optional<common::Error> failWith;
    // A non-empty value also makes startSession announce that this side may decline changes, which
    // alters how the sender counts a change as handed over.
    std::string declineOnce;       // receiving: this change is declined the first time it comes

    // Heard.
    std::vector<std::string> log;
    std::vector<std::string> applied;
    std::vector<std::string> refusedEnqueues;  // sending: the changes enqueue refused, in order
    // One entry for each enqueueChanges call, not for each change: a greedy call that hands three
    // changes adds one.
    std::vector<std::optional<std::int64_t>> errorsAtEnqueue;  // sending: the session's error code at each enqueue call
    // Holds at most one entry in the life of a Side, since sawFirstEnqueue_ is not cleared when
    // another session starts.
    std::vector<common::Dictionary> metadataAtFirstEnqueue;
    std::vector<std::optional<std::int64_t>> endings;  // error codes, none for success
    std::vector<SyncSessionDelegate::ApplyCompletion> heldApplies;
    std::vector<common::Bytes> data;
    std::vector<std::pair<std::optional<common::Uuid>, std::optional<common::Uuid>>> pairingSwitches;
    std::vector<std::string> pairingEvents;  // "switch", "paired"
    // Copied from the session when it ends; both read 0 while the first session is still running.
    std::uint64_t sentCount = 0, sentBytes = 0;
    std::shared_ptr<TextSerializer> serializer = std::make_shared<TextSerializer>();

    // The predicate runs with the mutex held, so it may read the fields directly but must not call
    // logOf or locked, which would take the same mutex again. Returns false when kWait passes
    // first.
    template <class Predicate>
    bool waitUntil(Predicate p) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kWait, p);
    }
    // The callbacks change the recorded fields through here, so that a test blocked in waitUntil
    // is woken to check its condition again. The function passed in must not take the mutex
    // itself.
    template <class F>
    void locked(F f) {
        std::lock_guard lock(mutex);
        f();
        changed.notify_all();
    }

    void didSwitchFromPairingID(SyncService&, const std::optional<common::Uuid>& from, const std::optional<common::Uuid>& to) override {
        locked([&] {
            pairingSwitches.emplace_back(from, to);
            pairingEvents.push_back("switch");
        });
    }
    void serviceDidPairDevice(SyncService&) override {
        locked([&] { pairingEvents.push_back("paired"); });
    }
    // Called on both sides: for the session a side is about to send and for the one it is asked to
    // receive. The attempt is logged before the refusal is decided, so a refused session still
    // shows in the log. The settings must be on the session before this returns true.
    bool startSession(SyncService&, SyncSession& session, std::optional<common::Error>& error) override {
        bool refuse = false;
        locked([&] {
            log.push_back(std::string(session.isSending() ? "send" : "receive") + (session.isResetSync() ? " reset" : " delta"));
            refuse = refuseSessions;
        });
        if (refuse) {
            // The code 77 is what the refusal test expects to find as the ending of the sender's
            // session on the other side.
            error = common::Error("TestDomain", 77, "not now");
            return false;
        }
        // Needs the Side to be owned by a shared_ptr; otherwise weak_from_this gives an empty
        // pointer and the session would have no delegate.
        session.delegate = weak_from_this();
        session.serializer = serializer;
        session.maxConcurrentMessages = window;
        session.options = sessionOptions;
        session.fullSessionTimeout = fullSessionTimeout;
        session.canRestart = canRestart;
        session.canRollback = canRollback;
        session.declinesChanges = !declineOnce.empty();
        // Cleared for each session, so a Side that runs several may restart once and decline once
        // in each of them.
        restarted_ = false;
        declined_ = false;
        // Adds to the metadata already there instead of replacing it. On the receiver that is what
        // the sender sent, so the reply carries both sides' keys; a plain assignment would lose
        // the sender's key when the reply replaces the sender's metadata.
        common::Dictionary meta = session.sessionMetadata();
        for (const auto& [k, v] : metadataToSet) meta[k] = v;
        session.setSessionMetadata(meta);
        // A copy, so that restartSession can fill the list from toSend again.
        pending_ = toSend;
        return true;
    }
    void sessionEnded(SyncService&, SyncSession& session, const std::optional<common::Error>& error) override {
        locked([&] {
            endings.push_back(error ? std::optional<std::int64_t>(error->code()) : std::nullopt);
            sentCount = session.sentChangeCount();
            sentBytes = session.sentChangeBytes();
        });
    }
    void incomingData(SyncService&, const common::Bytes& bytes, common::OnceCallback<void(bool, std::optional<common::Error>)> completion) override {
        bool accept = false;
        locked([&] {
            data.push_back(bytes);
            accept = acceptData;
        });
        // Called after the lock is released, so that whatever it sets off may come back into this
        // side without a deadlock.
        std::move(completion)(accept, std::nullopt);
    }

    // Offers the first pending change and takes it off the list only once enqueue accepted it.
    // MoreChanges asks to be called again; Finished comes from the call that finds the list empty.
    // With one change "a" and no greed that makes two calls: the first hands "a", the second
    // finishes.
    EnqueueResult enqueueChanges(SyncSession& session, const Enqueue& enqueue, std::optional<common::Error>&) override {
        if (!sawFirstEnqueue_) {
            sawFirstEnqueue_ = true;
            locked([&] { metadataAtFirstEnqueue.push_back(session.sessionMetadata()); });
        }
        // Recorded before anything is offered, so that a test can tell whether the session had
        // already failed when it asked for more.
        locked([&] { errorsAtEnqueue.push_back(session.error() ? std::optional<std::int64_t>(session.error()->code()) : std::nullopt); });
        while (!pending_.empty()) {
            // "-<id>" sends the deletion of <id>.
            const std::string& next = pending_.front();
            // "-b" becomes the deletion of "b"; any other text is sent as a modification.
            const bool accepted = next.starts_with("-") ? enqueue(DeletedObject(next.substr(1))) : enqueue(TextChange(next, ChangeType::Modify));
            // The refused change stays at the front, so the next call offers the same one and the
            // order is kept.
            if (!accepted) {
                locked([&] { refusedEnqueues.push_back(next); });
                return EnqueueResult::MoreChanges;
            }
            // restartSession must not run from inside this call: it refills the list, and the
            // erase below would then take the first change of the new round.
            restartOnce(session, pending_.front());
            pending_.erase(pending_.begin());
            if (!greedy) return EnqueueResult::MoreChanges;
        }
        return EnqueueResult::Finished;
    }
    // Restarts and failures are asked for first, then the batch is recorded, then it is answered.
    // The batch is walked in order and stops at the first bad change, so what came before it in
    // the same batch stays in `applied` although the batch as a whole is reported as failed.
    void applyChanges(SyncSession& session, std::vector<std::shared_ptr<SyncChange>> changes, ApplyCompletion completion) override {
        bool ok = true;
        bool hold = false;
        // This loop and the next run without the lock, because restart and fail act on the
        // session, which may call back into this side, and the mutex cannot be taken twice by one
        // thread.
        for (const auto& c : changes) restartOnce(session, c->objectIdentifier());
        for (const auto& c : changes)
            if (failWith && !failAt.empty() && c->objectIdentifier() == failAt) session.fail(*failWith);
        locked([&] {
            for (const auto& c : changes) {
                bool undecoded = dynamic_cast<UndecodedChange*>(c.get()) != nullptr;
                if ((failApplyAt && c->objectIdentifier() == "bad") || undecoded) {
                    log.push_back(undecoded ? "undecoded" : "apply failed");
                    ok = false;
                    break;
                }
                // Both the type and the change type must say deletion for the "-" to be put back,
                // so `applied` can be compared directly with the sender's toSend.
                const bool deletion = dynamic_cast<DeletedObject*>(c.get()) && c->changeType() == ChangeType::Delete;
                applied.push_back((deletion ? "-" : "") + c->objectIdentifier());
            }
            hold = holdApplies;
        });
        // The completion leaves the lock either way: held back here for releaseApplies, or called
        // below once the lock is gone.
        if (hold) return locked([&] { heldApplies.push_back(std::move(completion)); });
        std::move(completion)(ok, std::nullopt);
    }
    bool acceptChange(SyncSession&, const SyncChange& change) override {
        bool accept = true;
        locked([&] {
            // This return leaves only the lambda, with `accept` still true. A change is turned
            // down when it is the named one and the session has not declined yet.
            if (declined_ || change.objectIdentifier() != declineOnce) return;
            declined_ = true;
            accept = false;
            log.push_back("declined " + declineOnce);
        });
        return accept;
    }
    bool resetDataStore(SyncSession&, std::optional<common::Error>&) override {
        locked([&] {
            log.push_back("reset store");
            // What earlier sessions applied goes away here, so after a reset `applied` holds just
            // what arrived since.
            applied.clear();
        });
        return true;
    }
    void restartSession(SyncSession& session) override {
        locked([&] { log.push_back("restart " + std::to_string(session.restartCount())); });
        // The sender's half of a restart: the list is rewound to the first change, including those
        // the receiver had already taken.
        pending_ = toSend;
    }
    void rollbackSession(SyncSession&) override {
        locked([&] {
            log.push_back("rollback");
            // Off by default, so a rollback then shows in the log alone. The restart test turns it
            // on to prove that the undo happens before the second round is applied.
            if (undoOnRollback) applied.clear();
        });
    }
    // Answers every held batch with success and lets later batches answer at once. The completions
    // are moved out under the lock and called after it, since an answer may bring the next batch
    // into applyChanges.
    void releaseApplies() {
        std::vector<ApplyCompletion> held;
        locked([&] {
            held = std::move(heldApplies);
            // A moved-from vector has no promised content, so it is emptied explicitly.
            heldApplies.clear();
            holdApplies = false;
        });
        for (auto& c : held) std::move(c)(true, std::nullopt);
    }

    // Public because the tests lock it themselves when they read several fields after a wait.
    std::mutex mutex;
    std::condition_variable changed;

private:
    void restartOnce(SyncSession& session, const std::string& id) {
        // The flag is set before restart is called. The same change comes by again in the next
        // round, and without the flag it would start the session over without end.
        if (restarted_ || restartAt.empty() || id != restartAt) return;
        restarted_ = true;
        session.restart();
    }

    // This and the flags below are used without the lock: they belong to the delegate callbacks,
    // which run one at a time on the side's serial queue.
    std::vector<std::string> pending_;
    bool sawFirstEnqueue_ = false;
    bool restarted_ = false;
    bool declined_ = false;
};

// Gives each test its own device root, an in-process link and a separate connection for
// controlling it. The services are not made here but by start or by the test, so that a test can
// fill in its Sides first.
class CompanionSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto link = peers::phone::InProcessLink::start();
        ASSERT_TRUE(link) << link.error().description();
        link_ = std::move(*link);
        phoneRoot_ = link_->phoneRoot();
        // The controls have a channel name of their own, so their connection is apart from the
        // channel that the two services under test share.
        auto controls = link_->connectPhone("com.tamsor.private.ferrit.synctest.controls");
        ASSERT_TRUE(controls) << controls.error().description();
        controls_ = std::move(*controls);
    }
    void TearDown() override {
        // The services go before the controls and the link they talk over, so neither is left
        // sending into a link that is gone.
        wristService_.reset();
        phoneService_.reset();
        controls_.reset();
        link_.reset();
    }
    // The wrist as master store and the phone as not, both resumed.
    void start(bool wristIsMaster = true) {
        // The second argument is the priority and the third says whether this side is the master.
        // The delegate is set before resume, so the first message already finds someone to report
        // to.
        wristService_ = SyncService::initWithService(kChannel, 0, wristIsMaster, {});
        ASSERT_TRUE(wristService_);
        wristService_->setDelegate(wrist_, wristQueue_);
        ASSERT_TRUE(wristService_->resume());
        // The phone gets the opposite of the wrist's role, so there is one master in each test
        // that uses this helper. start(false) makes it the phone.
        phoneService_ = SyncService::onPhoneSide(phoneRoot_, kChannel, 0, !wristIsMaster, {});
        ASSERT_TRUE(phoneService_);
        phoneService_->setDelegate(phone_, phoneQueue_);
        ASSERT_TRUE(phoneService_->resume());
    }
    // Returns a copy taken under the lock, which can be compared while the side's queue goes on.
    // Not for use inside a waitUntil predicate, where the lock is already held.
    static std::vector<std::string> logOf(Side& side) {
        std::lock_guard lock(side.mutex);
        return side.log;
    }

    // Declared first, so it is set up before the other members and removed after them.
    common::testing::TempDeviceRoot root_;
    std::filesystem::path phoneRoot_;
    std::unique_ptr<peers::phone::InProcessLink> link_;
    std::unique_ptr<peers::phone::PhonePeer> controls_;
    // Each side has a serial queue of its own: one side's callbacks keep their order while the two
    // sides run independently. An empty sync on a queue waits until the work queued before it is
    // done.
    Queue wristQueue_ = Queue::serial("test.wrist");
    Queue phoneQueue_ = Queue::serial("test.phone");
    // Tests that go through a table of cases replace these two before calling start, as the
    // services take whichever Side is current as their delegate.
    std::shared_ptr<Side> wrist_ = std::make_shared<Side>();
    std::shared_ptr<Side> phone_ = std::make_shared<Side>();
    std::unique_ptr<SyncService> wristService_;
    std::unique_ptr<SyncService> phoneService_;
};

TEST_F(CompanionSyncTest, ADeltaSessionCarriesTheChangesInOrderWithBothSidesMetadata) {
    wrist_->toSend = {"a", "b", "c", "d", "e", "f"};
    // Two unacknowledged batches for six changes, so the session has to wait for acknowledgements
    // on its way and still keep the order.
    wrist_->window = 2;
    wrist_->metadataToSet = {{"senderSyncVersion", 1}};
    phone_->metadataToSet = {{"receiverSyncVersion", 1}};
    start();
    wristService_->setHasChangesAvailable();
    // The two sides finish at different moments, so each is waited for separately before its
    // fields are read.
    ASSERT_TRUE(wrist_->waitUntil([&] { return wrist_->endings.size() == 1; }));
    ASSERT_TRUE(phone_->waitUntil([&] { return phone_->endings.size() == 1; }));
    EXPECT_EQ(wrist_->endings[0], std::nullopt);
    EXPECT_EQ(phone_->endings[0], std::nullopt);
    EXPECT_EQ(phone_->applied, (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    EXPECT_EQ(logOf(*wrist_), std::vector<std::string>{"send delta"});
    EXPECT_EQ(logOf(*phone_), std::vector<std::string>{"receive delta"});
    // The reply's metadata replaced the sender's before the first change.
    ASSERT_EQ(wrist_->metadataAtFirstEnqueue.size(), 1u);
    EXPECT_EQ(wrist_->metadataAtFirstEnqueue[0], (common::Dictionary{{"senderSyncVersion", 1}, {"receiverSyncVersion", 1}}));
    EXPECT_EQ(wrist_->sentCount, 6u);
    // Six identifiers of one byte each, written without a stamp.
    EXPECT_EQ(wrist_->sentBytes, 6u);
    // One change per call never meets a full window: each was written once.
    EXPECT_EQ(wrist_->serializer->written.load(), 6);
}

TEST_F(CompanionSyncTest, ADeletionTheSerializerDoesNotWriteTravelsAsItsIdentifier) {
    wrist_->toSend = {"a", "-b", "c"};
    start();
    wristService_->setHasChangesAvailable();
    ASSERT_TRUE(phone_->waitUntil([&] { return phone_->endings.size() == 1; }));
    EXPECT_EQ(phone_->endings[0], std::nullopt);
    // The serializer returned no bytes for "-b", so the "-" here shows that the receiver was given
    // a DeletedObject made from the identifier alone.
    EXPECT_EQ(phone_->applied, (std::vector<std::string>{"a", "-b", "c"}));
}

TEST_F(CompanionSyncTest, AFullWindowRefusesAfterSerializingAndWaitsForAcknowledgements) {
    wrist_->toSend = {"a", "b", "c"};
    wrist_->window = 1;
    // A greedy sender offers "b" in the same call that handed "a", which is how it meets the full
    // window.
    wrist_->greedy = true;
    phone_->holdApplies = true;
    start();
    wristService_->setHasChangesAvailable();
    ASSERT_TRUE(phone_->waitUntil([&] { return phone_->heldApplies.size() == 1; }));
    // "b" was written and refused while "a" waits for its acknowledgement.
    ASSERT_TRUE(wrist_->waitUntil([&] { return wrist_->serializer->written.load() >= 2; }));
    // Lets whatever the wrist had queued run first, so a third write would be counted by the check
    // that follows.
    wristQueue_.sync([] {});
    EXPECT_EQ(wrist_->serializer->written.load(), 2);
    phone_->holdApplies = false;
    phone_->releaseApplies();
    ASSERT_TRUE(wrist_->waitUntil([&] { return wrist_->endings.size() == 1; }));
    EXPECT_EQ(wrist_->endings[0], std::nullopt);
    EXPECT_EQ(phone_->applied, (std::vector<std::string>{"a", "b", "c"}));
    // "b" and "c" were each refused once after being written, then handed again.
    EXPECT_EQ(wrist_->serializer->written.load(), 5);
}

TEST_F(CompanionSyncTest, AChangeTheReceiverDeclinesStaysFirstWithTheSenderUntilTakenAndTheSessionGoesOn) {
    wrist_->toSend = {"a", "b", "c"};
    // Also switches on declinesChanges in the phone's session, so the wrist must hear that a
    // change was accepted before it lets go of it.
    phone_->declineOnce = "b";
    start();
    wristService_->setHasChangesAvailable();
    ASSERT_TRUE(wrist_->waitUntil([&] { return wrist_->endings.size() == 1; }));
    ASSERT_TRUE(phone_->waitUntil([&] { return phone_->endings.size() == 1; }));
    EXPECT_EQ(wrist_->endings[0], std::nullopt);
    EXPECT_EQ(phone_->endings[0], std::nullopt);
    EXPECT_EQ(phone_->applied, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(logOf(*phone_), (std::vector<std::string>{"receive delta", "declined b"}));
    // Each change is refused until the receiver took it; the declined one twice, and nothing
    // after it was offered before it was taken.
    std::lock_guard lock(wrist_->mutex);
    // "a" is offered and refused while the receiver decides, then accepted when offered again. "b"
    // is refused on its first offer, declined by the phone, refused again while its second trip is
    // under way, and then accepted. "c" goes like "a".
    EXPECT_EQ(wrist_->refusedEnqueues, (std::vector<std::string>{"a", "b", "b", "c"}));
    // Three changes, but "b" went over the link twice: a, b, b, c.
    EXPECT_EQ(wrist_->sentCount, 4u);
}

TEST_F(CompanionSyncTest, ADeclinedChangeWrittenAnewWhenHandedAgainIsAppliedOnce) {
    wrist_->toSend = {"a", "b", "c"};
    // Each write of "b" now gives different bytes. A sender that recognised an accepted change by
    // its bytes would take the next offer for a new change and send it again, and "b" would appear
    // twice in `applied`.
    wrist_->serializer->stampWrites = true;
    phone_->declineOnce = "b";
    start();
    wristService_->setHasChangesAvailable();
    ASSERT_TRUE(wrist_->waitUntil([&] { return wrist_->endings.size() == 1; }));
    ASSERT_TRUE(phone_->waitUntil([&] { return phone_->endings.size() == 1; }));
    EXPECT_EQ(wrist_->endings[0], std::nullopt);
    std::lock_guard lock(phone_->mutex);
    EXPECT_EQ(phone_->applied, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(CompanionSyncTest, APeerAskedForASessionSendsOneOfThatKindMasterOrNot) {
    wrist_->toSend = {"a"};
    // The phone is the master here, so the wrist, which is asked to send, is not.
    start(false);
    phoneService_->askPeerForSession(SyncService::PeerSession::Reset);
    ASSERT_TRUE(phone_->waitUntil([&] { return phone_->endings.size() == 1; }));
    phoneService_->askPeerForSession(SyncService::PeerSession::Delta);
    // The second session is asked for after the first one ended, which fixes the order that the
    // logs below are compared with.
    ASSERT_TRUE(phone_->waitUntil([&] { return phone_->endings.size() == 2; }));
    EXPECT_EQ(phone_->endings, (std::vector<std::optional<std::int64_t>>{std::nullopt, std::nullopt}));
    EXPECT_EQ(logOf(*wrist_), (std::vector<std::string>{"send reset", "send delta"}));
    EXPECT_EQ(logOf(*phone_), (std::vector<std::string>{"receive reset", "reset store", "receive delta"}));
    std::lock_guard lock(phone_->mutex);
    // The reset emptied the store and applied "a"; the delta emptied nothing and added the second
    // "a".
    EXPECT_EQ(phone_->applied, (std::vector<std::string>{"a", "a"}));
}

TEST_F(CompanionSyncTest, ResumingAgainOnceAttachedHearsEachMessageOnce) {
    phone_->toSend = {"a", "b"};
    start(false);
    // start has already resumed the service once. If a further resume listened a second time, each
    // batch would be heard twice and `applied` would hold repeats.
    ASSERT_TRUE(wristService_->resume());
    ASSERT_TRUE(wristService_->resume());
    phoneService_->setHasChangesAvailable();
    ASSERT_TRUE(wrist_->waitUntil([&] { return wrist_->endings.size() == 1; }));
    ASSERT_TRUE(phone_->waitUntil([&] { return phone_->endings.size() == 1; }));
    EXPECT_EQ(wrist_->endings[0], std::nullopt);
    EXPECT_EQ(phone_->endings[0], std::nullopt);
    std::lock_guard lock(wrist_->mutex);
    EXPECT_EQ(wrist_->applied, (std::vector<std::string>{"a", "b"}));
}

TEST_F(CompanionSyncTest, RefusalsFailuresAndUndecodableChangesEndBothSides) {
    // `code` is the error the sending wrist must end with, and `applied` what the phone has kept
    // by then.
    struct Case {
        const char* what;
        std::vector<std::string> send;
        bool refuse;
        std::int64_t code;
        std::vector<std::string> applied;
    } cases[] = {
        {"the receiver declines", {"a"}, true, 77, {}},
        {"a batch fails to apply", {"a", "bad", "c"}, false, static_cast<std::int64_t>(SyncError::ApplyFailed), {"a"}},
        {"a change does not decode", {"a", "undecodable"}, false, static_cast<std::int64_t>(SyncError::ApplyFailed), {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New Sides for each case, so that endings and logs start empty. They have to be in place
        // before start hands them to the services.
        wrist_ = std::make_shared<Side>();
        phone_ = std::make_shared<Side>();
        wrist_->toSend = c.send;
        // With one batch under way at a time, "a" is applied and answered before the failing
        // change is sent, which makes `applied` predictable.
        wrist_->window = 1;
        phone_->refuseSessions = c.refuse;
        // Set in all three cases, but it acts only on a change named "bad".
        phone_->failApplyAt = true;
        start();
        wristService_->setHasChangesAvailable();
        ASSERT_TRUE(wrist_->waitUntil([&] { return wrist_->endings.size() == 1; }));
        EXPECT_EQ(wrist_->endings[0], c.code);
        EXPECT_EQ(phone_->applied, c.applied);
        // A refused session is not followed further on the phone, whose startSession returned
        // false; only the wrist's ending is checked then.
        if (!c.refuse) {
            ASSERT_TRUE(phone_->waitUntil([&] { return phone_->endings.size() == 1; }));
            EXPECT_TRUE(phone_->endings[0].has_value());
        }
        // Both services end before the next case opens a new pair on the same channel.
        wristService_.reset();
        phoneService_.reset();
    }
}

TEST_F(CompanionSyncTest, ARestartAskedByEitherSideSendsEveryChangeAgainAfterTheReceiverRolledBack) {
    struct Case {
        const char* what;
        bool byReceiver;
        bool reset;
    } cases[] = {
        {"the receiver restarts a delta", true, false},
        {"the sender restarts a delta", false, false},
        {"the receiver restarts a reset", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wrist_ = std::make_shared<Side>();
        phone_ = std::make_shared<Side>();
        wrist_->toSend = {"a", "b", "c", "d", "e"};
        wrist_->window = 2;
        (c.byReceiver ? phone_ : wrist_)->restartAt = "c";
        // Without the undo, changes from the first round would still stand in front of the second
        // round's five.
        phone_->undoOnRollback = true;
        start();
        // The phone is no master, so its need for a reset becomes a request and the wrist sends
        // the session, as in the delta cases.
        if (c.reset) phoneService_->setNeedsResetSync();
        else wristService_->setHasChangesAvailable();
        ASSERT_TRUE(wrist_->waitUntil([&] { return wrist_->endings.size() == 1; }));
        ASSERT_TRUE(phone_->waitUntil([&] { return phone_->endings.size() == 1; }));
        EXPECT_EQ(wrist_->endings[0], std::nullopt);
        EXPECT_EQ(phone_->endings[0], std::nullopt);
        // The sender rewound, the receiver undid the first round (and emptied a reset's store
        // again) before the second round arrived; nothing of the first round was applied after it.
        EXPECT_EQ(phone_->applied, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
        std::vector<std::string> expected = {c.reset ? "receive reset" : "receive delta", "rollback"};
        // The reset's store is emptied once for each round: at the start, and again after the
        // rollback.
        if (c.reset) expected = {"receive reset", "reset store", "rollback", "reset store"};
        EXPECT_EQ(logOf(*phone_), expected);
        // "restart 1" is the session's own restart count, so it also shows that the session
        // started over just once, whichever side asked.
        EXPECT_EQ(logOf(*wrist_), (std::vector<std::string>{c.reset ? "send reset" : "send delta", "restart 1"}));
        wristService_.reset();
        phoneService_.reset();
    }
}

TEST_F(CompanionSyncTest, ASessionEitherSideCannotRestartRunsOnAndOnlyARollbackCapableReceiverRollsBack) {
    struct Case {
        const char* what;
        // The first two values are announced by the two sides to each other, and both must be true
        // for a restart to happen; the third concerns the receiver alone.
        bool senderCanRestart, receiverCanRestart, receiverCanRollback;
        std::vector<std::string> send;
        std::vector<std::string> receiverLog;
        std::optional<std::int64_t> ending;
    } cases[] = {
        {"the receiver cannot restart", true, false, true, {"a", "b", "c"}, {"receive delta"}, std::nullopt},
        {"the sender cannot restart", false, true, true, {"a", "b", "c"}, {"receive delta"}, std::nullopt},
        {"a failed batch rolls back", true, true, true, {"a", "bad"}, {"receive delta", "apply failed", "rollback"},
         static_cast<std::int64_t>(SyncError::ApplyFailed)},
        {"a receiver without rollback keeps what it applied", true, true, false, {"a", "bad"}, {"receive delta", "apply failed"},
         static_cast<std::int64_t>(SyncError::ApplyFailed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wrist_ = std::make_shared<Side>();
        phone_ = std::make_shared<Side>();
        wrist_->toSend = c.send;
        wrist_->window = 1;
        wrist_->canRestart = c.senderCanRestart;
        phone_->canRestart = c.receiverCanRestart;
        phone_->canRollback = c.receiverCanRollback;
        // Matters in the first two cases, where "b" is sent and the restart has to come to
        // nothing. The last two do not send "b", so they test the failed batch without a restart.
        phone_->restartAt = "b";
        phone_->failApplyAt = true;
        start();
        wristService_->setHasChangesAvailable();
        ASSERT_TRUE(phone_->waitUntil([&] { return phone_->endings.size() == 1; }));
        ASSERT_TRUE(wrist_->waitUntil([&] { return wrist_->endings.size() == 1; }));
        EXPECT_EQ(phone_->endings[0], c.ending);
        EXPECT_EQ(logOf(*phone_), c.receiverLog);
        // No "restart" entry in any case: the sender was not rewound.
        EXPECT_EQ(logOf(*wrist_), std::vector<std::string>{"send delta"});
        // In the failing cases the log is what tells a rollback from none, since undoOnRollback is
        // off and "a" stays in `applied` either way.
        if (!c.ending) {
            EXPECT_EQ(phone_->applied, c.send);
        }
        wristService_.reset();
        phoneService_.reset();
    }
}

TEST_F(CompanionSyncTest, ASessionFailedByOneSideEndsBothWithItsError) {
    // Two errors of the framework itself and one from a foreign domain: the code must arrive
    // unchanged whatever its origin.
    const common::Error errors[] = {syncError(SyncError::SessionTimedOut, "injected"), syncError(SyncError::Collision, "injected"),
                                    common::Error("PhoneDomain", 42, "injected")};
    for (const common::Error& error : errors) {
        SCOPED_TRACE(error.description());
        wrist_ = std::make_shared<Side>();
        phone_ = std::make_shared<Side>();
        wrist_->toSend = {"a", "b", "c"};
        // With a window of 1 the wrist is not asked for "c" while "b" waits for its answer, so "c"
        // is still pending when the failure arrives.
        wrist_->window = 1;
        phone_->failAt = "b";
        phone_->failWith = error;
        start();
        wristService_->setHasChangesAvailable();
        ASSERT_TRUE(wrist_->waitUntil([&] { return wrist_->endings.size() == 1; }));
        ASSERT_TRUE(phone_->waitUntil([&] { return phone_->endings.size() == 1; }));
        EXPECT_EQ(wrist_->endings[0], error.code());
        EXPECT_EQ(phone_->endings[0], error.code());
        // "b" is here because applyChanges calls fail first and then goes on to record the batch.
        EXPECT_EQ(phone_->applied, (std::vector<std::string>{"a", "b"}));
        // The sender, with "c" still to hand, is asked once more and sees the error there;
        // what it offers then is refused.
        ASSERT_FALSE(wrist_->errorsAtEnqueue.empty());
        EXPECT_EQ(wrist_->errorsAtEnqueue.back(), error.code());
        // All calls but one saw no error, and the check above places that one at the end: the
        // sender is not asked again after the failure.
        EXPECT_EQ(std::count(wrist_->errorsAtEnqueue.begin(), wrist_->errorsAtEnqueue.end(), std::nullopt),
                  static_cast<std::ptrdiff_t>(wrist_->errorsAtEnqueue.size() - 1));
        // The calls before the failure refused nothing, so "c", offered to the failed session, is
        // the single entry.
        EXPECT_EQ(wrist_->refusedEnqueues, std::vector<std::string>{"c"});
        wristService_.reset();
        phoneService_.reset();
    }
}

TEST_F(CompanionSyncTest, AResetEmptiesTheReceiversStoreFirstAndANonMasterAsksTheMasterForOne) {
    wrist_->toSend = {"x", "y"};
    start();
    // The phone is no master: its request makes the wrist send a reset session.
    phoneService_->setNeedsResetSync();
    ASSERT_TRUE(phone_->waitUntil([&] { return phone_->endings.size() == 1; }));
    EXPECT_EQ(phone_->endings[0], std::nullopt);
    EXPECT_EQ(logOf(*phone_), (std::vector<std::string>{"receive reset", "reset store"}));
    EXPECT_EQ(logOf(*wrist_), std::vector<std::string>{"send reset"});
    // Emptying the store clears `applied`, so both changes being present also proves that none was
    // applied before the reset.
    EXPECT_EQ(phone_->applied, (std::vector<std::string>{"x", "y"}));
}

TEST_F(CompanionSyncTest, SessionsStartedByBothSidesAtOnceLeaveTheMastersToRun) {
    wrist_->toSend = {"w"};
    phone_->toSend = {"p"};
    start();
    // Each side's start is on the wire before the other's arrives.
    ASSERT_TRUE(controls_->setDelay(0.5));
    wristService_->setHasChangesAvailable();
    phoneService_->setHasChangesAvailable();
    // Two endings on the phone: the one for its own session and the one for the session it
    // receives from the wrist.
    ASSERT_TRUE(phone_->waitUntil([&] { return phone_->endings.size() >= 2; }));
    ASSERT_TRUE(wrist_->waitUntil([&] { return wrist_->endings.size() >= 1; }));
    // The phone's own session failed with the collision; it received the wrist's.
    EXPECT_EQ(phone_->endings[0], static_cast<std::int64_t>(SyncError::Collision));
    EXPECT_EQ(phone_->endings[1], std::nullopt);
    EXPECT_EQ(wrist_->endings[0], std::nullopt);
    EXPECT_EQ(phone_->applied, std::vector<std::string>{"w"});
}

TEST_F(CompanionSyncTest, ASessionPastItsFullTimeoutEndsWithTimedOut) {
    wrist_->toSend = {"a"};
    wrist_->fullSessionTimeout = 60;
    phone_->holdApplies = true;
    start();
    wristService_->setHasChangesAvailable();
    // Waits until the batch has arrived and is being held, so that the session is running with an
    // answer outstanding when the clocks move.
    ASSERT_TRUE(phone_->waitUntil([&] { return phone_->heldApplies.size() == 1; }));
    // One second past the limit of 60 set above, without waiting in real time.
    advanceClocks(std::chrono::seconds(61));
    ASSERT_TRUE(wrist_->waitUntil([&] { return wrist_->endings.size() == 1; }));
    EXPECT_EQ(wrist_->endings[0], static_cast<std::int64_t>(SyncError::SessionTimedOut));
    ASSERT_TRUE(phone_->waitUntil([&] { return phone_->endings.size() == 1; }));
    // The phone kept its own default limit of 3600 seconds, so this code reached it from the
    // wrist.
    EXPECT_EQ(phone_->endings[0], static_cast<std::int64_t>(SyncError::SessionTimedOut));
    // Answers the batch after its session has ended, so a late completion is covered as well.
    phone_->releaseApplies();
}

TEST_F(CompanionSyncTest, OutOfBandDataIsAnsweredByTheReceiversDelegate) {
    phone_->acceptData = true;
    wrist_->acceptData = false;
    start();
    // Shared between the caller and the completion, because an answer may still arrive after the
    // wait below has given up and its stack frame is gone.
    struct Answer {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<bool> accepted;
    };
    auto ask = [](SyncService& from, const std::string& text) {
        auto answer = std::make_shared<Answer>();
        from.sendData(common::Bytes(text.begin(), text.end()), {}, [answer](bool ok, std::optional<common::Error>) {
            std::lock_guard lock(answer->mutex);
            answer->accepted = ok;
            answer->done.notify_all();
        });
        std::unique_lock lock(answer->mutex);
        answer->done.wait_for(lock, kWait, [&] { return answer->accepted.has_value(); });
        // Stays empty when no answer came in time, which equals neither true nor false and so
        // fails either expectation.
        return answer->accepted;
    };
    EXPECT_EQ(ask(*wristService_, "to phone"), true);
    // The link delivered the message; the false is the wrist delegate's own answer, carried back
    // to the phone.
    EXPECT_EQ(ask(*phoneService_, "to wrist"), false);
    const std::string sent = "to phone";
    EXPECT_EQ(phone_->data, (std::vector<common::Bytes>{common::Bytes(sent.begin(), sent.end())}));
    // Data that the delegate turns down has still been handed to it once.
    EXPECT_EQ(wrist_->data.size(), 1u);
}


TEST_F(CompanionSyncTest, ANoticeAfterWhichTheRegistryNamesAnotherPairingIsReportedOnce) {
    start();
    const common::Uuid next = common::Uuid::random();
    // Changes the registry's pairing first; the unpairing that follows is the notice that makes
    // the wrist's service look at the registry again. In the other order the service could still
    // read the old identifier.
    ASSERT_TRUE(controls_->setProperties({{"PairingID", next.string()}}));
    ASSERT_TRUE(controls_->unpairFromPhone());
    // The registry's notices reach this process on the main queue.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
        // The test has to run the main queue itself for the notices to be delivered, so it does so
        // in short turns and checks between them. The lock is taken after each turn and released
        // before the next, so the wrist's callbacks can get in.
        platform::RunLoop::main().runFor(std::chrono::milliseconds(10));
        std::lock_guard lock(wrist_->mutex);
        if (!wrist_->pairingSwitches.empty()) break;
    }
    std::lock_guard lock(wrist_->mutex);
    // A timeout of the loop above also ends here, with a size of 0.
    ASSERT_EQ(wrist_->pairingSwitches.size(), 1u);
    EXPECT_TRUE(wrist_->pairingSwitches[0].first.has_value());
    EXPECT_NE(wrist_->pairingSwitches[0].first, next);
    EXPECT_EQ(wrist_->pairingSwitches[0].second, next);
    // The phone's side watches no registry.
    EXPECT_TRUE(phone_->pairingSwitches.empty());
}

TEST_F(CompanionSyncTest, AnotherPhoneBecomingActiveIsReportedAsASwitchWithoutANewPairing) {
    start();
    const auto before = companion::PairedDeviceRegistry::shared().activePairedDevice();
    // The outer value tells whether the registry answered, the inner one whether a device is
    // active; both are needed for the comparison below.
    ASSERT_TRUE(before && *before);
    const common::Uuid next = common::Uuid::random();
    ASSERT_TRUE(controls_->switchActivePairedDevice("Second Phone", "second-phone", next.string()));
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
        platform::RunLoop::main().runFor(std::chrono::milliseconds(10));
        std::lock_guard lock(wrist_->mutex);
        if (!wrist_->pairingSwitches.empty()) break;
    }
    std::lock_guard lock(wrist_->mutex);
    ASSERT_EQ(wrist_->pairingSwitches.size(), 1u);
    EXPECT_EQ(wrist_->pairingSwitches[0].first, (*before)->pairingId);
    EXPECT_EQ(wrist_->pairingSwitches[0].second, next);
    // A "paired" entry next to the switch would mean that the change of phone was mistaken for a
    // new pairing.
    EXPECT_EQ(wrist_->pairingEvents, std::vector<std::string>{"switch"});
}

TEST_F(CompanionSyncTest, TheActivePairingsStoreFolderIsReadyBeforeTheCallReturnsAndFollowsASwitch) {
    auto& registry = companion::PairedDeviceRegistry::shared();
    auto storeOf = [&] {
        std::pair<std::optional<std::string>, std::optional<common::Uuid>> got;
        bool called = false;
        // The callback writes to locals by reference, which is sound only because it runs before
        // the call returns; `called` checks exactly that.
        registry.waitForPairingStorePathPairingID([&](const std::optional<std::string>& path, const std::optional<common::Uuid>& id) {
            got = {path, id};
            called = true;
        });
        EXPECT_TRUE(called);
        return got;
    };
    const auto [path, id] = storeOf();
    ASSERT_TRUE(path && id);
    EXPECT_EQ(*path, std::string(companion::kPairingStoresFolder) + "/" + id->string());
    // The path must name a folder that exists on disk by now, not merely where one will be.
    EXPECT_TRUE(std::filesystem::is_directory(common::fs::hostPath(*path)));
    const common::Uuid next = common::Uuid::random();
    // No notice is sent after this, so the next query must read the new identifier from the
    // registry itself.
    ASSERT_TRUE(controls_->setProperties({{"PairingID", next.string()}}));
    const auto [switched, nextID] = storeOf();
    EXPECT_EQ(nextID, next);
    EXPECT_EQ(*switched, std::string(companion::kPairingStoresFolder) + "/" + next.string());
}

// Runs the main queue (where the registry's notices arrive) until `done` holds.
template <class Predicate>
bool runMainUntil(Side& side, Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
        platform::RunLoop::main().runFor(std::chrono::milliseconds(10));
        std::lock_guard lock(side.mutex);
        if (done()) return true;
    }
    return false;
}

TEST_F(CompanionSyncTest, APairingNoticeThatLeavesADevicePairedIsReportedOnceAndAnUnpairingNever) {
    start();
    // An unpairing notice pairs nothing: once the test has heard it, the service has handled it.
    bool unpaired = false;
    // The observer writes to a local of this test, so it is removed as soon as the notice has been
    // heard.
    auto heard = NotificationCenter::defaultCenter().addObserver(companion::YEPairedDeviceRegistryDeviceDidUnpairNotification, nullptr,
                                                                 std::nullopt, [&](const Notification&) { unpaired = true; });
    ASSERT_TRUE(controls_->unpairFromPhone());
    ASSERT_TRUE(runMainUntil(*wrist_, [&] { return unpaired; }));
    heard.remove();
    // Lets the wrist's queue finish what the notice may have put there, so a wrong "paired" report
    // would be visible to the count below.
    wristQueue_.sync([] {});
    {
        std::lock_guard lock(wrist_->mutex);
        EXPECT_EQ(std::count(wrist_->pairingEvents.begin(), wrist_->pairingEvents.end(), "paired"), 0);
        // The unpairing may have left entries of another kind; clearing them lets the last check
        // compare the whole list with a single report.
        wrist_->pairingEvents.clear();
    }

    // The phone pairs again out of band, with the key the wrist shows.
    std::optional<common::Bytes> key;
    // Keeps the latest key the registry announces. The notice arrives on the main queue, which is
    // why the wait for it runs that queue.
    auto observation = NotificationCenter::defaultCenter().addObserver(
        companion::YEPairedDeviceRegistryDeviceOOBKeyDidChange, nullptr, std::nullopt, [&](const Notification& n) {
            const common::Value* bytes = n.details.find(companion::YEPairedDeviceRegistryOOBKeyKey);
            if (bytes && bytes->data()) key = *bytes->data();
        });
    auto& registry = companion::PairedDeviceRegistry::shared();
    // The steps depend on one another: advertising yields the key, the phone pairs with that key
    // and the same code, announces the pairing, and the registry is then told to go on. The key
    // must have arrived before it is read for the phone's step.
    registry.braskOOBAdvertiseAndPair("12345000", [](std::optional<common::Error>) {});
    ASSERT_TRUE(runMainUntil(*wrist_, [&] { return key.has_value(); }));
    ASSERT_TRUE(controls_->pairOutOfBand("12345000", *key));
    ASSERT_TRUE(controls_->announcePairing());
    registry.notifyPairingShouldContinue();
    ASSERT_TRUE(runMainUntil(*wrist_, [&] { return !wrist_->pairingEvents.empty() && wrist_->pairingEvents.back() == "paired"; }));
    observation.remove();
    std::lock_guard lock(wrist_->mutex);
    // The same phone paired again: no switch, one report.
    EXPECT_EQ(wrist_->pairingEvents, std::vector<std::string>{"paired"});
    EXPECT_TRUE(phone_->pairingEvents.empty());
}

// A peer of the first protocol version, speaking the wire itself.
using platform::companion::IncomingMessage;

// Puts a bare peer on the services' channel in place of the phone's SyncService, so the tests can
// build and read single wire messages. The wrist's service is the real one and is the master.
class OldPeerTest : public CompanionSyncTest {
protected:
    void SetUp() override {
        CompanionSyncTest::SetUp();
        auto peer = link_->connectPhone(kChannel);
        ASSERT_TRUE(peer) << peer.error().description();
        peer_ = std::move(*peer);
        wristService_ = SyncService::initWithService(kChannel, 0, true, {});
        ASSERT_TRUE(wristService_);
        wristService_->setDelegate(wrist_, wristQueue_);
        ASSERT_TRUE(wristService_->resume());
    }
    void TearDown() override {
        // The peer is connected through the link that the base class takes down, so it goes first.
        peer_.reset();
        CompanionSyncTest::TearDown();
    }
    void send(common::Dictionary message) { ASSERT_TRUE(peer_->sendData(*common::plist::writeBinary(common::Value(std::move(message))))); }
    // The wrist's next message of `kind`.
    common::Dictionary next(wire::Kind kind) {
        // Picks out the message by its kind, so a test need not name everything else the wrist may
        // send. Data that is no property list, or no dictionary, does not match.
        auto got = peer_->awaitMessage([kind](const IncomingMessage& m) {
            auto value = common::plist::read(m.data);
            return value && value->dictionary() && value->int64At(wire::kKind) == static_cast<std::int64_t>(kind);
        }, kWait);
        // An empty dictionary on a timeout: looking up a field then gives a null value, and the
        // caller's comparison fails without a crash.
        if (!got) return {};
        return *common::plist::read(got->data)->dictionary();
    }
    // The two fields that every message of a session starts from; the tests add the rest for each
    // kind.
    static common::Dictionary wireMessage(wire::Kind kind, const std::string& session) {
        return {{std::string(wire::kKind), common::Value::int64(static_cast<std::int64_t>(kind))}, {std::string(wire::kSession), session}};
    }
    std::unique_ptr<peers::phone::PhonePeer> peer_;
};

TEST_F(OldPeerTest, ChangesFromAPeerOfTheFirstVersionAreReadInItsForm) {
    auto start = wireMessage(wire::Kind::StartSession, "s1");
    start[std::string(wire::kIsReset)] = false;
    start[std::string(wire::kProtocolVersion)] = common::Value::int64(1);
    send(start);
    common::Dictionary reply = next(wire::Kind::StartReply);
    EXPECT_EQ(reply[std::string(wire::kAccepted)], common::Value(true));
    // The wrist names its own version, 2, although the peer said 1; the peer's version decides
    // only the form in which its changes are read.
    EXPECT_EQ(reply[std::string(wire::kProtocolVersion)], common::Value::int64(wire::kProtocolVersionCurrent));
    auto batch = wireMessage(wire::Kind::Changes, "s1");
    // No round is given, as from a peer that knows none, and the batch must still count as
    // belonging to the current round.
    batch[std::string(wire::kIndex)] = common::Value::int64(0);
    // The current reader would take the whole text "old1:a" as an identifier. That `applied` ends
    // up with "a" proves that the reader for version 1 was used.
    const std::string old = "old1:a";
    batch[std::string(wire::kChanges)] = common::Array{common::Dictionary{{std::string(wire::kChangeType), common::Value::int64(1)},
                                                                          {std::string(wire::kChangeData), common::Bytes(old.begin(), old.end())}}};
    send(batch);
    EXPECT_EQ(next(wire::Kind::ChangesReply)[std::string(wire::kAccepted)], common::Value(true));
    // Carries neither an error nor a cancellation, so the wrist's session ends as a success.
    send(wireMessage(wire::Kind::EndSession, "s1"));
    ASSERT_TRUE(wrist_->waitUntil([&] { return wrist_->endings.size() == 1; }));
    EXPECT_EQ(wrist_->endings[0], std::nullopt);
    EXPECT_EQ(wrist_->applied, std::vector<std::string>{"a"});
}

TEST_F(OldPeerTest, ASessionsOwnSendOptionsGoWithItsMessagesOverTheServices) {
    wristService_->setOptions({{"ServiceOption", 1}, {"Shared", "service"}});
    // "Shared" is set in both places on purpose: the session's value has to win over the
    // service's, while "ServiceOption" and "SessionOption" are each kept.
    wrist_->locked([&] { wrist_->sessionOptions = {{"Shared", "session"}, {"SessionOption", true}}; });
    wrist_->toSend = {"c"};
    wristService_->setHasChangesAvailable();
    // The empty filter takes the first message of any kind, which is checked below to be the
    // session's start.
    auto got = peer_->awaitMessage({}, kWait);
    ASSERT_TRUE(got);
    EXPECT_EQ(common::Value(got->options), common::Value(common::Dictionary{{"ServiceOption", 1}, {"Shared", "session"}, {"SessionOption", true}}))
        << common::Value(got->options).description();
    // The start tells the receiver the session's own options.
    auto start = common::plist::read(got->data);
    ASSERT_TRUE(start && start->dictionary());
    EXPECT_EQ(start->int64At(wire::kKind), static_cast<std::int64_t>(wire::Kind::StartSession));
    // The field holds the session's options alone: "ServiceOption" went with the message to the
    // link but is not repeated to the receiver.
    EXPECT_EQ(start->dictionary()->at(std::string(wire::kOptions)), common::Value(common::Dictionary{{"Shared", "session"}, {"SessionOption", true}}));
}

TEST_F(OldPeerTest, AReceiverWhoseReplyNamesNoVersionGetsTheFirstVersionsForm) {
    wrist_->toSend = {"b"};
    wristService_->setHasChangesAvailable();
    common::Dictionary start = next(wire::Kind::StartSession);
    EXPECT_EQ(start[std::string(wire::kProtocolVersion)], common::Value::int64(wire::kProtocolVersionCurrent));
    const std::string session(start[std::string(wire::kSession)].stringOr(""));
    // Accepted, but without a protocol version, which stands for a receiver of version 1.
    auto reply = wireMessage(wire::Kind::StartReply, session);
    reply[std::string(wire::kAccepted)] = true;
    send(reply);
    common::Dictionary batch = next(wire::Kind::Changes);
    const common::Array* changes = batch[std::string(wire::kChanges)].array();
    ASSERT_TRUE(changes && changes->size() == 1);
    const common::Bytes* data = (*changes)[0].dictionary()->at(std::string(wire::kChangeData)).data();
    ASSERT_TRUE(data);
    // The wrist announced version 2 in its start and still writes the old form, so the choice was
    // made from the reply.
    EXPECT_EQ(std::string(data->begin(), data->end()), "old1:b");
}


// The link refuses the wrist's messages while the phone is away: each send asks for Bluetooth.
class BufferTest : public CompanionSyncTest {
protected:
    // Held by a shared_ptr that each completion copies, so an answer arriving late does not touch
    // a fixture that is gone.
    struct Answers {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::pair<bool, std::optional<std::int64_t>>> got;  // accepted, error code
    };
    // The link goes down before either service exists, so nothing the wrist sends can slip
    // through. The phone's service is resumed all the same and is ready when the link returns.
    void startApart(const common::Dictionary& wristOptions = {}) {
        ASSERT_TRUE(controls_->setLinkUp(false));
        wristService_ = SyncService::initWithService(kChannel, 0, true, wristOptions);
        ASSERT_TRUE(wristService_);
        wristService_->setDelegate(wrist_, wristQueue_);
        // Asked of each message of the service; this is what makes the link refuse them while it
        // is down, so that they go to the buffer.
        wristService_->setOptions({{std::string(companion::kSendMessageOptionRequireBluetoothKey), true}});
        ASSERT_TRUE(wristService_->resume());
        phoneService_ = SyncService::onPhoneSide(phoneRoot_, kChannel, 0, false, {});
        ASSERT_TRUE(phoneService_);
        phoneService_->setDelegate(phone_, phoneQueue_);
        ASSERT_TRUE(phoneService_->resume());
    }
    void sendData(const std::string& text) { sendData(common::Bytes(text.begin(), text.end())); }
    void sendData(common::Bytes bytes) {
        wristService_->sendData(std::move(bytes), {}, [answers = answers_](bool ok, std::optional<common::Error> error) {
            std::lock_guard lock(answers->mutex);
            answers->got.emplace_back(ok, error ? std::optional<std::int64_t>(error->code()) : std::nullopt);
            answers->changed.notify_all();
        });
    }
    bool waitForAnswers(std::size_t n) {
        std::unique_lock lock(answers_->mutex);
        return answers_->changed.wait_for(lock, kWait, [&] { return answers_->got.size() >= n; });
    }
    // The records a buffer file holds, after the wrist's queue has done what it was asked.
    std::size_t buffered(const std::string& suffix) {
        // Sending is handled on the wrist's queue, so the file is read after the queue has caught
        // up.
        wristQueue_.sync([] {});
        auto file = common::plist::readFile(common::fs::hostPath(std::string(kSyncCachesFolder) + "/" + kChannel + suffix));
        // A missing or malformed file gives a number that no test expects, which keeps it apart
        // from an empty buffer, whose count is 0.
        if (!file) return SIZE_MAX;
        return file->array() ? file->array()->size() : SIZE_MAX;
    }
    void bringTheLinkBack() {
        ASSERT_TRUE(controls_->setLinkUp(true));
        // The notice makes the service try its buffer at once. The retry timer's test brings the
        // link up without it.
        ASSERT_TRUE(controls_->reportSpaceAvailable());
    }
    static common::Bytes text(const std::string& s) { return common::Bytes(s.begin(), s.end()); }
    std::shared_ptr<Answers> answers_ = std::make_shared<Answers>();
};

TEST_F(BufferTest, RefusedMessagesWaitOnDiskAndLeaveInOrderOnceTheLinkTakesThemAgain) {
    wrist_->toSend = {"a", "b"};
    startApart();
    sendData("one");
    wristService_->setHasChangesAvailable();
    sendData("two");
    // The records are "one", the session's start and "two". The changes "a" and "b" are not among
    // them, as the session waits for the reply to its start before it asks for changes.
    EXPECT_EQ(buffered(".low"), 3u);
    EXPECT_EQ(buffered(".high"), 0u);
    // Nothing failed meanwhile: the session waits for its start to leave.
    EXPECT_TRUE(wrist_->endings.empty());
    EXPECT_TRUE(logOf(*phone_).empty());

    bringTheLinkBack();
    ASSERT_TRUE(wrist_->waitUntil([&] { return wrist_->endings.size() == 1; }));
    EXPECT_EQ(wrist_->endings[0], std::nullopt);
    ASSERT_TRUE(phone_->waitUntil([&] { return phone_->endings.size() == 1; }));
    EXPECT_EQ(phone_->applied, (std::vector<std::string>{"a", "b"}));
    // Both kinds of message share one buffer and leave in the order they were written, so "one"
    // still arrives before "two".
    EXPECT_EQ(phone_->data, (std::vector<common::Bytes>{text("one"), text("two")}));
    ASSERT_TRUE(waitForAnswers(2));
    EXPECT_EQ(answers_->got, (std::vector<std::pair<bool, std::optional<std::int64_t>>>{{true, std::nullopt}, {true, std::nullopt}}));
    EXPECT_EQ(buffered(".low"), 0u);
}

TEST_F(BufferTest, AnUrgentSessionWaitsInTheHighBufferAndTheRetryTimerSendsItWithoutANotice) {
    wrist_->toSend = {"a"};
    startApart({{std::string(kServiceOptionDiskBufferProtectionClass), 3}});
    // Sent at the default priority, so it lands in the low buffer and is still there when the
    // second service takes over.
    sendData("first");
    // A master's reset session carries the service's priority; give it one above the default.
    wristService_.reset();
    // The priority of 1, where the first service had 0, sends the reset's start to the high
    // buffer. The buffer option is the same as before.
    wristService_ = SyncService::initWithService(kChannel, 1, true, {{std::string(kServiceOptionDiskBufferProtectionClass), 3}});
    ASSERT_TRUE(wristService_);
    wristService_->setDelegate(wrist_, wristQueue_);
    wristService_->setOptions({{std::string(companion::kSendMessageOptionRequireBluetoothKey), true}});
    ASSERT_TRUE(wristService_->resume());
    wristService_->setNeedsResetSync();
    EXPECT_EQ(buffered(".high"), 1u);
    // Out-of-band data left by the earlier service stays; its session messages would not.
    EXPECT_EQ(buffered(".low"), 1u);
    ASSERT_TRUE(controls_->setLinkUp(true));
    // The link is up but nothing announced it, so the messages can leave only by the retry timer,
    // which is due within these 31 seconds.
    advanceClocks(std::chrono::seconds(31));
    ASSERT_TRUE(wrist_->waitUntil([&] { return wrist_->endings.size() == 1; }));
    EXPECT_EQ(wrist_->endings[0], std::nullopt);
    ASSERT_TRUE(phone_->waitUntil([&] { return phone_->endings.size() == 1; }));
    EXPECT_EQ(logOf(*phone_), (std::vector<std::string>{"receive reset", "reset store"}));
    EXPECT_EQ(phone_->data, std::vector<common::Bytes>{text("first")});
    EXPECT_EQ(buffered(".high"), 0u);
    // The new service emptied both buffers, including the record that the earlier one had left
    // behind.
    EXPECT_EQ(buffered(".low"), 0u);
}

TEST_F(BufferTest, ASessionLeftInTheBufferByAnEndedServiceIsNotReplayed) {
    wrist_->toSend = {"a"};
    startApart();
    wristService_->setHasChangesAvailable();
    sendData("kept");
    // The session's start and the data.
    EXPECT_EQ(buffered(".low"), 2u);
    wristService_.reset();
    // The new service finds both records on disk. The start belongs to a session that ended with
    // the old service, and a peer that got it would open a session nobody sends.
    wristService_ = SyncService::initWithService(kChannel, 0, true, {});
    ASSERT_TRUE(wristService_);
    wristService_->setDelegate(wrist_, wristQueue_);
    ASSERT_TRUE(wristService_->resume());
    bringTheLinkBack();
    ASSERT_TRUE(phone_->waitUntil([&] { return phone_->data.size() == 1; }));
    EXPECT_EQ(phone_->data, std::vector<common::Bytes>{text("kept")});
    // Gives a start that reached the phone the chance to be logged before the log is checked.
    phoneQueue_.sync([] {});
    // The session's start was older than the data: had it been sent, the phone would have it.
    EXPECT_TRUE(logOf(*phone_).empty());
    // The stale start was dropped from the file, not merely passed over.
    EXPECT_EQ(buffered(".low"), 0u);
}

TEST_F(BufferTest, AMessageTheFullBufferCannotHoldFailsWithLinkUnavailable) {
    startApart();
    sendData("small");
    // The payload alone is as large as the whole buffer may be, and "small" is already in it, so
    // it cannot fit.
    sendData(common::Bytes(kMaxBufferBytes, 'x'));
    ASSERT_TRUE(waitForAnswers(1));
    // The answer for the second message comes first: it fails at once, while "small" is still
    // waiting for the link.
    EXPECT_EQ(answers_->got[0], (std::pair<bool, std::optional<std::int64_t>>{false, static_cast<std::int64_t>(SyncError::LinkUnavailable)}));
    // The message that failed left no record, and the one before it was not pushed out to make
    // room.
    EXPECT_EQ(buffered(".low"), 1u);
    bringTheLinkBack();
    ASSERT_TRUE(waitForAnswers(2));
    EXPECT_EQ(answers_->got[1], (std::pair<bool, std::optional<std::int64_t>>{true, std::nullopt}));
    EXPECT_EQ(phone_->data, std::vector<common::Bytes>{text("small")});
}

}  // namespace
}  // namespace platform::companionsync
