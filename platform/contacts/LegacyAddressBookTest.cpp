// The legacy contacts database in a fresh device root: staged changes kept only by a save,
// linking in batches of the most recent persons, the repairs, the pending merge or delete
// actions and moves between sources, each call in the call log.

#include "platform/contacts/LegacyAddressBook.h"

#include <gtest/gtest.h>

#include "platform/contacts/ContactsConstants.h"
#include "platform/ipc/IpcTestSupport.h"

namespace platform::contacts::legacy {
namespace {

// Each test gets its own device root and therefore its own empty database. Within a test, several
// handles can be open on the same file.
class LegacyAddressBookTest : public ipc::testing::DeviceRootFixture {
protected:
    // The skeleton is built under root_, so the base set-up has to run first.
    void SetUp() override {
        DeviceRootFixture::SetUp();
        ASSERT_TRUE(common::fs::createSkeleton(root_));
    }

    // Reports a failure with EXPECT because ASSERT cannot be used in a function that returns a
    // value. The caller then gets null.
    std::shared_ptr<AddressBook> openBook() {
        auto book = AddressBook::open({.forceInProcessLinking = true});
        EXPECT_TRUE(book) << book.error().description();
        return book ? *book : nullptr;
    }
};

TEST_F(LegacyAddressBookTest, RecordChangesLastOnlyOnceSavedAndAFailedSaveDropsThem) {
    RecordID local = 0;
    {
        // The inner scope ends the handle's life before any save. The source's number stays usable
        // afterwards because it is a row number and not tied to the handle.
        auto book = openBook();
        local = book->localSource()->value();
        ASSERT_TRUE(book->addPerson(local, "Ada", "Lovelace"));
        ASSERT_TRUE(book->addGroup(local, "Friends"));
    }  // released unsaved
    auto book = openBook();
    EXPECT_EQ(*book->personCount(local), 0);
    ASSERT_TRUE(book->addPerson(local, "Ada", "Lovelace"));
    ASSERT_TRUE(book->save());
    // Armed only after the good save, so the single failure falls on the save that would have kept
    // the group.
    ASSERT_TRUE(book->failNext(Fault::Save, 1));
    ASSERT_TRUE(book->addGroup(local, "Friends"));
    EXPECT_FALSE(book->save());
    // Asked through the same handle, so this shows the failed save discarded the staged group
    // rather than leaving it for a later save.
    EXPECT_EQ(*book->groupCount(local), 0);
    EXPECT_EQ(*openBook()->personCount(local), 1) << "another handle sees the saved person";
}

TEST_F(LegacyAddressBookTest, LinkingTakesTheMostRecentPersonsInBatchesAndLinksSameNames) {
    auto book = openBook();
    const RecordID local = book->localSource()->value();
    const RecordID account = *book->addAccount("acct-1");
    const RecordID remote = *book->addSource(account);
    const RecordID first = *book->addPerson(local, "Grace", "Hopper");
    std::vector<RecordID> others;
    for (int i = 0; i < 4; ++i) others.push_back(*book->addPerson(local, "P" + std::to_string(i), "Q"));
    // The twin differs from the first person in letter case and in source, and four others lie
    // between them. Only a match by name that ignores both case and source can join the two.
    const RecordID twin = *book->addPerson(remote, "grace", "HOPPER");
    ASSERT_TRUE(book->save());
    ASSERT_TRUE(book->isLinkDataValid().value());

    // Six persons, two at a time: the twin and the newest others first.
    std::vector<bool> answers;
    // Runs until a call answers that no unlinked person remains. A failed call ends the test
    // through the ASSERT, so the loop cannot spin on errors.
    for (;;) {
        auto more = book->linkRecentlyAddedPeople(2);
        ASSERT_TRUE(more) << more.error().description();
        answers.push_back(*more);
        if (!*more) break;
    }
    // Three calls suffice for six persons at a limit of two. The last working call already answers
    // false, with no extra empty round.
    EXPECT_EQ(answers, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(*book->linkedPersons(first), (std::vector<RecordID>{first, twin}));
    EXPECT_EQ(*book->linkedPersons(others[0]), (std::vector<RecordID>{others[0]}));

    // No limit: everyone at once, nothing left.
    ASSERT_TRUE(book->addPerson(local, "Late", "Comer"));
    ASSERT_TRUE(book->addPerson(local, "Later", "Comer"));
    EXPECT_EQ(book->linkRecentlyAddedPeople(0).value(), false);

    ASSERT_TRUE(book->spoilLinkData());
    EXPECT_EQ(book->isLinkDataValid().value(), false);
}

TEST_F(LegacyAddressBookTest, RepairsMendSortDataAndSourcesAndPendingActionsRunOnce) {
    auto book = openBook();
    const RecordID local = book->localSource()->value();
    const RecordID a = *book->addPerson(local, "Alan", "Turing");
    // The same name as the person before, giving the merge below a natural pair.
    const RecordID b = *book->addPerson(local, "Alan", "Turing");
    const RecordID c = *book->addPerson(local, "Kurt", "Goedel");
    // Sort keys are given to added records here, so the validity check below has something to
    // compare.
    ASSERT_TRUE(book->processAddedRecords());
    ASSERT_TRUE(book->save());

    bool flag = true;
    EXPECT_EQ(book->isSortDataValid(flag).value(), true);
    EXPECT_FALSE(flag) << "nothing to act on";
    ASSERT_TRUE(book->spoilSortData());
    // Set again because the previous call cleared it, and on the way in it tells whether the
    // caller wants an answer.
    flag = true;
    EXPECT_EQ(book->isSortDataValid(flag).value(), false);
    EXPECT_TRUE(flag);
    // With three persons, a batch size of one forces the repair through more than one statement.
    ASSERT_TRUE(book->resetSortData(1));
    EXPECT_EQ(book->isSortDataValid(flag).value(), true);

    ASSERT_TRUE(book->queueMergeAction(b, a));
    ASSERT_TRUE(book->queueDeleteAction(c));
    ASSERT_TRUE(book->performPendingMergeOrDeleteAction());
    // Three persons, less one merged away and one deleted, leave one.
    EXPECT_EQ(*book->personCount(local), 1);
    EXPECT_EQ(*book->pendingActionCount(), 0);
    EXPECT_TRUE(book->integrityCheck());
    ASSERT_TRUE(book->checkDefaultSourceIntegrityAndUpdateIfNeeded());
    EXPECT_EQ(book->localSource().value(), local);

    const auto log = AddressBook::callLog(kAddressBookFolder);
    // Guards the iterator arithmetic below, which would step before the beginning of a shorter
    // log.
    ASSERT_GE(log.size(), 6u);
    const std::vector<std::string> tail(log.end() - 6, log.end());
    // Some entries carry the record number, and the default-source check is logged under a shorter
    // name than its method's.
    EXPECT_EQ(tail, (std::vector<std::string>{"performPendingMergeOrDeleteAction", "personCount " + std::to_string(local), "pendingActionCount",
                                              "integrityCheck", "checkDefaultSourceIntegrity", "localSource"}));
}

TEST_F(LegacyAddressBookTest, MovesCarryPersonsAndGroupsAndRemovingAnAccountTakesItsSources) {
    auto book = openBook();
    const RecordID local = book->localSource()->value();
    const RecordID account = *book->addAccount("acct-2");
    const RecordID source = *book->addSource(account);
    const RecordID second = *book->addSource(account);
    // The second source must not take over as default from the first.
    EXPECT_EQ(book->defaultSourceOfAccount(account).value(), source);
    EXPECT_EQ(*book->sourcesOfAccount(account), (std::vector<RecordID>{source, second}));
    ASSERT_TRUE(book->addPerson(local, "Emmy", "Noether"));
    ASSERT_TRUE(book->addGroup(local, "Maths"));

    EXPECT_EQ(book->moveAllRecordsInSourceToSource(local, source).value(), true);
    EXPECT_EQ(book->moveAllRecordsInSourceToSource(local, source).value(), false) << "nothing left to move";
    EXPECT_EQ(*book->personCount(source), 1);
    EXPECT_EQ(*book->groupCount(source), 1);
    // Tests the result itself and not the answer in it: an unknown target is an error, while an
    // empty origin above is a success holding false.
    EXPECT_FALSE(book->moveAllRecordsInSourceToSource(local, 999)) << "no such source";

    ASSERT_TRUE(book->setSourceEnabled(local, false));
    ASSERT_TRUE(book->removeAccount(account));
    ASSERT_TRUE(book->save());
    EXPECT_EQ(book->accountWithIdentifier("acct-2").value(), std::nullopt);
    // Here too the call has to fail. A disabled source would give a successful result holding
    // false, as the local one does below.
    EXPECT_FALSE(book->sourceEnabled(source)) << "its sources went with it";
    EXPECT_EQ(book->sourceEnabled(local).value(), false);

    ASSERT_TRUE(book->failNext(Fault::CreateAccount, 1));
    EXPECT_FALSE(book->addAccount("acct-3"));
    // The same identifier works on the second try, so the count of one was used up and the failed
    // call left nothing in the way.
    EXPECT_TRUE(book->addAccount("acct-3"));
}

}  // namespace
}  // namespace platform::contacts::legacy
