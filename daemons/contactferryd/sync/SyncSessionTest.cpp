// The session handler between the wrist's and the phone's services of the contacts channel
// over the link's broker in this process: a received batch applied in one save (deletes and
// modifies before the adds), answered no when that save fails. Sending sessions are tested
// through the real processes (ContactFerrySendingTest).

#include "daemons/contactferryd/sync/SyncSession.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/contactferryd/wire/FastSerializer.h"
#include "platform/testkit/Watched.h"
#include "tests/peers/phone/InProcessLink.h"

namespace contactferryd {
namespace {

// Both services are opened with this one name, which is how they meet on the link.
constexpr const char* kChannel = "com.tamsor.private.ferrit.contactferry";

// The wrist's service delegate: one handler per session, as the sync interface makes them.
class Wrist final : public sync::SyncServiceDelegate, public std::enable_shared_from_this<Wrist> {
public:
    Wrist(ABSSyncController& controller, ABSContactsShadow& shadow) : controller_(controller), shadow_(shadow) {}
    bool startSession(sync::SyncService&, sync::SyncSession& session, std::optional<common::Error>&) override {
        // Each session gets a fresh handler, since its first-enqueue flag, batch and count serve a
        // single session. The member keeps a reference until the next session replaces it.
        handler = std::make_shared<ABSBrenwickSession>(controller_, std::nullopt, shadow_);
        session.delegate = handler;
        // Enough for receiving, as the container needs no options; a sending session has it
        // replaced in lateSetup.
        session.serializer = std::make_shared<ABSSerializer>();
        session.canRestart = session.canRollback = false;
        return true;
    }
    void sessionEnded(sync::SyncService&, sync::SyncSession&, const std::optional<common::Error>& error) override {
        // Adds one entry for each ended session: no value for success, otherwise the error's code.
        // The test thread waits on this list because sessions run on the service queues.
        endings.update([&](std::vector<std::optional<std::int64_t>>& e) { e.push_back(error ? std::optional(error->code()) : std::nullopt); });
    }
    std::shared_ptr<ABSBrenwickSession> handler;
    platform::testkit::Watched<std::vector<std::optional<std::int64_t>>> endings;

private:
    ABSSyncController& controller_;
    ABSContactsShadow& shadow_;
};

// What the phone side has seen, kept in one struct so that a waiting test reads a consistent
// snapshot. The endings follow the same convention as the wrist's.
struct PhoneState {
    std::vector<std::shared_ptr<contactferry::ABSPBSyncObject>> envelopes;
    std::vector<sync::ChangeType> types;
    std::vector<std::optional<std::int64_t>> endings;
};

// The phone: keeps what it receives as envelopes; sends prepared (type, bytes) changes.
class Phone final : public sync::SyncServiceDelegate, public sync::SyncSessionDelegate, public sync::SyncSerializer,
                    public std::enable_shared_from_this<Phone> {
public:
    bool startSession(sync::SyncService&, sync::SyncSession& session, std::optional<common::Error>&) override {
        session.delegate = weak_from_this();
        session.serializer = shared_from_this();
        session.maxConcurrentMessages = 8;
        // Copied for each session, so a test has to fill toSend before it announces changes, and
        // whatever it leaves there is sent again by the next session.
        pending_ = toSend;
        return true;
    }
    void sessionEnded(sync::SyncService&, sync::SyncSession&, const std::optional<common::Error>& error) override {
        state.update([&](PhoneState& s) { s.endings.push_back(error ? std::optional(error->code()) : std::nullopt); });
    }
    sync::EnqueueResult enqueueChanges(sync::SyncSession&, const Enqueue& enqueue, std::optional<common::Error>&) override {
        if (pending_.empty()) return sync::EnqueueResult::Finished;
        // Offers one change per call and drops it only when taken, so a refused one is offered
        // again. After the last is taken the answer is still MoreChanges; the following call finds
        // the list empty and finishes.
        if (enqueue(sync::UndecodedChange(pending_.front().second, pending_.front().first))) pending_.erase(pending_.begin());
        return sync::EnqueueResult::MoreChanges;
    }
    void applyChanges(sync::SyncSession&, std::vector<std::shared_ptr<sync::SyncChange>> changes, ApplyCompletion done) override {
        state.update([&](PhoneState& s) {
            for (const auto& c : changes) {
                // Keeps the envelope pointer even when the bytes do not parse, so envelopes and
                // types stay aligned by index.
                s.envelopes.push_back(contactferry::ABSPBSyncObject::fromData(static_cast<sync::UndecodedChange&>(*c).data()));
                s.types.push_back(c->changeType());
            }
        });
        std::move(done)(true, std::nullopt);
    }
    bool resetDataStore(sync::SyncSession&, std::optional<common::Error>&) override { return true; }
    // The cast holds because enqueueChanges passes UndecodedChange objects; their prepared bytes
    // go out as they are.
    std::optional<common::Bytes> dataFromChange(const sync::SyncChange& c) override { return static_cast<const sync::UndecodedChange&>(c).data(); }
    std::shared_ptr<sync::SyncChange> changeFromData(const common::Bytes&, sync::ChangeType) override { return nullptr; }

    platform::testkit::Watched<PhoneState> state;
    std::vector<std::pair<sync::ChangeType, common::Bytes>> toSend;

private:
    std::vector<std::pair<sync::ChangeType, common::Bytes>> pending_;
};

// Builds the envelope of an add or a modify; the change type travels beside the bytes and not in
// them. No packet number is set, so the receiving container skips its sequence check and the tests
// leave that shared baseline untouched.
common::Bytes contactChange(const std::string& guid, const std::string& family) {
    contacts::Contact c;
    c.identifier = guid;
    c.familyName = family;
    auto object = std::make_shared<contactferry::ABSPBABSyncObject>();
    object->setGuid(guid);
    object->setFastEncodingData(wire::fastSerialize(c));
    object->setLinkGuid(guid);
    contactferry::ABSPBSyncObject envelope;
    envelope.setAbSyncObject(object);
    return envelope.data();
}

// Only the guid is needed to name the contact to remove. As in contactChange, the packet number
// stays unset.
common::Bytes deleteChange(const std::string& guid) {
    auto object = std::make_shared<contactferry::ABSPBABDeleteObject>();
    object->setGuid(guid);
    contactferry::ABSPBSyncObject envelope;
    envelope.setAbDeleteObject(object);
    return envelope.data();
}

// Runs both services in this process on separate queues, with the store, shadow and favourites
// files under a temporary device root.
class ContactsSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto link = peers::phone::InProcessLink::start();
        ASSERT_TRUE(link) << link.error().description();
        link_ = std::move(*link);
        // The shadow database and the favourites file configured below live in this folder, so it
        // has to exist before a session uses them.
        std::filesystem::create_directories(common::fs::hostPath("/var/mobile/pairing"));
        std::filesystem::create_directories(common::fs::hostPath("/var/mobile/Library/Preferences"));
        wristService_ = sync::SyncService::initWithService(kChannel, 0, true, {});
        ASSERT_TRUE(wristService_);
        wristService_->setDelegate(wrist_, wristQueue_);
        ASSERT_TRUE(wristService_->resume());
        phoneService_ = sync::SyncService::onPhoneSide(link_->phoneRoot(), kChannel, 0, false, {});
        ASSERT_TRUE(phoneService_);
        phoneService_->setDelegate(phone_, phoneQueue_);
        ASSERT_TRUE(phoneService_->resume());
    }
    // The services go before the link they talk over, and before the delegates and queues, which
    // are members and are destroyed after this returns.
    void TearDown() override {
        wristService_.reset();
        phoneService_.reset();
        link_.reset();
    }
    // Seeds the contact store directly, without a session, so a test can begin with contacts the
    // phone never sent.
    void store(const std::function<void(contacts::SaveRequest&)>& fill) {
        ABSContactsInterface::sharedInstance().mutateSync([&](contacts::ContactStore&, contacts::SaveRequest& r) {
            fill(r);
            return false;
        });
    }
    std::vector<contacts::Contact> stored() {
        std::vector<contacts::Contact> all;
        // Unifying is off so that each stored contact is counted by itself and none are merged in
        // the result.
        ABSContactsInterface::sharedInstance().accessSync([&](contacts::ContactStore& s) { all = *s.fetch({.unifyResults = false}); });
        return all;
    }

