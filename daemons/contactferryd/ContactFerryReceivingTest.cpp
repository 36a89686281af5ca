// contactferryd applying what the phone sends, in a booted device: changes it cannot read are
// skipped one by one, a failed save is answered no and sent again, the favourites list is
// installed (and sent back as an older phone reads it), a census is checked.

#include "common/plist/PropertyList.h"
#include "daemons/contactferryd/test/ContactFerryDevice.h"
#include "daemons/contactferryd/wire/FastArchiveTesting.h"
#include "platform/alerts/AlertResponder.h"
#include "platform/notify/Notify.h"
#include "platform/testkit/Watched.h"
#include "tests/peers/phone/PhonePeer.h"

namespace contactferryd::testing {
namespace {

using wire::testing::FastArchive;

// Passes the choice of alerts on to the device fixture; the census test below needs them, the
// others do without.
class ContactFerryReceivingTest : public ContactFerryDevice {
protected:
    explicit ContactFerryReceivingTest(bool alerts = false) : ContactFerryDevice(alerts) {}
};

// Wraps the text as it stands, with no check that it holds one well-formed card, so a test can
// send what a parser should refuse. The link guid equals the contact's own guid, as for a contact
// linked to no other.
SyncPhoneChange vcardChange(const std::string& guid, const std::string& text) {
    auto object = std::make_shared<contactferry::ABSPBABSyncObject>();
    object->setGuid(guid);
    object->setLinkGuid(guid);
    object->setVcardData(common::Bytes(text.begin(), text.end()));
    contactferry::ABSPBSyncObject envelope;
    envelope.setAbSyncObject(std::move(object));
    return sealed(sync::ChangeType::Add, envelope);
}

TEST_F(ContactFerryReceivingTest, ChangesThatCannotBeReadAreSkippedOneByOneAndTheRestSaved) {
    // Each row pairs a change with the log line its refusal must leave. TRUNCATED announces a
    // string of 5 bytes and brings 2; HUGE announces 0x7FFFFFFF and brings none, so both end in
    // the same message.
    const struct {
        SyncPhoneChange change;
        const char* line;
    } bad[] = {
        {{sync::ChangeType::Add, common::Bytes{0xFF, 0xFF, 0xFF}}, "Wrong object type passed to addSyChange"},
        {contactChange("TRUNCATED", FastArchive{}.header("TRUNCATED").u16(2).i32(5).raw("ab", 2).b), "Unable to read string contents"},
        {contactChange("TAG", FastArchive{}.header("TAG").u16(512).str("x").b), "Unrecognized tag value"},
        {contactChange("CANNED", FastArchive{}.header("CANNED").u16(0x8001).byte(0).b), "Invalid byte in canned string."},
        {contactChange("HUGE", FastArchive{}.header("HUGE").u16(2).i32(0x7FFFFFFF).b), "Unable to read string contents"},
        {vcardChange("TWO", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:One\r\nN:One;;;;\r\nEND:VCARD\r\n"
                            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Two\r\nN:Two;;;;\r\nEND:VCARD\r\n"),
         "vCard parsing did not return exactly 1 contact."},
        {contactChange("EMPTY", std::nullopt), "Trying to add a contact but the protobuf has no decodable data."},
        {contactChange("CALENDAR", FastArchive{}.header("CALENDAR").u16(26).i32(12).byte(0).i32(1).i32(1).byte(1).byte(1).byte(99).b),
         "Invalid calendar code"},
    };
    // The bad changes stand between two good ones. If the daemon gave up at the first bad change,
    // GOOD2 would be lost; if it refused the whole batch, GOOD1 would be too.
    std::vector<SyncPhoneChange> changes{added("GOOD1", "First")};
    for (const auto& b : bad) changes.push_back(b.change);
    changes.push_back(added("GOOD2", "Second"));
    auto session = phoneSends(changes);
    ASSERT_TRUE(session);
    // Skipping a change is no failure of the session, so the phone has no cause to send the batch
    // again.
    EXPECT_FALSE(session->error);
    for (const auto& b : bad) EXPECT_TRUE(logged(b.line, std::chrono::seconds(1))) << b.line;
    auto all = stored();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].identifier, "GOOD1");
    EXPECT_EQ(all[1].identifier, "GOOD2");
    // The shadow must name just the contacts that were saved. A skipped guid in it would stand for
    // a contact the store does not hold.
    EXPECT_EQ(shadowGuids(), (std::set<std::string>{"GOOD1", "GOOD2"}));
    // Nothing of the skipped changes comes back: no contact, no deletion.
    auto back = wristSends();
    ASSERT_TRUE(back);
    // The one change is the favourites list, which the wrist sends even when it has no contact to
    // offer.
    ASSERT_EQ(back->received.size(), 1u);
    EXPECT_TRUE(envelopeOf(back->received[0])->favoritesSyncObject());

