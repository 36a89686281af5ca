// tiklophoned as the wrist phone app, the phone and the purge service meet it: the daemon
// started by the app's connection or by the trash notification, the phone driving sync
// sessions from its root.

#include <unistd.h>

#include <fstream>

#include "common/fs/StateFile.h"
#include "daemons/tiklophoned/test/VoicemailDevice.h"
#include "platform/purgeable/PurgeableCallbacks.h"
#include "platform/sqlite/Database.h"

namespace tiklophoned::testing {
namespace {

namespace purgeable = platform::purgeable;

using VoicemailEndToEndTest = VoicemailDevice;

// Wraps each record as a change of type 1, the add, and keeps the list's order. In these tests 2
// is the update and 3 the delete.
std::vector<PhoneChange> adds(std::initializer_list<tr::TikloPhoneVoicemailMeta> records) {
    std::vector<PhoneChange> changes;
    for (const auto& record : records) changes.push_back(PhoneChange{record, 1});
    return changes;
}

// A reply without an integer vm_number gives -1, so a missing field cannot pass for the 0 that a
// position past the end answers with.
std::int64_t numberAt(const common::Value& reply) { return reply.int64At("vm_number").value_or(-1); }

// Both apps ask for a count before the phone sends anything. Each is then known to be connected to
// a running daemon, so an announcement that fails to arrive cannot be put down to a late
// connection.
TEST_F(VoicemailEndToEndTest, ArrivingVoicemailsAreStoredWithTheirRecordingsAnnouncedAndListedNewestFirst) {
    // Watched before the first app is made, because that app's connection can start the daemon,
    // and a post made before anyone watched would be missed.
    auto available = device_.notification("TikloVMDatabaseAvailableNotification");
    VoicemailApp& client = app();
    VoicemailApp& other = app();
    ASSERT_EQ(count(client), 0) << log();
    ASSERT_EQ(count(other), 0);
    EXPECT_TRUE(available.get()) << "posted once the service listens";
    // 12 and 13 share a date: the larger ident is listed first.
    ASSERT_TRUE(phoneSends(adds({voicemail(11, 100), voicemail(12, 200, "second"), voicemail(13, 200)})));
    // One announcement per stored voicemail goes to each connected app, not one per session: three
    // adds mean three waits for both apps.
    for (VoicemailApp* each : {&client, &other})
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(each->awaitDidChange()) << log();
    EXPECT_EQ(count(client), 3);
    // Compares the whole reply, so an extra key beside arg0 would fail here even if the count were
    // right.
    EXPECT_EQ(client.ask(request("vmdbCount")), common::Value(common::Dictionary{{"arg0", common::Value::int64(3)}}));
    EXPECT_EQ(platform::testkit::readText(recording(12)), "second");
    // Records 11 and 13 were made without a body argument and so carry the helper's default text;
    // only 12 was given its own.
    for (std::int64_t n : {11, 13}) EXPECT_EQ(platform::testkit::readText(recording(n)), "amr-bytes");

    // The dates are 100 for 11 and 200 for both 12 and 13. Newest first puts the pair ahead of 11,
    // and the tie goes to the larger ident, which gives 13, 12, 11.
    const std::vector<std::int64_t> listed{13, 12, 11};
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const common::Value reply = client.ask(request("vmdbGetNth", static_cast<std::int64_t>(i)));
        EXPECT_EQ(numberAt(reply), listed[i]) << reply.description();
        EXPECT_EQ(*reply.stringAt("datapath"), "/var/mobile/Library/Voicemail/" + std::to_string(listed[i]) + ".amr");
        // The reply tells where the recording lies but has no recording string of its own; an app
        // reads the file through datapath.
        EXPECT_EQ(reply.stringAt("recording"), nullptr);
    }
    EXPECT_EQ(numberAt(client.ask(request("vmdbGetNth"))), 13);  // no position: the first
    // Three rows have the positions 0 to 2, so 3 is the first one past the end. The answer is an
    // empty record with number 0 and an empty sender, not an error.
    const common::Value past = client.ask(request("vmdbGetNth", 3));
    EXPECT_EQ(numberAt(past), 0);
    EXPECT_EQ(*past.stringAt("sender"), "");

