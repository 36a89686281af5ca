// contactferryd as the phone meets it, in a booted device: the phone's reset session starts the
// daemon, which negotiates the encoding and saves the contacts (the whole book in each encoding,
// nothing sent back); the first unlock and a phone's store reset.

#include "daemons/contactferryd/StatusReporter.h"
#include "daemons/contactferryd/test/ContactFerryDevice.h"
#include "daemons/contactferryd/wire/ContactRecord.h"
#include "daemons/contactferryd/wire/VCardGlue.h"
#include "platform/device/Device.h"
#include "platform/ipc/Connection.h"
#include "platform/notify/Notify.h"
#include "platform/testkit/Watched.h"

namespace contactferryd::testing {
namespace {

using ContactFerryEndToEndTest = ContactFerryDevice;

TEST_F(ContactFerryEndToEndTest, APhoneResetStartsTheDaemonWhichChoosesFastAndSavesTheContacts) {
    phone_->script([](auto& s) {
        s.metadata = {{"encoding", common::Array{std::string("pbuf"), std::string("fast")}}};
        s.toSend = {added("A", "Alpha"), added("B", "Beta"), added("C", "Gamma")};
    });
    phone_->startResetSession();
    auto session = phone_->endedSession(1);
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->error);
    EXPECT_EQ(session->reply, (common::Dictionary{{"encoding", std::string("fast")}}));
    ASSERT_TRUE(daemonDone(1));
    auto all = stored();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].familyName, "Beta");
    EXPECT_TRUE(logged("Protected data available.", std::chrono::seconds(5)));
    EXPECT_EQ(shadowGuids(), (std::set<std::string>{"A", "B", "C"}));

    // Anyone may ask the status service; no session runs now.
    auto status = platform::ipc::Connection::toService(std::string(kStatusReporterService));
    status.activate();
    auto answer = status.sendWithReplySync(common::Dictionary{{std::string(kStatusRequestKey), std::string(kIsSyncingRequest)}});
    ASSERT_TRUE(answer) << answer.error().description();
    const common::Value* syncing = answer->find(kIsSyncingKey);
    ASSERT_TRUE(syncing && syncing->asBool());
    EXPECT_FALSE(*syncing->asBool());
    status.cancel();
}

TEST_F(ContactFerryEndToEndTest, LockedSinceBootTheDaemonWaitsForTheFirstUnlockBeforeItSyncs) {
    // A passcode, and the simulated device restarted: it boots locked.
    ASSERT_TRUE(device_.simulator().setPasscode("1234"));
    ASSERT_EQ(device_.zidevectl({"kill", "com.tamsor.platform.device", "9"}).status, 0);
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        auto state = device_.simulator().lockState();
        return state && state->locked && !state->unlockedSinceBoot;
    }));
    phone_->script([](auto& s) { s.toSend = {added("A", "Alpha")}; });
    phone_->startResetSession();
    ASSERT_TRUE(logged("Entered."));
    EXPECT_EQ(log().find("Protected data available."), std::string::npos);
    EXPECT_FALSE(phone_->waitForEndedSessions(1, std::chrono::milliseconds(0)));

    ASSERT_TRUE(device_.simulator().unlock(std::string("1234")));
    ASSERT_TRUE(logged("Protected data available."));
    // The phone's request waited in the link; asked again, the session runs now. The waiting
    // request may run first: a reset session after it empties the store before it fills it
    // again, so the test waits for an ended session that left the contact in place.
    phone_->startResetSession();
    ASSERT_TRUE(platform::testkit::waitUntil(
        [&] {
            auto all = phone_->sessions();
            return !all.empty() && all.back().ended && !all.back().error && store().contactCount().value_or(0) == 1u;
        },
        std::chrono::seconds(60)));
}

// One of the phone's contacts with what its change carries beside the contact.
struct PhoneLink {
    std::string to;
    bool image = false, name = false;
};
struct PhoneContact {
    platform::contacts::Contact contact;
    std::string linkGuid;
    std::vector<PhoneLink> links;
    bool isMe = false;
};

std::string phoneId(int i) {
    char id[8];
    std::snprintf(id, sizeof id, "P%03d", i);
    return id;
}

