// The contacts store in a fresh device root with the notification broker in the test process:
// saves whole or not at all, unified contacts of link groups, the structured predicates, the
// ME card, and the change notice heard by other processes only (the writer is one).

#include "platform/contacts/ContactStore.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/core/Time.h"
#include "platform/contacts/ContactsConstants.h"
#include "platform/contacts/VCard.h"
#include "platform/ipc/IpcTestSupport.h"
#include "platform/notify/NotifyProtocol.h"
#include "platform/notify/broker/NotificationBroker.h"
#include "platform/testkit/Watched.h"

namespace platform::contacts {
namespace {

// Sets only the identifier and the two names; every other property keeps the default of Contact.
// The identifier may be empty, as in the vCard test, where the writer process is given the
// identifier separately.
Contact person(std::string identifier, std::string given, std::string family) {
    Contact c;
    c.identifier = std::move(identifier);
    c.givenName = std::move(given);
    c.familyName = std::move(family);
    return c;
}

class ContactStoreTest : public ipc::testing::DeviceRootFixture {
protected:
    // The order matters: the base fixture comes first, the directory skeleton is made in its root,
    // and the broker is serving before the store exists, so the first save already has a service
    // for its notice. A failed ASSERT here makes GoogleTest skip the test body but still run
    // TearDown, where resetting a null pointer does nothing.
    void SetUp() override {
        DeviceRootFixture::SetUp();
        ASSERT_TRUE(common::fs::createSkeleton(root_));
        auto listener = ipc::Listener::bindService(notify::protocol::kServiceName);
        ASSERT_TRUE(listener);
        // The broker is created and started on the queue it is given. sync returns only when the
        // block is done, which also keeps the by-reference capture of the local listener valid.
        brokerQueue_.sync([&] {
            broker_ = std::make_unique<notify::NotificationBroker>(brokerQueue_);
            broker_->serve(std::move(*listener));
        });
        store_ = std::make_unique<ContactStore>();
    }
    // Undoes SetUp in reverse: the store goes while the broker still runs, the broker is destroyed
    // on its own queue, and the base fixture comes last.
    void TearDown() override {
        store_.reset();
        brokerQueue_.sync([&] { broker_.reset(); });
        DeviceRootFixture::TearDown();
    }
    // Puts all the contacts in one request, so they are stored in the order given by a single
    // save. A failed ASSERT marks the test as failed but returns only from this helper, not from
    // the calling test.
    void save(std::initializer_list<Contact> contacts) {
        SaveRequest request;
        for (const Contact& c : contacts) request.addContact(c);
        ASSERT_TRUE(store_->execute(request));
    }
    // Reads linked contacts one by one in the order they were first saved, which tests rely on
    // when they index the result. It dereferences the result unchecked, so use it only where the
    // fetch must succeed.
    std::vector<Contact> stored() { return *store_->fetch({.unifyResults = false}); }
    // Runs the CONTACTS_WRITER program as a real second process and blocks until it exits, so its
    // saves are finished when this returns. The tests take exit status 0 as success.
    int writer(std::vector<std::string> args) { return waitForExit(spawnPeer(CONTACTS_WRITER, std::move(args))); }