    // The request type is matched with its case: vmdbcount differs from the valid vmdbCount in one
    // letter. There is no vmdbDelete either; the wearer removes a voicemail with vmdbMarkTrash.
    for (const char* unknown : {"vmdbcount", "vmdbDelete"})
        EXPECT_EQ(client.ask(request(unknown)),
                  common::Value(common::Dictionary{{"errorRequestType", common::Value("Unrecognized request_type in request")}}));
    // Without a usable request type nothing answers: the next reply is the next request's.
    client.tell(common::Value(common::Dictionary{{"request_type", common::Value::int64(3)}}));
    // The first message has a request type that is no string, this one has none at all. Both go
    // out with tell, since waiting for a reply would wait for something that is not sent. The
    // count further down shows that the connection still works and that no stray reply stands
    // ahead of its own.
    client.tell(common::Value(common::Dictionary{{"arg0", common::Value::int64(3)}}));
    EXPECT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "request_type_string not a string"));
    EXPECT_EQ(count(client), 3);
}

// Three things the phone can do to stored voicemails, run in a row on one set of rows: deletes, an
// add whose recording fails and is sent again, and a reset. Each part relies on the counts left by
// the one before.
TEST_F(VoicemailEndToEndTest, PhoneDeletesAndResetsRemoveRowsAndRecordingsButNothingOutsideTheVoicemailFolder) {
    VoicemailApp& client = app();
    ASSERT_EQ(count(client), 0) << log();
    ASSERT_TRUE(phoneSends(adds({voicemail(21, 100), voicemail(22, 200), voicemail(23, 300)})));
    // Taking the three add announcements here lets the waits after the delete session count
    // deletes only.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.awaitDidChange()) << log();

    // Files outside the folder that a deleted record names stay.
    const auto outside = device_.host("/var/mobile/Library/victim.txt");
    std::ofstream(outside) << "keep";
    // Number 99 was not stored, so no row leads to a file and the path in the record is the only
    // lead. It begins with the voicemail folder but steps out of it through "..", so comparing the
    // start of the string would not be enough to keep victim.txt.
    tr::TikloPhoneVoicemailMeta stranger = voicemail(99, 1);
    stranger.voicemailBody.reset();
    stranger.dataPath = "/var/mobile/Library/Voicemail/../victim.txt";
    // The copy keeps the missing body and names the same file directly. It gets number 98 so that
    // the session holds two different records.
    tr::TikloPhoneVoicemailMeta absolute = stranger;
    absolute.identifier = absolute.voicemailNumber = 98;
    absolute.dataPath = "/var/mobile/Library/victim.txt";
    tr::TikloPhoneVoicemailMeta deleted = voicemail(22, 200);
    deleted.voicemailBody.reset();
    // The two records with outside paths come first, so the delete of 22 also shows that they do
    // not stop the rest of the session.
    ASSERT_TRUE(phoneSends({{stranger, 3}, {absolute, 3}, {deleted, 3}}));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(client.awaitDidChange()) << log();  // every delete is announced
    EXPECT_EQ(platform::testkit::readText(outside), "keep");
    EXPECT_FALSE(std::filesystem::exists(recording(22)));
    EXPECT_TRUE(std::filesystem::exists(recording(21)));
    EXPECT_EQ(count(client), 2);
    // With 22 gone, 23 with date 300 is the newest row and takes position 0.
    EXPECT_EQ(numberAt(client.ask(request("vmdbGetNth", 0))), 23);

    // A recording that cannot be written fails the session; the phone's resend lands.
    std::filesystem::create_directories(recording(24));
    // A directory stands at the path where this recording has to be written, so the write fails.
    // The row is not kept without its recording: the count stays at 2.
    ASSERT_TRUE(phoneSends(adds({voicemail(24, 400)}), 2011)) << log();
    EXPECT_EQ(count(client), 2);
    // The directory must go before the resend, or the second write would fail too. It is still
    // empty, which std::filesystem::remove needs to delete a directory.
    std::filesystem::remove(recording(24));
    ASSERT_TRUE(phoneSends(adds({voicemail(24, 400)})));
    ASSERT_TRUE(client.awaitDidChange());
    EXPECT_EQ(count(client), 3);
    EXPECT_EQ(platform::testkit::readText(recording(24)), "amr-bytes");

    // A reset empties everything, unannounced.
    const std::size_t sessions = phone_->state.snapshot().endings.size();
    // The number of endings is taken before the reset is asked for. The earlier sends have ended
    // sessions as well, so waiting for just one ending would succeed at once.
    phoneService_->setNeedsResetSync();
    ASSERT_TRUE(phone_->state.waitUntil([&](const PhoneState& s) { return s.endings.size() > sessions; }));
    EXPECT_EQ(phone_->state.snapshot().sendingResets.back(), true);
    // The session ends once the reset is taken; the database and its recordings are emptied on the
    // daemon's own queue just after.
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return count(client) == 0; }));
    // The files are polled one by one, because a count of 0 speaks for the rows and not for the
    // recordings.
    for (std::int64_t n : {21, 23, 24})
        EXPECT_TRUE(platform::testkit::waitUntil([&] { return !std::filesystem::exists(recording(n)); })) << n;
    // A reset empties the database but leaves its file in place.
    EXPECT_TRUE(std::filesystem::exists(device_.host(std::string(kFolder) + "/tiklo.db")));
    // Zero proves something only because every earlier announcement was taken: three adds, three
    // deletes and the resent add make seven waits. A missed wait above would show up here as an
    // event of the reset.
    EXPECT_EQ(client.pendingEvents(), 0u);
}