// 120 contacts: P000 the ME card, P001 to P003 one linked contact (P002 gives its name, P003
// its image), a thumbnail on every tenth, a Gregorian, a Hebrew and a year-less birthday.
std::vector<PhoneContact> phoneBook() {
    std::vector<PhoneContact> book;
    for (int i = 0; i < 120; ++i) {
        PhoneContact p{person(phoneId(i), "Phone"), phoneId(i), {}, i == 0};
        p.contact.givenName = "Person " + std::to_string(i);
        if (i % 10 == 0) p.contact.thumbnailImageData = common::Bytes{static_cast<std::uint8_t>(i), 0xFF, 0xD8};
        book.push_back(std::move(p));
    }
    for (int i : {1, 2, 3}) {
        book[i].linkGuid = phoneId(1);
        for (int j : {1, 2, 3})
            if (j != i) book[i].links.push_back({phoneId(j), j == 3, j == 2});
    }
    namespace pc = platform::contacts;
    book[10].contact.birthday = pc::DateComponents{.calendar = std::string(pc::kCalendarGregorian), .year = 1980, .month = 5, .day = 17};
    book[11].contact.nonGregorianBirthday = pc::DateComponents{.calendar = std::string(pc::kCalendarHebrew), .year = 5741, .month = 3, .day = 12};
    book[12].contact.birthday = pc::DateComponents{.calendar = std::string(pc::kCalendarGregorian), .month = 2, .day = 29};
    return book;
}

// A date's calendar (when asked: a Gregorian birthday carries none), year, month and day.
std::optional<std::tuple<std::optional<std::string>, std::optional<std::int32_t>, std::optional<std::int32_t>, std::optional<std::int32_t>>>
dayOf(const std::optional<platform::contacts::DateComponents>& date, bool withCalendar) {
    if (!date) return std::nullopt;
    return std::tuple(withCalendar ? date->calendar : std::nullopt, date->year, date->month, date->day);
}

SyncPhoneChange encoded(const PhoneContact& p, std::string_view encoding) {
    auto object = std::make_shared<contactferry::ABSPBABSyncObject>();
    object->setGuid(p.contact.identifier);
    object->setLinkGuid(p.linkGuid);
    if (encoding == "fast") object->setFastEncodingData(wire::fastSerialize(p.contact));
    else if (encoding == "pbuf") object->setPb(wire::toPBContact(p.contact));
    else object->setVcardData(wire::vCardData(p.contact));
    object->setThumbnail(p.contact.thumbnailImageData);
    if (p.isMe) object->setIsMe(true);
    for (const PhoneLink& link : p.links) {
        auto to = std::make_shared<contactferry::ABSPBLinkTo>();
        to->setToGuid(link.to);
        to->setIsImage(link.image);
        to->setIsName(link.name);
        object->addLinkTo(std::move(to));
    }
    contactferry::ABSPBSyncObject envelope;
    envelope.setAbSyncObject(std::move(object));
    return sealed(sync::ChangeType::Add, envelope);
}

TEST_F(ContactFerryEndToEndTest, APhoneResetInTheEncodingChosenFromTheOfferLandsTheWholeBookAndSendsNothingBack) {
    platform::testkit::Watched<int> finished;
    auto observed = platform::notify::registerHandler(kMultiSaveFinishedNotification, platform::Queue::serial("test.multisave"),
                                                      [finished] { finished.update([](int& n) { ++n; }); });
    ASSERT_TRUE(observed);
    struct Case {
        const char* what;
        std::optional<common::Array> offered;
        const char* chosen;
    } cases[] = {
        {"protobuf and fast", common::Array{std::string("pbuf"), std::string("fast")}, "fast"},
        {"protobuf", common::Array{std::string("pbuf")}, "pbuf"},
        {"vCard", common::Array{std::string("vCard")}, "vCard"},
        {"nothing", std::nullopt, "vCard"},
    };
    const std::vector<PhoneContact> book = phoneBook();
    std::set<std::string> guids;
    for (const PhoneContact& p : book) guids.insert(p.contact.identifier);
    int sessions = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SyncPhoneChange> changes;
        for (const PhoneContact& p : book) changes.push_back(encoded(p, c.chosen));
        phone_->script([&](auto& s) {
            s.metadata = c.offered ? common::Dictionary{{"encoding", *c.offered}} : common::Dictionary{};
            s.toSend = std::move(changes);
        });
        const std::size_t done = timesLogged("] Done.");
        phone_->startResetSession();
        // Each case ends two sessions: the phone's reset and the wrist's delta after it.
        auto session = phone_->endedSession(2 * sessions + 1);
        ASSERT_TRUE(session);
        ASSERT_FALSE(session->error) << session->error->description();
        EXPECT_EQ(session->reply, (common::Dictionary{{"encoding", std::string(c.chosen)}}));
        ASSERT_TRUE(daemonDone(done + 1));
        ++sessions;

        std::map<std::string, platform::contacts::Contact> landed;
        for (auto& contact : stored()) landed[contact.identifier] = contact;
        ASSERT_EQ(landed.size(), 120u);
        for (const PhoneContact& p : book) {
            const auto& got = landed[p.contact.identifier];
            EXPECT_EQ(got.givenName, p.contact.givenName) << p.contact.identifier;
            EXPECT_EQ(got.thumbnailImageData, p.contact.thumbnailImageData) << p.contact.identifier;
            EXPECT_EQ(dayOf(got.birthday, false), dayOf(p.contact.birthday, false)) << p.contact.identifier;
            EXPECT_EQ(dayOf(got.nonGregorianBirthday, true), dayOf(p.contact.nonGregorianBirthday, true)) << p.contact.identifier;
        }
        auto me = store().meContact();
        ASSERT_TRUE(me && *me);
        EXPECT_EQ((*me)->identifier, "P000");
        auto trio = store().unifiedContact("P002");
        ASSERT_TRUE(trio && *trio);
        std::map<std::string, std::pair<bool, bool>> members;
        for (const auto& m : (*trio)->linkedContacts) members[m.identifier] = {m.isPreferredForName, m.isPreferredForImage};
        EXPECT_EQ(members, (std::map<std::string, std::pair<bool, bool>>{{"P001", {false, false}}, {"P002", {true, false}}, {"P003", {false, true}}}));
        EXPECT_EQ(shadowGuids(), guids);
        // The session announced its end of the multi-save once.
        EXPECT_TRUE(finished.waitUntil([&](int n) { return n == sessions; }));

        // Nothing the phone sent comes back: the next delta offers only the favourites.
        auto back = wristSends();
        ASSERT_TRUE(back);
        EXPECT_FALSE(back->error);
        ASSERT_EQ(back->received.size(), 1u);
        EXPECT_TRUE(envelopeOf(back->received[0])->favoritesSyncObject());
        EXPECT_EQ(finished.snapshot(), sessions);
    }
}

