// ContactDbMedic as its requesters meet it: started by a message to its service on a booted
// device, it runs its passes over the legacy contacts database (whose call log shows each call
// in order) and ends once no request came for 10 seconds of the device's clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "common/fs/Users.h"
#include "common/prefs/Preferences.h"
#include "daemons/ContactDbMedic/ContactDbMedic.h"
#include "platform/contacts/ContactsConstants.h"
#include "platform/contacts/LegacyAddressBook.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/LineProcess.h"
#include "platform/testkit/Processes.h"

namespace dbmedic::testing {
namespace {

namespace legacy = platform::contacts::legacy;

// The job's label equals the service name, so one string finds its log, its process and its exit
// status.
constexpr std::string_view kJob = "com.tamsor.ContactDbMedic";
// A pass leaves this entry in the call log when it opens the database, so counting it counts
// passes. It is compared as a whole string, arguments included.
constexpr const char* kOpen = "open forceInProcessLinking=1 background=0";

class ContactDbMedicEndToEndTest : public ::testing::Test {
protected:
    // Static because it initialises device_ while the fixture is still being constructed, when the
    // members declared after device_ don't exist yet.
    static platform::testkit::DeviceOptions options() {
        platform::testkit::DeviceOptions options;
        options.components = {"ContactDbMedic"};
        return options;
    }
    // The device boots before the book opens, since the database lives on it. A failed assertion
    // here keeps the test body from running, but TearDown still runs, possibly with an empty
    // book_.
    void SetUp() override {
        ASSERT_TRUE(device_.boot());
        auto book = legacy::AddressBook::open({});
        ASSERT_TRUE(book) << book.error().description();
        book_ = *book;
        local_ = book_->localSource()->value();
    }
    // The log is read before the shutdown, and only for a failed test. The clients and this
    // process's own handle on the database go before the device they use.
    void TearDown() override {
        if (HasFailure()) std::cerr << "ContactDbMedic:\n" << log() << "\n";
        requesters_.clear();
        book_.reset();
        device_.shutdown();
    }

    // A requester, run as mobile; with or without the client entitlement.
    platform::testkit::LineProcess& requester(bool entitled = true) {
        // Left empty for a sender without the entitlement, which still reaches the service and
        // must be turned down by the program.
        common::Dictionary entitlements;
        if (entitled) entitlements[std::string(kClientEntitlement)] = true;
        auto process = platform::testkit::LineProcess::spawn({CONTACTDBMEDIC_TEST_CLIENT}, entitlements,
                                                            std::pair<uid_t, gid_t>{common::fs::kMobileUid, common::fs::kMobileUid});
        // An EXPECT, because gtest's fatal assertions only work in functions that return void.
        EXPECT_TRUE(process);
        // The vector owns the clients through pointers, so a reference returned earlier stays
        // valid when a later call makes the vector grow.
        requesters_.push_back(std::move(process));
        return *requesters_.back();
    }
    // True when the client found the service and its send returned 0; a failed look-up prints
    // "sent -1". It says that the message is on its way, not that a pass has begun or ended, so
    // tests wait for a log line or a database call afterwards.
    static bool send(platform::testkit::LineProcess& process) {
        process.send("send");
        return process.expect("sent") == std::optional<std::string>("sent 0");
    }
    void setPreference(std::string_view key, std::int64_t value) {
        auto prefs = common::prefs::Preferences::forDomain(legacy::kPeoplePickerPrefsDomain);
        ASSERT_TRUE(prefs);
        ASSERT_TRUE(prefs->setValue(key, common::Value::int64(value)));
    }
    // The calls made since the test set the database up.
    std::vector<std::string> callsSince(std::size_t start) const {
        // The log is read again on each call. A start past its end is cut to its size and gives an
        // empty list: with 5 entries and a start of 7, both iterators are the end.
        auto calls = legacy::AddressBook::callLog(platform::contacts::kAddressBookFolder);
        return {calls.begin() + static_cast<std::ptrdiff_t>(std::min(start, calls.size())), calls.end()};
    }
    // Tests take this after their own preparations, so that the calls made by addPerson, save and
    // the like don't mix with those of the program.
    std::size_t callCount() const { return legacy::AddressBook::callLog(platform::contacts::kAddressBookFolder).size(); }
    // Counts exact matches after `start`. Asking for "close" twice therefore waits for the end of
    // the second pass, not just for the first.
    bool waitForCall(std::size_t start, const std::string& call, std::size_t times = 1) const {
        return platform::testkit::waitUntil(
            [&] {
                const auto calls = callsSince(start);
                return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call)) >= times;
            },
            std::chrono::seconds(20));
    }
    // Moves the device's clocks past the wait after a pass; true once the job has ended well.
    bool endsAfterItsWait() {
        // One second more than the 10 the program waits. The exit status is read only once no
        // process is listed, so it belongs to the run that has just ended.
        if (device_.deviceTool({"advance-clocks", "11"}).status != 0) return false;
        return platform::testkit::waitUntil([&] { return device_.listedPid(std::string(kJob)) == 0; }, std::chrono::seconds(20)) &&
               device_.listedExitStatus(std::string(kJob)) == std::optional<std::string>("0");
    }
    std::string log() const { return platform::testkit::readText(device_.jobLog(kJob)); }

    // Declared first so that it is destroyed last, after the book and the clients.
    platform::testkit::Device device_{options()};
    std::shared_ptr<legacy::AddressBook> book_;
    legacy::RecordID local_ = 0;
    std::vector<std::unique_ptr<platform::testkit::LineProcess>> requesters_;
};