    Queue brokerQueue_ = Queue::serial("test.broker");
    std::unique_ptr<notify::NotificationBroker> broker_;
    std::unique_ptr<ContactStore> store_;
};

TEST_F(ContactStoreTest, ASavedContactReadsBackWithItsDateOfChangeAndNamedValues) {
    Contact c = person("A", "Anna", "Kowalska");
    c.phoneNumbers = {{.label = std::string(kLabelMobile), .value = "600"}};
    c.birthday = DateComponents{.month = 5, .day = 17};
    c.thumbnailImageData = common::Bytes{1, 2};
    const double before = common::nowUnix();
    save({c});
    auto all = stored();
    ASSERT_EQ(all.size(), 1u);
    // Refers into the local copy `all`, not into the store, so it still holds the first
    // modification date after the update below.
    const Contact& back = all.front();
    // The store gives the phone number an identifier that the saved contact did not have. The
    // expected copy therefore borrows it from the stored one, and the next check makes sure it is
    // not empty.
    EXPECT_TRUE(sameProperties(back, [&] {
        Contact named = c;
        named.phoneNumbers[0].identifier = back.phoneNumbers[0].identifier;
        return named;
    }()));
    EXPECT_FALSE(back.phoneNumbers[0].identifier.empty());
    EXPECT_GT(back.legacyIdentifier, 0);
    EXPECT_EQ(back.containerIdentifier, kDefaultContainerIdentifier);
    ASSERT_TRUE(back.modificationDate);
    EXPECT_GE(*back.modificationDate, before - 1);

    // An update replaces every property and stamps the date again; a delete removes it.
    Contact changed = person("A", "Ania", "Kowalska");
    SaveRequest update;
    update.updateContact(changed);
    ASSERT_TRUE(store_->execute(update));
    EXPECT_EQ(stored().front().givenName, "Ania");
    // The updated contact carries no phone numbers, so an empty list shows that the old number was
    // replaced rather than merged.
    EXPECT_TRUE(stored().front().phoneNumbers.empty());
    // Equality is allowed because two quick saves can get the same clock reading.
    EXPECT_GE(*stored().front().modificationDate, *back.modificationDate);
    SaveRequest remove;
    remove.deleteContact("A");
    ASSERT_TRUE(store_->execute(remove));
    EXPECT_TRUE(stored().empty());
}

TEST_F(ContactStoreTest, ASaveThatCannotBeAppliedWholeChangesNothing) {
    save({person("A", "Anna", "A")});
    // Except for the shared stored contact A, each case stands alone: it first adds B, which would
    // succeed by itself, and then a step that must fail. A save applied step by step would leave B
    // behind and be caught by the size check.
    struct Case {
        const char* what;
        std::function<void(SaveRequest&)> fill;
        ContactsError code;
    } cases[] = {
        {"an update of a missing contact", [](SaveRequest& r) { r.addContact(person("B", "Bob", "B")); r.updateContact(person("X", "", "")); },
         ContactsError::RecordDoesNotExist},
        {"a delete of a missing contact", [](SaveRequest& r) { r.addContact(person("B", "Bob", "B")); r.deleteContact("X"); },
         ContactsError::RecordDoesNotExist},
        {"an add of a stored identifier", [](SaveRequest& r) { r.addContact(person("B", "Bob", "B")); r.addContact(person("A", "Again", "A")); },
         ContactsError::DuplicateIdentifier},
        {"a link to a missing contact", [](SaveRequest& r) { r.addContact(person("B", "Bob", "B")); r.linkContact("B", "X"); },
         ContactsError::RecordDoesNotExist},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SaveRequest request;
        c.fill(request);
        auto saved = store_->execute(request);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().domain(), kContactsErrorDomain);
        EXPECT_EQ(saved.error().code(), static_cast<std::int64_t>(c.code));
        ASSERT_EQ(stored().size(), 1u);
        // Tells an untouched A from one overwritten by the add named "Again".
        EXPECT_EQ(stored().front().givenName, "Anna");
    }
}

TEST_F(ContactStoreTest, InjectedFailuresFailTheNextSavesOfAnyProcess) {
    // The count is set by another process but used up by saves here, so it has to live in the
    // shared store and not in a ContactStore object. With 2, the two saves in the loop fail and
    // the third goes through.
    ASSERT_EQ(writer({"fail-saves", "2"}), 0);
    for (int i = 0; i < 2; ++i) {
        SaveRequest request;
        request.addContact(person("A", "Anna", "A"));
        auto saved = store_->execute(request);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().code(), static_cast<std::int64_t>(ContactsError::InjectedFailure));
    }
    EXPECT_EQ(*store_->contactCount(), 0u);
    save({person("A", "Anna", "A")});
    EXPECT_EQ(*store_->contactCount(), 1u);
}