// A contact the phone sent earlier is linked on this device when the rest of its cluster lands,
// which moves its date of change: it is not offered back either.
TEST_F(ContactFerryEndToEndTest, AContactLinkedWhenALaterChangeCompletesItsClusterIsNotSentBack) {
    const PhoneContact first{person("A", "Alpha"), "A", {{"B", false, true}}}, second{person("B", "Beta"), "A", {{"A", false, false}}};
    syncFromPhone({encoded(first, "fast")});
    ASSERT_TRUE(device_.simulator().advanceClocks(10));
    ASSERT_TRUE(phoneSends({encoded(second, "fast")}));
    auto pair = store().unifiedContact("A");
    ASSERT_TRUE(pair && *pair);
    EXPECT_EQ((*pair)->linkedContacts.size(), 2u);

    auto back = wristSends();
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->error);
    ASSERT_EQ(back->received.size(), 1u);
    EXPECT_TRUE(envelopeOf(back->received[0])->favoritesSyncObject());
}

TEST_F(ContactFerryEndToEndTest, APhoneResetEmptiesTheStoreTheShadowAndTheFavouritesBeforeItsChangesLand) {
    syncFromPhone({added("SYNCED", "Synced")});
    platform::contacts::SaveRequest existing;
    for (int i = 0; i < 300; ++i) existing.addContact(person("OLD" + std::to_string(i), "Old"));
    ASSERT_TRUE(store().execute(existing));
    std::filesystem::create_directories(device_.host("/var/mobile/Library/Preferences"));
    std::ofstream(device_.host(kSpeedDialPath)) << "<plist><array/></plist>";
    ASSERT_TRUE(stateFolder());
    std::ofstream(*stateFolder() / "Favorites.previous") << "<plist><array/></plist>";

    syncFromPhone({added("NEW", "New")});
    auto left = stored();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].identifier, "NEW");
    EXPECT_EQ(shadowGuids(), std::set<std::string>{"NEW"});
    EXPECT_FALSE(std::filesystem::exists(device_.host(kSpeedDialPath)));
    EXPECT_FALSE(std::filesystem::exists(*stateFolder() / "Favorites.previous"));
    ASSERT_TRUE(logged("...delete complete."));
    // 300 contacts go in three saves of at most 128.
    const std::string all = log();
    const std::size_t from = all.rfind("Deleting..."), to = all.rfind("...delete complete.");
    ASSERT_LT(from, to);
    const std::string emptying = all.substr(from, to - from);
    std::size_t saves = 0;
    for (std::size_t at = emptying.find("Save #perf metrics"); at != std::string::npos; at = emptying.find("Save #perf metrics", at + 1)) ++saves;
    EXPECT_EQ(saves, 3u);
}

}  // namespace
}  // namespace contactferryd::testing