TEST_F(ContactDbMedicEndToEndTest, OneRequestRunsOnePassInTheLibrarysOrderAndTheProgramEnds) {
    // The twins differ only in letter case and have Charles between them, so linking them can't
    // rest on equal spelling or on neighbouring records.
    const auto twin1 = *book_->addPerson(local_, "Ada", "Lovelace");
    ASSERT_TRUE(book_->addPerson(local_, "Charles", "Babbage"));
    const auto twin2 = *book_->addPerson(local_, "ada", "lovelace");
    const auto doomed = *book_->addPerson(local_, "Gone", "Soon");
    ASSERT_TRUE(book_->save());
    // Spoiled sort data is what brings rebuildSearchIndex and resetSortData into the expected
    // list; the last test leaves it intact and expects neither.
    ASSERT_TRUE(book_->spoilSortData());
    ASSERT_TRUE(book_->queueDeleteAction(doomed));
    const std::size_t start = callCount();

    ASSERT_TRUE(send(requester()));
    ASSERT_TRUE(waitForCall(start, "close")) << ::testing::PrintToString(callsSince(start));
    // The whole list is compared, so an extra, absent or misplaced call fails the test. Four
    // people fit into one linking call of 200, hence a single call and no sleep.
    EXPECT_EQ(callsSince(start), (std::vector<std::string>{kOpen, "integrityCheck", "isSortDataValid", "rebuildSearchIndex", "resetSortData 100",
                                                          "checkDefaultSourceIntegrity", "isLinkDataValid", "linkRecentlyAddedPeople 200",
                                                          "performPendingMergeOrDeleteAction", "close"}));
    const std::string text = log();
    for (const char* line : {"[DbMedic] Starting autolinking...", "[DbMedic] Using limit from code: 200", "[DbMedic] Using sleep time from code: 1",
                             "[DbMedic] Done autolinking."})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("Sleeping"), std::string::npos);
    EXPECT_TRUE(endsAfterItsWait());

    // Checked after the program has ended. Linking keeps both twins as records of their own, so of
    // the four people only the one queued for deletion is gone, which leaves 3.
    EXPECT_EQ(*book_->linkedPersons(twin1), (std::vector<legacy::RecordID>{twin1, twin2}));
    EXPECT_EQ(*book_->personCount(local_), 3);
    bool flag = true;
    EXPECT_EQ(book_->isSortDataValid(flag).value(), true);
}

TEST_F(ContactDbMedicEndToEndTest, ARequestDuringAPassLeadsToExactlyOneMorePassWithThePreferencesValues) {
    // With two people and a limit of 1 the first pass needs two linking calls, and the long sleep
    // between them holds the pass open while the second request is sent.
    setPreference(kAutolinkLimitKey, 1);
    setPreference(kAutolinkSleepSecondsKey, 1000);
    for (const char* name : {"A", "B"}) ASSERT_TRUE(book_->addPerson(local_, name, "Person"));
    ASSERT_TRUE(book_->save());
    const std::size_t start = callCount();

    // One person per linking call, 1000 s of the device's clock between calls.
    ASSERT_TRUE(send(requester()));
    // This line proves that the first pass is under way. A request sent before it could be taken
    // together with the first one and lead to no second pass.
    ASSERT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "[DbMedic] Sleeping for 1000 seconds...")) << log();
    ASSERT_TRUE(send(requester()));  // during the pass: taken once it ends
    // Exactly the sleep that was logged. One step is enough, because two people at one per call
    // leave a single gap.
    ASSERT_EQ(device_.deviceTool({"advance-clocks", "1000"}).status, 0);
    ASSERT_TRUE(waitForCall(start, "close", 2)) << ::testing::PrintToString(callsSince(start));
    EXPECT_TRUE(endsAfterItsWait());

    const auto calls = callsSince(start);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), kOpen), 2) << "two passes, no third";
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "integrityCheck"), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "performPendingMergeOrDeleteAction"), 2);
    // Two calls for A and B, then one in the second pass, which finds nobody new: 2 + 1 = 3.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "linkRecentlyAddedPeople 1"), 3) << "two in the first pass, one in the second";
    const std::string text = log();
    EXPECT_NE(text.find("[DbMedic] Using limit from defaults: 1"), std::string::npos);
    EXPECT_NE(text.find("[DbMedic] Using sleep time from defaults: 1000"), std::string::npos);
}

TEST_F(ContactDbMedicEndToEndTest, ARequestWithoutTheEntitlementRunsNoPassAndInvalidLinkDataSkipsOnlyLinking) {
    ASSERT_TRUE(book_->spoilLinkData());
    const std::size_t start = callCount();
    ASSERT_TRUE(send(requester(false)));
    ASSERT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "lacks com.tamsor.ContactDbMedic.client")) << log();
    // The clock isn't moved here: no pass ran, so there is no wait after one. Seeing the process
    // gone also makes sure that the next request starts a new one.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_.listedPid(std::string(kJob)) == 0; }, std::chrono::seconds(20)));
    // Not even an open: the sender is turned down before the database is touched.
    EXPECT_EQ(callsSince(start), std::vector<std::string>{});

    ASSERT_TRUE(send(requester()));
    ASSERT_TRUE(waitForCall(start, "close")) << ::testing::PrintToString(callsSince(start));
    // isLinkDataValid is followed directly by the pending merges and deletions, so bad link data
    // costs the linking step and nothing after it.
    EXPECT_EQ(callsSince(start), (std::vector<std::string>{kOpen, "integrityCheck", "isSortDataValid", "checkDefaultSourceIntegrity",
                                                          "isLinkDataValid", "performPendingMergeOrDeleteAction", "close"}));
    EXPECT_EQ(log().find("Starting autolinking"), std::string::npos);
    EXPECT_TRUE(endsAfterItsWait());
}

}  // namespace
}  // namespace dbmedic::testing