    // A save that fails answers the batch no; the phone's session fails and it sends again.
    ASSERT_TRUE(store().failNextSaves(1));
    auto failed = phoneSends({added("LATE", "Late")});
    ASSERT_TRUE(failed && failed->error);
    EXPECT_EQ(failed->error->code(), static_cast<std::int64_t>(sync::SyncError::ApplyFailed));
    // Store and shadow must agree after the failure: neither may have taken LATE, or the resend
    // below would start from a false state.
    EXPECT_EQ(stored().size(), 2u);
    EXPECT_FALSE(shadowGuids().contains("LATE"));
    // Nothing scripted anew: the phone sends the change it could not deliver again.
    auto resent = phoneSendsItsChanges();
    ASSERT_TRUE(resent);
    EXPECT_FALSE(resent->error);
    // Only one save was set to fail, so the second attempt succeeds and brings the store from 2
    // contacts to 3.
    EXPECT_EQ(stored().size(), 3u);
    EXPECT_TRUE(shadowGuids().contains("LATE"));
}

// Builds the whole list as one change of type Modify, its entries in the order given. Each tuple
// is guid, entry type and value; the name is made from the value, so "600" becomes "Name 600".
SyncPhoneChange favourites(std::vector<std::tuple<std::string, std::int32_t, std::string>> entries) {
    auto list = std::make_shared<contactferry::ABSPBFavoritesSyncObject>();
    for (const auto& [guid, type, value] : entries) {
        auto entry = std::make_shared<contactferry::ABSPBFavoritesEntry>();
        entry->setGuid(guid);
        entry->setEntryType(type);
        entry->setValue(value);
        entry->setName("Name " + value);
        entry->setLabel("_$!<Mobile>!$_");
        list->addEntry(std::move(entry));
    }
    contactferry::ABSPBSyncObject envelope;
    envelope.setFavoritesSyncObject(std::move(list));
    return sealed(sync::ChangeType::Modify, envelope);
}

TEST_F(ContactFerryReceivingTest, ThePhonesFavouritesBecomeTheSpeedDialListAndGoBackAsAnOlderPhoneReadsThem) {
    syncFromPhone({added("KNOWN", "Known")});
    // The installed list refers to a contact by this number and not by its guid, so it is read
    // from the store for the comparison below.
    const std::int64_t legacy = stored().at(0).legacyIdentifier;
    // The handler takes a copy of this object, and the wait at the end works because copies share
    // one count. It is registered after the first sync, so only the favourites sent below are
    // meant to be counted.
    platform::testkit::Watched<int> posted;
    auto observed = platform::notify::registerHandler(kFavoritesChangedNotification, platform::Queue::serial("test.favourites"),
                                                      [posted] { posted.update([](int& n) { ++n; }); });
    ASSERT_TRUE(observed);

    auto session = phoneSends({favourites({{"KNOWN", 0, "600"}, {"UNKNOWN", -1, "700"}})});
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->error);
    auto list = common::plist::readFile(device_.host(kSpeedDialPath));
    ASSERT_TRUE(list && list->array());
    // The entry whose guid matches no contact is kept: it gets -1 as its ABUid and no database
    // UUID, while the known one gets both.
    ASSERT_EQ(list->array()->size(), 2u);
    const common::Dictionary& known = *(*list->array())[0].dictionary();
    const common::Dictionary& unknown = *(*list->array())[1].dictionary();
    EXPECT_EQ(known.at("ABUid").asInt64(), legacy);
    ASSERT_TRUE(known.at("ABDatabaseUUID").string());
    EXPECT_EQ(*known.at("ABDatabaseUUID").string(), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(unknown.at("ABUid").asInt64(), -1);
    EXPECT_FALSE(unknown.contains("ABDatabaseUUID"));
    EXPECT_EQ(unknown.at("EntryType").asInt64(), -1);
    ASSERT_TRUE(stateFolder());
    auto previous = common::plist::readFile(*stateFolder() / "Favorites.previous");
    ASSERT_TRUE(previous);
    // The daemon also keeps what it installed in its state folder, and the two files must hold the
    // same list.
    EXPECT_EQ(*previous, *list);
    EXPECT_TRUE(posted.waitUntil([](int n) { return n == 1; }));

    // Both entries go to the phone; a phone of a "13V" build gets none of type -1.
    struct Case {
        const char* build;
        std::size_t entries;
    } cases[] = {{"15A100", 2}, {"13V42", 1}};
    // A second connection to the simulated phone, used only to change the build it reports.
    auto peer = peers::phone::PhonePeer::connect(common::fs::platformStateDir() / "companion-phone", "com.tamsor.test.phonebuild");
    ASSERT_TRUE(peer) << peer.error().description();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build);
        // Set before the session, so that the list is made for this build. "15A100" receives KNOWN
        // and UNKNOWN, 2 entries; "13V42" loses UNKNOWN, whose type is -1, and receives 1.
        ASSERT_TRUE((*peer)->setProperties({{"SystemBuildVersion", std::string(c.build)}}));
        auto sent = wristSends();
        ASSERT_TRUE(sent);
        ASSERT_EQ(sent->received.size(), 1u);
        auto envelope = envelopeOf(sent->received[0]);
        ASSERT_TRUE(envelope && envelope->favoritesSyncObject());
        const auto& entries = envelope->favoritesSyncObject()->entrys();
        // A missing list counts as 0, which no case expects, so this ASSERT also protects the
        // dereference and the index that follow.
        ASSERT_EQ(entries ? entries->size() : 0u, c.entries);
        EXPECT_EQ((*entries)[0]->guid(), "KNOWN");
        EXPECT_EQ((*entries)[0]->value(), "600");
    }
}