// The helper takes number, identifier and date. The three rows are therefore 31 with identifier
// 500, 41 with identifier 31, and 51 with identifier 600.
TEST_F(VoicemailEndToEndTest, PhoneDeletesMatchTheIdentifierThenTheNumberNeverAnotherRecordsIdentifier) {
    VoicemailApp& client = app();
    ASSERT_EQ(count(client), 0) << log();
    // 41's identifier equals 31's number; 51 is deleted by a record the phone knows only by number.
    const tr::TikloPhoneVoicemailMeta first = voicemailWithIdentifier(31, 500, 100);
    ASSERT_TRUE(phoneSends(adds({first, voicemailWithIdentifier(41, 31, 200), voicemailWithIdentifier(51, 600, 300)})));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.awaitDidChange()) << log();

    // Sent twice on purpose. The first delete finds identifier 500 and removes 31. The second
    // finds neither identifier 500 nor number 31, and it must not take the 31 that is the
    // identifier of voicemail 41.
    tr::TikloPhoneVoicemailMeta repeated = first;
    repeated.voicemailBody.reset();
    // No row has identifier 9999, so the match falls back to the number and removes 51.
    tr::TikloPhoneVoicemailMeta byNumber = voicemailWithIdentifier(51, 9999, 300);
    byNumber.voicemailBody.reset();
    ASSERT_TRUE(phoneSends({{repeated, 3}, {repeated, 3}, {byNumber, 3}}));
    // The repeated delete removes nothing and is announced all the same, hence three waits for two
    // removed rows.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(client.awaitDidChange()) << log();
    EXPECT_EQ(count(client), 1);
    const common::Value left = client.ask(request("vmdbGetNth", 0));
    EXPECT_EQ(numberAt(left), 41) << left.description();
    // The row left has the identifier 31 that the repeated delete could have mistaken for a
    // number.
    EXPECT_EQ(left.int64At("ident"), 31);
}