TEST_F(ContactStoreTest, LinkedContactsShowAsOneUnifiedContactWithTheirPreferredNameAndImage) {
    // The given names differ so that the unified name reveals which member it came from. The
    // shared family name puts the whole group after Alpha.
    Contact a = person("A", "Anna", "Zeta"), b = person("B", "Ania", "Zeta"), c = person("C", "Anka", "Zeta");
    a.thumbnailImageData = common::Bytes{'a'};
    c.thumbnailImageData = common::Bytes{'c'};
    save({a, b, c, person("D", "Dan", "Alpha")});
    SaveRequest link;
    // B and C are each linked to A and never to each other, yet all three must end up in one
    // group.
    link.linkContact("B", "A");
    link.linkContact("C", "A");
    link.preferLinkedContactForName("B");
    link.preferLinkedContactForImage("C");
    // Gives the group a known identifier, so the checks below can name it; any one member, here A,
    // stands for the group.
    link.setLinkIdentifier("LINK-1", "A");
    ASSERT_TRUE(store_->execute(link));

    EXPECT_EQ(*store_->contactCount(), 4u);
    EXPECT_EQ(*store_->unifiedContactCount(), 2u);
    // Found by the group's identifier and by any member's.
    for (const char* id : {"LINK-1", "A", "C"}) {
        SCOPED_TRACE(id);
        auto unified = store_->unifiedContact(id);
        // The first test is for a fetch that succeeded, the second for a contact that was found.
        ASSERT_TRUE(unified && *unified);
        const Contact& u = **unified;
        EXPECT_EQ(u.identifier, "LINK-1");
        // The name comes from B although A was saved first, and the image from C although A has
        // one too, so the preferences win over the order of saving.
        EXPECT_EQ(u.givenName, "Ania");
        EXPECT_EQ(u.thumbnailImageData, common::Bytes{'c'});
        ASSERT_EQ(u.linkedContacts.size(), 3u);
        EXPECT_EQ(u.linkedContacts[0].identifier, "A");
        EXPECT_TRUE(u.linkedContacts[1].isPreferredForName);
        EXPECT_TRUE(u.linkedContacts[2].isPreferredForImage);
    }
    // Name order: Alpha before Zeta.
    auto all = *store_->fetch({});
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].identifier, "D");
    EXPECT_EQ(all[1].identifier, "LINK-1");

    // Unlinking down to one member dissolves the group.
    SaveRequest unlink;
    // Taking out C leaves A and B still linked; taking out B leaves A alone, and then A loses its
    // link identifier as well.
    unlink.unlinkContact("C");
    unlink.unlinkContact("B");
    ASSERT_TRUE(store_->execute(unlink));
    EXPECT_EQ(*store_->unifiedContactCount(), 4u);
    for (const Contact& s : stored()) {
        EXPECT_FALSE(s.linkIdentifier) << s.identifier;
        EXPECT_FALSE(s.isPreferredForName || s.isPreferredForImage) << s.identifier;
    }
    auto solo = *store_->unifiedContact("A");
    ASSERT_TRUE(solo);
    EXPECT_EQ(solo->identifier, "A");
    EXPECT_TRUE(solo->linkedContacts.empty());
}

TEST_F(ContactStoreTest, PredicatesSelectByIdentifierRowAndPreferredNamePosition) {
    SaveRequest request;
    // Family names run against the order of saving: P0 gets F449 and P449 gets F000, so a sorted
    // result cannot come from insertion order. The zero padding makes text order equal number
    // order.
    for (int i = 0; i < 450; ++i) {
        char family[8];
        std::snprintf(family, sizeof family, "F%03d", 449 - i);
        request.addContact(person("P" + std::to_string(i), "G", family));
    }
    ASSERT_TRUE(store_->execute(request));
    std::vector<std::string> walked;
    // Walks 450 contacts in pages of 200: positions 0 to 199, 200 to 399, then 400 to 449. The
    // last page is cut to the 50 that remain, and a range starting at 450 is empty rather than an
    // error.
    for (std::size_t start : {0u, 200u, 400u}) {
        auto batch = *store_->fetch({.predicate = ContactPredicate::inPreferredNameRange(start, 200)});
        EXPECT_EQ(batch.size(), start == 400 ? 50u : 200u);
        for (const Contact& c : batch) walked.push_back(*c.familyName);
    }
    ASSERT_EQ(walked.size(), 450u);
    EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
    EXPECT_EQ(walked.front(), "F000");
    EXPECT_TRUE(store_->fetch({.predicate = ContactPredicate::inPreferredNameRange(450, 200)})->empty());

    // Results follow the order of saving, not the order of the identifiers asked for, and an
    // unknown identifier is skipped without an error.
    auto byIds = *store_->fetch({.predicate = ContactPredicate::withIdentifiers({"P3", "P1", "nope"}), .unifyResults = false});
    ASSERT_EQ(byIds.size(), 2u);
    EXPECT_EQ(byIds[0].identifier, "P1");
    EXPECT_EQ(byIds[1].identifier, "P3");
    auto byRow = *store_->fetch({.predicate = ContactPredicate::withLegacyIdentifier(byIds[1].legacyIdentifier)});
    ASSERT_EQ(byRow.size(), 1u);
    EXPECT_EQ(byRow[0].identifier, "P3");
    // Identifiers are values, never SQL.
    EXPECT_TRUE(store_->fetch({.predicate = ContactPredicate::withIdentifiers({"' OR 1=1 --"})})->empty());
}