    // Members are built in this order and destroyed in reverse: the temporary root outlives
    // everything that keeps files in it, and the shadow and files exist before the controller that
    // is given them.
    common::testing::TempDeviceRoot root_;
    std::unique_ptr<peers::phone::InProcessLink> link_;
    ABSContactsShadow shadow_{[] { return std::optional<std::string>("/var/mobile/pairing/ABSABShadow.db"); }};
    ABSFavoritesFiles files_{.previous = std::string("/var/mobile/pairing/Favorites.previous")};
    ABSSyncController controller_{ABSContactsSyncManager(ABSContactsInterface::sharedInstance(), &shadow_), ABSFavoritesSyncManager(files_)};
    std::shared_ptr<Wrist> wrist_ = std::make_shared<Wrist>(controller_, shadow_);
    std::shared_ptr<Phone> phone_ = std::make_shared<Phone>();
    platform::Queue wristQueue_ = platform::Queue::serial("test.wrist");
    platform::Queue phoneQueue_ = platform::Queue::serial("test.phone");
    std::unique_ptr<sync::SyncService> wristService_;
    std::unique_ptr<sync::SyncService> phoneService_;
};

TEST_F(ContactsSessionTest, AReceivedBatchIsSavedOnceAndAFailedSaveIsAnsweredNo) {
    store([](contacts::SaveRequest& r) {
        for (const char* id : {"B", "D"}) {
            contacts::Contact c;
            c.identifier = id;
            c.familyName = "Old";
            r.addContact(c);
        }
    });
    // The adds stand between the other kinds on purpose: applied in this order, A would be saved
    // before B is changed.
    phone_->toSend = {{sync::ChangeType::Add, contactChange("A", "Added")},
                      {sync::ChangeType::Modify, contactChange("B", "Changed")},
                      {sync::ChangeType::Add, contactChange("C", "Added")},
                      {sync::ChangeType::Delete, deleteChange("D")}};
    phoneService_->setHasChangesAvailable();
    // An ending on the wrist comes after its batch was applied, so the store can be read without a
    // race.
    ASSERT_TRUE(wrist_->endings.waitUntil([](const auto& e) { return e.size() == 1; }));
    EXPECT_EQ(wrist_->endings.snapshot()[0], std::nullopt);
    auto all = stored();
    // B and D were there at first; D is deleted and A and C are added, which leaves three. B keeps
    // its place at the front, and the adds follow in the order they were sent.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].familyName, "Changed");
    EXPECT_EQ(all[1].identifier, "A");
    EXPECT_EQ(all[2].identifier, "C");

    // Set after the first session has ended, so that the one failing save falls on the second
    // session's batch.
    ABSContactsInterface::sharedInstance().accessSync([](contacts::ContactStore& s) { ASSERT_TRUE(s.failNextSaves(1)); });
    phone_->toSend = {{sync::ChangeType::Add, contactChange("E", "Lost")}};
    phoneService_->setHasChangesAvailable();
    // The phone's list already holds the ending of the first session, so the failed one is the
    // second entry, at index 1.
    ASSERT_TRUE(phone_->state.waitUntil([](const PhoneState& s) { return s.endings.size() == 2; }));
    // The code the wrist passed to its completion reaches the phone as the reason the session
    // ended.
    EXPECT_EQ(phone_->state.snapshot().endings[1], static_cast<std::int64_t>(sync::SyncError::ApplyFailed));
    // E was not stored, and the three contacts from the first session are still there.
    EXPECT_EQ(stored().size(), 3u);
}