// Follows the wearer's actions both ways: back to the app that asked, and out to the phone in
// sending sessions. The second app is there to show who is not told.
TEST_F(VoicemailEndToEndTest, TheWearersActionsChangeOnlyTheirBitAndReachThePhoneInOrder) {
    VoicemailApp& client = app();
    VoicemailApp& bystander = app();
    ASSERT_EQ(count(client), 0) << log();
    ASSERT_EQ(count(bystander), 0);
    ASSERT_TRUE(phoneSends(adds({voicemail(31, 100), voicemail(32, 200)})));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(client.awaitDidChange()) << log();
    // The bystander's add announcements are used up here, so that the later check for no pending
    // events speaks about the actions alone.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(bystander.awaitDidChange());

    // Mark read with forged flags (trashed, hidden, no recording): only bit 1 changes.
    common::Value markRead = client.ask(request("vmdbGetNth", 1));
    // Position 1 is the older of the two, 31 with date 100. The reply to vmdbGetNth is reused as
    // the request: the row's fields stay and a request type is added.
    ASSERT_EQ(numberAt(markRead), 31);
    markRead.set("request_type", common::Value("vmdbMarkRead"));
    // 12 is 4 + 8 and holds neither the read bit 1 nor the recording bit 2. The stored flags were
    // 2, and marking read makes them 2 | 1 = 3. Had the request's flags been taken over, bits 4
    // and 8 would show up at the phone and in the next listing.
    markRead.set("flags", common::Value::int64(12));
    client.tell(markRead);
    ASSERT_TRUE(client.awaitDidChange()) << log();
    ASSERT_TRUE(phone_->state.waitUntil([](const PhoneState& s) { return s.received.size() == 1; })) << log();
    EXPECT_EQ(phone_->state.snapshot().received[0].type, 2);
    EXPECT_EQ(phone_->state.snapshot().received[0].record.flags, tr::kVoicemailFlagRecordingPresent | tr::kVoicemailFlagRead);
    // Still two rows: the forged trashed flag in a read request does not delete anything.
    EXPECT_EQ(count(client), 2);
    EXPECT_EQ(client.ask(request("vmdbGetNth", 1)).int64At("flags"), 3);

    // Trash: the recording and the row go, the phone hears a delete.
    common::Value markTrash = client.ask(request("vmdbGetNth", 0));
    // 32 has the later date 200 and so comes first; marking 31 read has not changed the order.
    ASSERT_EQ(numberAt(markTrash), 32);
    markTrash.set("request_type", common::Value("vmdbMarkTrash"));
    markTrash.set("datapath", common::Value("/var/mobile/Library/Voicemail/31.amr"));  // forged: the stored path counts
    client.tell(markTrash);
    ASSERT_TRUE(client.awaitDidChange()) << log();
    ASSERT_TRUE(phone_->state.waitUntil([](const PhoneState& s) { return s.received.size() == 2; })) << log();
    // A trash reaches the phone as type 3, although the app marks the row in the same way as for a
    // read.
    EXPECT_EQ(phone_->state.snapshot().received[1].type, 3);
    EXPECT_EQ(phone_->state.snapshot().received[1].record.voicemailNumber, 32);
    EXPECT_FALSE(std::filesystem::exists(recording(32)));
    EXPECT_TRUE(std::filesystem::exists(recording(31)));
    EXPECT_EQ(count(client), 1);
    // Announcements of actions go to the requester only.
    EXPECT_EQ(count(bystander), 1);
    EXPECT_EQ(bystander.pendingEvents(), 0u);

    // Two actions on one voicemail, back to back: both reach the phone, in order.
    common::Value again = client.ask(request("vmdbGetNth", 0));
    // Only 31 is left. The same dictionary serves both requests, with nothing but its request type
    // changed in between, and the second goes out without waiting for the first to be handled.
    ASSERT_EQ(numberAt(again), 31);
    again.set("request_type", common::Value("vmdbMarkRead"));
    client.tell(again);
    again.set("request_type", common::Value("vmdbMarkTrash"));
    client.tell(again);
    // Two changes had arrived before, so four means both new ones are there, whether they came in
    // one session or two. The read must come ahead of the trash: 2, then 3.
    ASSERT_TRUE(phone_->state.waitUntil([](const PhoneState& s) { return s.received.size() == 4; })) << log();
    const PhoneState afterBoth = phone_->state.snapshot();
    EXPECT_EQ(afterBoth.received[2].type, 2);
    EXPECT_EQ(afterBoth.received[3].type, 3);
    EXPECT_EQ(afterBoth.received[3].record.voicemailNumber, 31);
    EXPECT_EQ(count(client), 0);

    // An unentitled app is refused.
    VoicemailApp& stranger = app(false);
    // The raw reply is needed because the refusal is an error reply and not a dictionary.
    auto refused = stranger.askRaw(request("vmdbCount"));
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->starts_with("reply-error")) << *refused;
    EXPECT_NE(log().find("refusing a client without the entitlement"), std::string::npos);
}

// Types 0 and 4 lie just outside the known range of 1 to 3. They come ahead of the valid add, so a
// session that stopped at the first unknown type would leave 73 unstored.
TEST_F(VoicemailEndToEndTest, ChangesOfUnknownTypesAreSkippedAndTheSessionStillApplies) {
    VoicemailApp& client = app();
    ASSERT_EQ(count(client), 0) << log();
    ASSERT_TRUE(phoneSends({{voicemail(71, 100), 0}, {voicemail(72, 200), 4}, {voicemail(73, 300), 1}})) << log();
    ASSERT_TRUE(client.awaitDidChange()) << log();
    EXPECT_EQ(count(client), 1);
    EXPECT_EQ(numberAt(client.ask(request("vmdbGetNth", 0))), 73);
    // A skipped change leaves no recording either, though its record carried a body.
    for (std::int64_t n : {71, 72}) EXPECT_FALSE(std::filesystem::exists(recording(n))) << n;
    EXPECT_TRUE(std::filesystem::exists(recording(73)));
}

