// The sync controller's routing: the first added change decides for its array, a change
// carrying both a contact and the favourites is a contact, unreadable data is a wrong type.

#include "daemons/contactferryd/sync/SyncController.h"

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/contactferryd/wire/FastSerializer.h"

namespace contactferryd {
namespace {

// Builds a container from serialized envelope bytes, so the controller has to decode it as it
// would a received change. Both flags may be set, which gives one change with two payloads; the
// guid serves as the contact's identifier too.
std::shared_ptr<ABSSyContainer> containerOf(bool contact, bool favorites, ChangeKind kind, std::string guid = "G") {
    contactferry::ABSPBSyncObject envelope;
    if (contact) {
        auto object = std::make_shared<contactferry::ABSPBABSyncObject>();
        object->setGuid(guid);
        contacts::Contact c;
        c.identifier = guid;
        c.familyName = "Family";
        object->setFastEncodingData(wire::fastSerialize(c));
        envelope.setAbSyncObject(object);
    }
    if (favorites) {
        auto list = std::make_shared<contactferry::ABSPBFavoritesSyncObject>();
        auto entry = std::make_shared<contactferry::ABSPBFavoritesEntry>();
        entry->setValue("1");
        entry->setName("n");
        entry->setLabel("l");
        list->addEntry(entry);
        envelope.setFavoritesSyncObject(list);
    }
    return std::make_shared<ABSSyContainer>(envelope.data(), kind);
}

class ContactsSyncControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(common::fs::hostPath("/var/mobile/Library/Preferences"));
        std::filesystem::create_directories(common::fs::hostPath("/var/mobile/pairing"));
    }
    // Counts what is in the contact store itself, not in the shadow, so the tests see what was
    // really applied.
    std::size_t contactCount() {
        std::size_t n = 0;
        ABSContactsInterface::sharedInstance().accessSync([&](contacts::ContactStore& s) { n = *s.contactCount(); });
        return n;
    }
    std::size_t favoritesCount() { return readFavoritesList(files_.speedDial).size(); }
    // Runs the body between the contacts manager's beginBatch and endBatch. The tests read their
    // counts after it returns, when the batch is closed.
    void inBatch(const std::function<void()>& body) {
        controller_.contactsManager().beginBatch();
        body();
        controller_.contactsManager().endBatch();
    }

    // The order of these members matters. The controller's contacts manager is given the address
    // of `shadow_`, so the shadow must be built before the controller and destroyed after it; the
    // temporary root comes first and so outlasts them all.
    common::testing::TempDeviceRoot root_;
    ABSContactsShadow shadow_{[] { return std::optional<std::string>("/var/mobile/pairing/ABSABShadow.db"); }};
    ABSFavoritesFiles files_{.previous = std::string("/var/mobile/pairing/Favorites.previous")};
    ABSSyncController controller_{ABSContactsSyncManager(ABSContactsInterface::sharedInstance(), &shadow_), ABSFavoritesSyncManager(files_)};
};

// Three batches on one controller: an empty one that only logs, one led by the favourites and one
// led by a contact. The counts carry over from step to step.
TEST_F(ContactsSyncControllerTest, TheFirstAddedChangeDecidesForItsArray) {
    common::log::Capture capture;
    inBatch([&] { controller_.addSyChanges({}); });
    EXPECT_TRUE(capture.contains("Was passed an empty batch. This makes me angry."));
    // Favourites first: only they are applied; the contact goes without a word.
    inBatch([&] { controller_.addSyChanges({containerOf(false, true, ChangeKind::Add), containerOf(true, false, ChangeKind::Add, "X")}); });
    // Contact "X" stood second in the array and was not stored, so the contact count is still 0.
    EXPECT_EQ(favoritesCount(), 1u);
    EXPECT_EQ(contactCount(), 0u);
    // A contact first: the whole array goes to the contacts, the favourites change with it.
    inBatch([&] { controller_.addSyChanges({containerOf(true, false, ChangeKind::Add, "Y"), containerOf(false, true, ChangeKind::Add)}); });
    // Two containers went to the batch add but only "Y" counts: the favourites container beside it
    // adds no contact.
    EXPECT_EQ(contactCount(), 1u);
}

// The change with both payloads raises the contact count to 1 and leaves the favourites at 0,
// which shows that the update stops at its first match.
TEST_F(ContactsSyncControllerTest, UpdatesTestContactThenFavouritesAndUnreadableDataIsAWrongType) {
    common::log::Capture capture;
    inBatch([&] { controller_.updateSyChange(*containerOf(true, true, ChangeKind::Modify, "BOTH")); });
    EXPECT_EQ(contactCount(), 1u);
    EXPECT_EQ(favoritesCount(), 0u);
    // The kind Delete does not matter: the same container is given to all three entry points, and
    // each logs its own error because no payload can be found. No batch is opened, as nothing
    // reaches a manager.
    const ABSSyContainer junk(common::Bytes{0xFF, 0xFF}, ChangeKind::Delete);
    controller_.deleteSyChange(junk);
    controller_.updateSyChange(junk);
    controller_.addSyChanges({std::make_shared<ABSSyContainer>(junk)});
    EXPECT_TRUE(capture.contains("Wrong object type passed to deleteSyChange"));
    EXPECT_TRUE(capture.contains("Wrong object type passed to updateSyChange"));
    EXPECT_TRUE(capture.contains("Wrong object type passed to addSyChange"));

    // Removes the contact "BOTH" stored above, so the count falls from 1 to 0.
    controller_.deleteEverything();
    EXPECT_EQ(contactCount(), 0u);
}

}  // namespace
}  // namespace contactferryd