TEST_F(ContactsSessionTest, AResetSessionEmptiesTheStoreBeforeItsFirstBatchIsApplied) {
    store([](contacts::SaveRequest& r) {
        contacts::Contact c;
        c.identifier = "Old";
        c.familyName = "Old";
        r.addContact(c);
    });
    phone_->toSend = {{sync::ChangeType::Add, contactChange("A", "Added")}};
    // Starts before the session is requested, so the lines of the deletion cannot be missed.
    common::log::Capture capture;
    // The wrist asks, but the phone still does the sending: its one prepared change arrives after
    // the wrist's store was reset.
    wristService_->askPeerForSession(sync::SyncService::PeerSession::Reset);
    ASSERT_TRUE(wrist_->endings.waitUntil([](const auto& e) { return e.size() == 1; }));
    EXPECT_EQ(wrist_->endings.snapshot()[0], std::nullopt);
    auto all = stored();
    // Old is gone, so the deletion ran; A is present, so it did not run after the batch was
    // applied.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].identifier, "A");
    const auto lines = capture.messages();
    auto at = [&](std::string_view text) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    // A line that was not logged gives lines.end(), so this one has to be found before its
    // position can be compared with the others.
    ASSERT_NE(at("...delete complete."), lines.end());
    // These two lines are logged only by the resetDataStore overload with a completion, so finding
    // them also shows which overload the framework called.
    EXPECT_LT(at("Deleting..."), at("...delete complete."));
    EXPECT_LT(at("...delete complete."), at("Applying changes"));
}

}  // namespace
}  // namespace contactferryd