TEST_F(VoicemailEndToEndTest, ASendingSessionThePhoneCancelledIsFollowedByOneCarryingTheSameChanges) {
    VoicemailApp& client = app();
    ASSERT_EQ(count(client), 0) << log();
    ASSERT_TRUE(phoneSends(adds({voicemail(81, 100)})));
    ASSERT_TRUE(client.awaitDidChange()) << log();

    // Set up before the wearer acts, so that the first session carrying the action is the one the
    // phone cancels.
    phone_->cancelReceivingSessions(phoneQueue_, 1);
    common::Value markRead = client.ask(request("vmdbGetNth", 0));
    ASSERT_EQ(numberAt(markRead), 81);
    markRead.set("request_type", common::Value("vmdbMarkRead"));
    client.tell(markRead);
    // Both lists have to hold one change: the refused one from the cancelled session and the
    // received one from the session after it.
    ASSERT_TRUE(phone_->state.waitUntil([](const PhoneState& s) { return s.refused.size() == 1 && s.received.size() == 1; })) << log();
    const PhoneState after = phone_->state.snapshot();
    // The retry has to carry the same type, number and flags as the session that was cancelled.
    for (const PhoneChange& change : {after.refused[0], after.received[0]}) {
        EXPECT_EQ(change.type, 2);
        EXPECT_EQ(change.record.voicemailNumber, 81);
        EXPECT_EQ(change.record.flags, tr::kVoicemailFlagRecordingPresent | tr::kVoicemailFlagRead);
    }
    // The log line shows where the second session comes from: on seeing the cancelled one end, the
    // daemon tells the service again that it has changes.
    EXPECT_NE(log().find("calling setHasChangesAvailable session.wasCancelled"), std::string::npos);

    // Applied once: the next action's session carries only its own change.
    markRead.set("request_type", common::Value("vmdbMarkTrash"));
    client.tell(markRead);
    // The wait accepts more than two changes so that the exact check below can catch a repeat. If
    // the applied read were still pending, it would come again as type 2 beside the delete, making
    // three received.
    ASSERT_TRUE(phone_->state.waitUntil([](const PhoneState& s) { return s.received.size() >= 2; })) << log();
    ASSERT_TRUE(client.awaitDidChange()) << log();
    const PhoneState last = phone_->state.snapshot();
    ASSERT_EQ(last.received.size(), 2u);
    EXPECT_EQ(last.received[1].type, 3);
}