TEST_F(ContactStoreTest, ContactsAreFoundByEmailAddressAndPhoneNumber) {
    Contact anna = person("A", "Anna", "A");
    anna.emailAddresses = {{.label = "_$!<Work>!$_", .value = "Anna@Example.com"}};
    anna.phoneNumbers = {{.label = "_$!<Mobile>!$_", .value = "+1 (555) 010-2000"}};
    Contact bob = person("B", "Bob", "B");
    bob.phoneNumbers = {{.value = "555-0199"}};
    save({anna, bob});
    auto ids = [&](ContactPredicate predicate) {
        std::vector<std::string> out;
        auto found = store_->fetch({.predicate = std::move(predicate)});
        // The marker matches no expected list, so a failed fetch cannot pass for a search that
        // found nothing.
        if (!found) return std::vector<std::string>{"(failed)"};
        for (const Contact& c : *found) out.push_back(c.identifier);
        return out;
    };
    // Only digits count for phone numbers: Anna's is 15550102000 and Bob's 5550199. The query 555
    // 010 2000 is the tail of Anna's number, while 18005550199 ends in Bob's whole number, so the
    // match works in both directions. 0102000 has just the seven digits needed; 2000 has four and
    // finds nobody.
    struct Case {
        ContactPredicate predicate;
        std::vector<std::string> found;
    } cases[] = {
        {ContactPredicate::matchingEmailAddress("anna@example.COM"), {"A"}},
        {ContactPredicate::matchingEmailAddress("anna@example.co"), {}},
        {ContactPredicate::matchingPhoneNumber("15550102000"), {"A"}},
        {ContactPredicate::matchingPhoneNumber("555 010 2000"), {"A"}},  // the country code aside
        {ContactPredicate::matchingPhoneNumber("0102000"), {"A"}},
        {ContactPredicate::matchingPhoneNumber("1 800 555 0199"), {"B"}},  // a local number inside a longer one
        {ContactPredicate::matchingPhoneNumber("2000"), {}},              // too short to stand for either
        {ContactPredicate::matchingPhoneNumber(""), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ids(c.predicate), c.found) << c.predicate.address;
}

TEST_F(ContactStoreTest, TheMeCardIsUnifiedAndGoesWithItsContact) {
    save({person("A", "Anna", "A"), person("B", "Bob", "B")});
    EXPECT_FALSE(*store_->meContact());
    auto missing = store_->setMeContact("X");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), static_cast<std::int64_t>(ContactsError::RecordDoesNotExist));
    SaveRequest link;
    link.linkContact("B", "A");
    ASSERT_TRUE(store_->execute(link));
    // B is only one member of the group, but the card read back is the unified contact with both
    // members.
    ASSERT_TRUE(store_->setMeContact("B"));
    auto me = *store_->meContact();
    ASSERT_TRUE(me);
    EXPECT_EQ(me->linkedContacts.size(), 2u);
    SaveRequest remove;
    remove.deleteContact("B");
    ASSERT_TRUE(store_->execute(remove));
    // A is still stored, but the card does not pass on to it when B is deleted.
    EXPECT_FALSE(*store_->meContact());
}

TEST_F(ContactStoreTest, OnlySavesOfOtherProcessesAreHeardAndTheyShareTheStore) {
    // The handlers capture copies, and the waits below see their updates through these originals,
    // so copies share one value.
    platform::testkit::Watched<int> heard, posted;
    auto others = ContactStore::observeChangesByOtherProcesses(Queue::serial("test.others"), [heard] { heard.update([](int& n) { ++n; }); });
    ASSERT_TRUE(others);
    auto all = notify::registerHandler(kDatabaseChangedByOtherProcessNotification, Queue::serial("test.all"),
                                       [posted] { posted.update([](int& n) { ++n; }); });
    ASSERT_TRUE(all);
    save({person("A", "Anna", "A")});
    // Waiting here proves that this process's own save was announced, so its absence from `heard`
    // is down to filtering and not to a notice that was never posted.
    ASSERT_TRUE(posted.waitUntil([](int n) { return n == 1; }));

    const auto card = root_ / "card.vcf";
    // The temporary stream closes at the end of the statement, so the card is fully written before
    // the writer process opens it.
    std::ofstream(card) << vCardFromContacts({person("", "Bob", "Builder")});
    ASSERT_EQ(writer({"add", "B", card.string(), "delete", "A"}), 0);
    ASSERT_TRUE(heard.waitUntil([](int n) { return n == 1; }));
    // One notice covers both the add and the delete of the writer, and the earlier save of this
    // process is not counted.
    EXPECT_EQ(heard.snapshot(), 1);
    auto now = stored();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].identifier, "B");
    EXPECT_EQ(now[0].familyName, "Builder");
}

}  // namespace
}  // namespace platform::contacts