// The phone's statement of how many contacts it holds, before and after linked ones are merged.
// The count of favourites is fixed at 0, since the census test installs none.
SyncPhoneChange census(std::int64_t raw, std::int64_t unified, bool showAlert) {
    auto counts = std::make_shared<contactferry::ABSPBCountValidationObject>();
    counts->setRawCount(raw);
    counts->setUnifiedCount(unified);
    counts->setFavoritesCount(0);
    counts->setShowAlert(showAlert);
    contactferry::ABSPBSyncObject envelope;
    envelope.setCountValidationObject(std::move(counts));
    return sealed(sync::ChangeType::Modify, envelope);
}

// A fixture of its own because TEST_F builds its fixture without arguments, so alerts can be
// turned on only through a default constructor.
class ContactFerryCensusTest : public ContactFerryReceivingTest {
protected:
    ContactFerryCensusTest() : ContactFerryReceivingTest(true) {}
};

TEST_F(ContactFerryCensusTest, ALastingMismatchIsReportedOnceAndShownWhenThePhoneAsks) {
    // Two contacts with no link between them: the true census is 2 raw and 2 unified, and the
    // steps below agree with it or depart from it.
    syncFromPhone({added("A", "Alpha"), added("B", "Beta")});
    // Only the start of the line, as the counts after it differ from step to step.
    constexpr std::string_view kFault = "Census mismatch. Local: ";
    constexpr std::string_view kMatch = "Validation successful.";
    // The steps share one daemon and build on each other, so their order matters. The three
    // numbers are running totals: the repeated mismatch leaves them at 1, 1, 1, and the last step
    // raises the faults to 2 but not the notices, because the phone did not ask for an alert.
    struct Step {
        const char* what;
        SyncPhoneChange change;
        std::size_t matches, faults, notices;
    } steps[] = {
        {"a match", census(2, 2, true), 1, 0, 0},
        {"a mismatch the phone wants shown", census(3, 2, true), 1, 1, 1},
        {"the same mismatch again", census(3, 2, true), 1, 1, 1},
        {"a match clears it", census(2, 2, false), 2, 1, 1},
        {"a mismatch not to be shown", census(2, 5, false), 2, 2, 1},
    };
    for (auto& step : steps) {
        SCOPED_TRACE(step.what);
        auto session = phoneSends({step.change});
        ASSERT_TRUE(session);
        // A mismatch is reported on the device only; the session that brought the census still
        // succeeds.
        EXPECT_FALSE(session->error);
        EXPECT_EQ(timesLogged(kMatch), step.matches);
        EXPECT_EQ(timesLogged(kFault), step.faults);
        // Nobody answers the alert during the test, so it stays pending and the size of this list
        // is a running total too.
        auto pending = platform::alerts::listPendingAlerts();
        ASSERT_TRUE(pending) << pending.error().description();
        ASSERT_EQ(pending->size(), step.notices);
        // Without a notice there is no first element to look at.
        if (step.notices == 0) continue;
        const platform::alerts::Alert& notice = (*pending)[0].alert;
        EXPECT_EQ(notice.header, "Sync validation failure");
        EXPECT_EQ(notice.message, "Contact count mismatch. Please file a bugrel against \"Saffel ContactFerry\"");
        EXPECT_EQ(notice.defaultButton, "OK");
    }
}

}  // namespace
}  // namespace contactferryd::testing