TEST_F(VoicemailEndToEndTest, PurgesGiveUpTheRecordingsAtUrgencyThreeAndFourAndAskThePhoneForAReset) {
    VoicemailApp& client = app();
    ASSERT_EQ(count(client), 0) << log();
    // The bodies are 5 and 7 bytes long, the source of the 12 expected below.
    ASSERT_TRUE(phoneSends(adds({voicemail(41, 100, "12345"), voicemail(42, 200, "1234567")})));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(client.awaitDidChange()) << log();
    // These 15 bytes must not be counted or removed: the extension is compared with its case, and
    // AMR is not amr. Counting them would give 27.
    std::ofstream(device_.host(std::string(kFolder) + "/notes.AMR")) << "not a recording";

    const common::Dictionary info{{purgeable::kVolumeKey, common::Value("/private/var")}};
    // Gives -1 when the call fails or returns no dictionary, so the zeros expected below are real
    // answers.
    auto amountAt = [&](int urgency, const common::Dictionary& asked) -> std::int64_t {
        auto answer = purgeable::call("com.tamsor.tiklophone.sarnex", purgeable::CallbackKind::Amount, urgency, asked);
        if (!answer || !*answer) return -1;
        return (*answer)->at(purgeable::kAmountKey).asInt64().value_or(-1);
    };
    EXPECT_EQ(amountAt(3, info), 12);
    EXPECT_EQ(amountAt(4, info), 12);
    // Urgencies 2 and 5 sit just outside the accepted 3 and 4. They are answered with 0, not left
    // without an answer.
    EXPECT_EQ(amountAt(2, info), 0);
    EXPECT_EQ(amountAt(5, info), 0);
    const common::Dictionary elsewhere{{purgeable::kVolumeKey, common::Value("/no/such/volume")}};
    // A volume that cannot be identified does not count as the voicemail volume, even at an
    // accepted urgency.
    EXPECT_EQ(amountAt(3, elsewhere), 0);
    auto echoed = purgeable::call("com.tamsor.tiklophone.sarnex", purgeable::CallbackKind::Amount, 3, elsewhere);
    ASSERT_TRUE(echoed && *echoed);
    // The volume asked about comes back unchanged in the answer, also when the amount is 0.
    EXPECT_EQ((*echoed)->at(purgeable::kVolumeKey), common::Value("/no/such/volume"));

    // A purge below urgency 3 must leave both rows alone, which the count after it confirms.
    auto refused = purgeable::call("com.tamsor.tiklophone.sarnex", purgeable::CallbackKind::Purge, 2, info);
    ASSERT_TRUE(refused && *refused);
    EXPECT_EQ((*refused)->at(purgeable::kAmountKey).asInt64(), 0);
    EXPECT_EQ(count(client), 2);

    const std::size_t sessions = phone_->state.snapshot().sendingResets.size();
    auto purged = purgeable::call("com.tamsor.tiklophone.sarnex", purgeable::CallbackKind::Purge, 3, info);
    ASSERT_TRUE(purged && *purged);
    // The database removes the recordings it names first; nothing was left for the sweep.
    EXPECT_EQ((*purged)->at(purgeable::kAmountKey).asInt64(), 0);
    EXPECT_EQ(count(client), 0);
    for (std::int64_t n : {41, 42}) EXPECT_FALSE(std::filesystem::exists(recording(n)));
    EXPECT_TRUE(std::filesystem::exists(device_.host(std::string(kFolder) + "/notes.AMR")));
    // Needs a session newer than the purge and a reset as the latest one; an older session would
    // otherwise satisfy the wait.
    EXPECT_TRUE(phone_->state.waitUntil([&](const PhoneState& s) { return s.sendingResets.size() > sessions && s.sendingResets.back(); }))
        << log();
    // This callback returns no dictionary. The outer optional is set because the call went
    // through, and the inner one is empty.
    auto cancelled = purgeable::call("com.tamsor.tiklophone.sarnex", purgeable::CallbackKind::Third, 0, {});
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(*cancelled);
}

TEST_F(VoicemailEndToEndTest, TheTrashNotificationFromThePhoneAppEmptiesTheDatabaseAndFromAnyoneElseDoesNothing) {
    {
        VoicemailApp& client = app();
        ASSERT_EQ(count(client), 0) << log();
        ASSERT_TRUE(phoneSends(adds({voicemail(51, 100), voicemail(52, 200)})));
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(client.awaitDidChange()) << log();
        ASSERT_EQ(count(client), 2);  // stored before the job is ended
    }
    // The apps go before the job is ended, since a connection is one of the things that start the
    // daemon. The reference above is scoped to its block because this destroys the object it
    // names.
    apps_.clear();
    ASSERT_EQ(device_.zidevectl({"kill", std::string(kJob)}).status, 0);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_.listedPid(std::string(kJob)) <= 0; }));

    // Posted by a wearer's process without the phone app's entitlement: refused, the job stays down.
    VoicemailApp& other = app(false);
    auto refusedPost = other.post("com.tamsor.tiklophone.vm.trash_db");
    ASSERT_TRUE(refusedPost);
    EXPECT_EQ(*refusedPost, "post-error 1");
    // A pid of 0 or less means the job is not running, so the refused post has not launched it.
    EXPECT_LE(device_.listedPid(std::string(kJob)), 0);
    EXPECT_TRUE(std::filesystem::exists(recording(51)));

    // Posted by the phone app: the job starts and empties the database.
    VoicemailApp& phoneApp = app();
    // The reply only says that the notification was posted. The job still has to start and empty
    // the database, so the result is polled. Only files are watched until then, because a count
    // could start the daemon by itself and hide a notification that did not.
    ASSERT_EQ(phoneApp.post("com.tamsor.tiklophone.vm.trash_db"), "posted");
    // The count waits behind the emptying on the database queue.
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        return !std::filesystem::exists(recording(51)) && !std::filesystem::exists(recording(52));
    })) << log();
    EXPECT_EQ(count(phoneApp), 0);
    // The stream handler writes this line, which shows that the event was delivered to it.
    EXPECT_NE(log().find("Beginning XPC transaction for com.tamsor.notifyd.matching notification named com.tamsor.tiklophone.vm.trash_db"),
              std::string::npos);
}

// Builds an old database by hand, lets the daemon open it, then stops the daemon and reads the
// file directly to see what the migration left.
TEST_F(VoicemailEndToEndTest, AVersionZeroFileIsMigratedToVersionTwoKeepingItsRows) {
    const auto folder = device_.host(std::string(kFolder));
    std::filesystem::create_directories(folder);
    {
        platform::Queue queue = platform::Queue::serial("test.sqlite");
        // The database is opened, filled and closed inside the queue it was given, and sync waits
        // for that. The file is therefore closed before the daemon starts.
        queue.sync([&] {
            platform::sqlite::DatabaseOptions options;
            options.journal = platform::sqlite::Journal::Rollback;
            options.mode = 0666;
            options.queue = queue;
            platform::sqlite::Database db(std::string(kFolder) + "/tiklo.db", std::move(options));
            // The script sets no user_version, which SQLite then reports as 0. The table has nine
            // columns, and its one row holds a NULL sender and a text remote_uid to see how old
            // values read afterwards.
            ASSERT_TRUE(db.executeScript(
                "create table vmmeta (vm_number INTEGER,ident INTEGER,remote_uid TEXT,date REAL,sender TEXT,callback TEXT,duration REAL,"
                "datapath TEXT,flags INTEGER, primary key (date,ident));"
                "insert into vmmeta values (61, 61, '7', 50.5, NULL, '+1', 12, '/var/mobile/Library/Voicemail/61.amr', 2);"));
        });
    }
    // The wearer's files, as the daemon made them.
    for (const auto& path : {folder, folder / "tiklo.db"}) ASSERT_EQ(::chown(path.c_str(), common::fs::kMobileUid, common::fs::kMobileUid), 0);
    VoicemailApp& client = app();
    ASSERT_EQ(count(client), 1) << log();
    const common::Value row = client.ask(request("vmdbGetNth", 0));
    EXPECT_EQ(numberAt(row), 61);
    // The text '7' is read back as an integer, the NULL sender as an empty string, and the REAL
    // duration as the integer 12.
    EXPECT_EQ(row.int64At("remote_uid"), 7);
    EXPECT_EQ(*row.stringAt("sender"), "");
    EXPECT_EQ(row.int64At("duration"), 12);
    // The steps run one after the other, 0 to 1 and then 1 to 2, with the commit logged at the
    // end.
    EXPECT_NE(log().find("migrated from 0 to 1"), std::string::npos);
    EXPECT_NE(log().find("migrated from 1 to 2"), std::string::npos);
    EXPECT_NE(log().find("migration completed and COMMIT TRANSACTION"), std::string::npos);
    // The daemon is stopped first, so the check below opens the file after the daemon's own
    // connection is gone.
    ASSERT_EQ(device_.zidevectl({"kill", std::string(kJob)}).status, 0);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_.listedPid(std::string(kJob)) <= 0; }));
    platform::Queue queue = platform::Queue::serial("test.sqlite.check");
    queue.sync([&] {
        platform::sqlite::DatabaseOptions options;
        options.journal = platform::sqlite::Journal::Rollback;
        options.queue = queue;
        platform::sqlite::Database db(std::string(kFolder) + "/tiklo.db", std::move(options));
        auto version = db.prepare("PRAGMA user_version;");
        ASSERT_TRUE(version && *version->step());
        EXPECT_EQ(*version->integer(0), 2);
        auto columns = db.prepare("PRAGMA table_info(vmmeta);");
        ASSERT_TRUE(columns);
        // table_info returns one row per column, so counting rows counts columns: the nine created
        // above and two that the migration added make 11.
        int n = 0;
        while (*columns->step()) ++n;
        EXPECT_EQ(n, 11);
    });
}

}  // namespace
}  // namespace tiklophoned::testing
