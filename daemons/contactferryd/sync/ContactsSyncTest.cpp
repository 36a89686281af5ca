// The contacts sync manager applying the phone's changes (one save per batch, the shadow rows
// of what was saved), the contact as a change in the three encodings, and the live store's
// walks, ME identifiers and emptying.

#include "daemons/contactferryd/sync/ContactsSync.h"

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/contactferryd/wire/ContactRecord.h"
#include "daemons/contactferryd/wire/FastSerializer.h"
#include "daemons/contactferryd/wire/VCardGlue.h"
#include "platform/contacts/VCard.h"

namespace contactferryd {
namespace {

// Leaves every other field at its default, so a contact from here has no thumbnail unless change()
// is given one.
contacts::Contact contactOf(std::string id, std::string family) {
    contacts::Contact c;
    c.identifier = std::move(id);
    c.familyName = std::move(family);
    return c;
}

// None yields a change with a guid but no contact data, which decoding has to reject.
enum class Encoding { VCard, Fast, Pbuf, None };

// Builds the bytes of a received envelope, so the manager has to parse them as it would a real
// change. The kind is Add even for the containers the tests hand to modify(): there the method
// called decides, not the kind.
std::shared_ptr<ABSSyContainer> change(const contacts::Contact& c, Encoding encoding, bool isMe = false,
                                       std::optional<common::Bytes> thumbnail = std::nullopt) {
    auto object = std::make_shared<contactferry::ABSPBABSyncObject>();
    object->setGuid(c.identifier);
    contacts::Contact carried = c;
    // The encoded contact deliberately disagrees with the guid of its object. If the manager kept
    // the decoded identifier, contacts would be stored as "not-the-guid" and the lookups by "A" or
    // "ME" would fail.
    carried.identifier = "not-the-guid";
    switch (encoding) {
    case Encoding::VCard: object->setVcardData(wire::vCardData(carried)); break;
    case Encoding::Fast: object->setFastEncodingData(wire::fastSerialize(carried)); break;
    case Encoding::Pbuf: object->setPb(wire::toPBContact(carried)); break;
    case Encoding::None: break;
    }
    if (isMe) object->setIsMe(true);
    // The picture travels beside the encoded contact, not inside it. Passing nullopt leaves the
    // change without one, which on a modify clears the stored picture.
    object->setThumbnail(thumbnail);
    // Naming its own guid as the link group makes the contact a group of one.
    object->setLinkGuid(c.identifier);
    contactferry::ABSPBSyncObject envelope;
    envelope.setAbSyncObject(object);
    return std::make_shared<ABSSyContainer>(envelope.data(), ChangeKind::Add);
}

// A deletion needs no more than the guid, so no encoding is chosen.
std::shared_ptr<ABSSyContainer> deletion(const std::string& guid) {
    auto object = std::make_shared<contactferry::ABSPBABDeleteObject>();
    object->setGuid(guid);
    contactferry::ABSPBSyncObject envelope;
    envelope.setAbDeleteObject(object);
    return std::make_shared<ABSSyContainer>(envelope.data(), ChangeKind::Delete);
}

class ContactsSyncTest : public ::testing::Test {
protected:
    // The shadow's database lives in this directory, which a fresh temporary root may lack, so it
    // is made before a test body touches the shadow.
    void SetUp() override { std::filesystem::create_directories(common::fs::hostPath("/var/mobile/pairing")); }
    std::vector<contacts::Contact> stored() {
        std::vector<contacts::Contact> all;
        // Without unifyResults = false, linked contacts could come back merged into one, and the
        // sizes and indexes the tests check would be off. The list is copied out because the store
        // is only at hand inside the block.
        interface_.accessSync([&](contacts::ContactStore& s) { all = *s.fetch({.unifyResults = false}); });
        return all;
    }
    // Gathers the keys in one walk and looks up the hashes after it has ended, so no lookup runs
    // inside the walk. The resulting map can be compared whole with the store's dates.
    std::map<std::string, std::uint64_t> rows() {
        std::map<std::string, std::uint64_t> out;
        shadow_.forEach([&](const ABSContactsPortableKey& key, double) {
            out[key.guid()] = 0;
            return false;
        });
        for (auto& [guid, hash] : out)
            shadow_.getSyncObjectForDiffKey(ABSContactsPortableKey(guid), [&, guid = guid](std::shared_ptr<ABSContactsDiffObject> row) {
                // A key whose row is not found reads as 0, the same as a row whose hash is 0.
                out[guid] = row ? row->hashVal() : 0;
            });
        shadow_.forEach([](const ABSContactsPortableKey&, double) { return true; });
        return out;
    }
    // Answers what endBatch() answers. False speaks for the final save alone: a save forced by an
    // ME card within the body may still have landed.
    bool apply(const std::function<void()>& body) {
        manager_.beginBatch();
        body();
        return manager_.endBatch();
    }

    // Member order matters: the root is built first and destroyed last, so it outlasts the shadow,
    // and the shadow outlasts the manager that keeps a reference to it.
    common::testing::TempDeviceRoot root_;
    ABSContactsInterface& interface_ = ABSContactsInterface::sharedInstance();
    ABSContactsShadow shadow_{[] { return std::optional<std::string>("/var/mobile/pairing/ABSABShadow.db"); }};
    // Sharing the fixture's shadow is what lets rows() see the rows this manager writes.
    ABSContactsSyncManager manager_{interface_, &shadow_};
};

TEST_F(ContactsSyncTest, ABatchOfAddsSkipsDuplicatesAndUnreadableChangesAndRecordsWhatWasSaved) {
    ASSERT_TRUE(apply([&] { manager_.addBatch({change(contactOf("OLD", "Old"), Encoding::Fast)}); }));
    common::log::Capture capture;
    contacts::Contact twoCards = contactOf("TWO", "Two");
    auto twoObject = std::make_shared<contactferry::ABSPBABSyncObject>();
    twoObject->setGuid("TWO");
    // Two cards in one vCard text: decoding takes exactly one, so this change is dropped while the
    // rest of its batch goes on.
    const std::string text = contacts::vCardFromContacts({contactOf("", "x"), contactOf("", "y")});
    twoObject->setVcardData(common::Bytes(text.begin(), text.end()));
    contactferry::ABSPBSyncObject twoEnvelope;
    twoEnvelope.setAbSyncObject(twoObject);
    ASSERT_TRUE(apply([&] {
        // Five changes, of which OLD is a duplicate and TWO and NONE are unreadable. A and B are
        // left, which with the stored OLD makes three contacts.
        manager_.addBatch({change(contactOf("A", "Alpha"), Encoding::VCard, false, common::Bytes{7}), change(contactOf("OLD", "Again"), Encoding::Pbuf),
                           std::make_shared<ABSSyContainer>(twoEnvelope.data(), ChangeKind::Add), change(contactOf("NONE", "None"), Encoding::None),
                           change(contactOf("B", "Beta"), Encoding::Pbuf)});
    }));
    // The spelling "identifer" is that of the logged text; changing it here alone would make the
    // count 0.
    EXPECT_EQ(capture.count({.text = "Found duplicate identifer"}), 1u);
    EXPECT_TRUE(capture.contains("vCard parsing did not return exactly 1 contact."));
    EXPECT_TRUE(capture.contains("Trying to add a contact but the protobuf has no decodable data."));
    auto all = stored();
    ASSERT_EQ(all.size(), 3u);
    // Each takes the change's identifier, not the one its encoding carried.
    EXPECT_EQ(all[1].identifier, "A");
    EXPECT_EQ(all[1].familyName, "Alpha");
    EXPECT_EQ(all[1].thumbnailImageData, common::Bytes{7});
    // A duplicate add is skipped, not merged: the family name stays "Old" and does not become
    // "Again".
    EXPECT_EQ(all[0].familyName, "Old");
    // Rows only for what was saved, with the store's dates of change.
    auto shadow = rows();
    EXPECT_EQ(shadow.size(), 3u);
    // The cast drops the fraction, since the hash counts whole seconds: a date of 12.7 gives 12.
    EXPECT_EQ(shadow["A"], static_cast<std::uint64_t>(*all[1].modificationDate));
    // Uses contains() because operator[] would insert the missing guid and so create the entry
    // being ruled out.
    EXPECT_FALSE(shadow.contains("TWO"));
    EXPECT_FALSE(shadow.contains("NONE"));
}

TEST_F(ContactsSyncTest, AFailedSaveAnswersNoAndWritesNoRow) {
    // Arms one failure before the batch begins, so the save in endBatch() uses it up and the
    // second attempt below goes through.
    interface_.accessSync([](contacts::ContactStore& s) { ASSERT_TRUE(s.failNextSaves(1)); });
    EXPECT_FALSE(apply([&] { manager_.addBatch({change(contactOf("A", "Alpha"), Encoding::Fast)}); }));
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(rows().empty());
    // The phone sends it again; now it lands.
    EXPECT_TRUE(apply([&] { manager_.addBatch({change(contactOf("A", "Alpha"), Encoding::Fast)}); }));
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(ContactsSyncTest, AnMeContactIsSavedAtOnceAndModifiesAndDeletesFollowThePhone) {
    ASSERT_TRUE(apply([&] {
        // ME comes first, so its forced save runs while X is not yet pending; X lands with the
        // save of endBatch().
        manager_.addBatch({change(contactOf("ME", "Me"), Encoding::Fast, true, common::Bytes{1}), change(contactOf("X", "Later"), Encoding::Fast)});
    }));
    std::optional<contacts::Contact> me;
    interface_.accessSync([&](contacts::ContactStore& s) { me = *s.meContact(); });
    ASSERT_TRUE(me);
    EXPECT_EQ(me->identifier, "ME");
    EXPECT_EQ(stored().size(), 2u);

    ASSERT_TRUE(apply([&] {
        manager_.modify(*change(contactOf("ME", "Changed"), Encoding::Pbuf));   // no thumbnail: cleared
        manager_.modify(*change(contactOf("NEW", "Missing"), Encoding::Fast));  // missing: added
        manager_.remove(*deletion("X"));
        // Deleting a guid the store does not hold must not fail the batch, as the surrounding
        // ASSERT_TRUE shows.
        manager_.remove(*deletion("NOBODY"));
    }));
    auto all = stored();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].familyName, "Changed");
    EXPECT_FALSE(all[0].thumbnailImageData);
    EXPECT_EQ(all[1].identifier, "NEW");
    auto shadow = rows();
    EXPECT_TRUE(shadow.contains("NEW"));
    EXPECT_FALSE(shadow.contains("X"));
}

TEST_F(ContactsSyncTest, WhatAnMeCardsForcedSaveLandedKeepsItsRowsWhenTheBatchsFinalSaveFails) {
    ASSERT_TRUE(apply([&] { manager_.addBatch({change(contactOf("GONE", "Gone"), Encoding::Fast)}); }));
    EXPECT_FALSE(apply([&] {
        manager_.remove(*deletion("GONE"));
        // The order is the point: GONE's deletion and A are pending when ME forces the save, so
        // all three land together, and B, added after it, depends on the final save.
        manager_.addBatch({change(contactOf("A", "Alpha"), Encoding::Fast), change(contactOf("ME", "Me"), Encoding::Fast, true)});
        // The forced save landed A, ME and the deletion; the batch's own save fails.
        interface_.accessSync([](contacts::ContactStore& s) { ASSERT_TRUE(s.failNextSaves(1)); });
        manager_.addBatch({change(contactOf("B", "Beta"), Encoding::Fast)});
    }));
    std::map<std::string, std::uint64_t> dates;
    for (const contacts::Contact& c : stored()) dates[c.identifier] = static_cast<std::uint64_t>(c.modificationDate.value_or(0));
    EXPECT_EQ(dates.size(), 2u);
    // Comparing whole maps checks both ways: A and ME have rows with the store's dates, and
    // neither GONE nor B has one.
    EXPECT_EQ(rows(), dates);

    // The phone sends the batch again: what landed is skipped as a duplicate, B lands.
    ASSERT_TRUE(apply([&] {
        manager_.remove(*deletion("GONE"));
        manager_.addBatch({change(contactOf("A", "Alpha"), Encoding::Fast), change(contactOf("ME", "Me"), Encoding::Fast, true),
                           change(contactOf("B", "Beta"), Encoding::Fast)});
    }));
    auto shadow = rows();
    EXPECT_EQ(shadow.size(), 3u);
    EXPECT_TRUE(shadow.contains("B"));
    // Skipping the duplicate leaves ME's row at the date of the save that landed it.
    EXPECT_EQ(shadow["ME"], dates["ME"]);
}

TEST_F(ContactsSyncTest, AContactWritesItselfInTheSessionsEncodingWithItsLinkGroup) {
    ASSERT_TRUE(apply([&] {
        manager_.addBatch({change(contactOf("A", "Zed"), Encoding::Fast), change(contactOf("B", "Zed"), Encoding::Fast),
                           change(contactOf("C", "Zed"), Encoding::Fast)});
    }));
    interface_.mutateSync([](contacts::ContactStore&, contacts::SaveRequest& r) {
        r.linkContact("B", "A");
        // B and C are each linked to A, which puts all three in one group; the group identifier
        // set through A is then the one B sends.
        r.linkContact("C", "A");
        r.preferLinkedContactForName("C");
        r.setLinkIdentifier("GROUP", "A");
        return false;
    });
    ABSContactsSyncObject::clearMeCardSet();
    // Index 1 is B, matching the key. Passing true puts "B" in the process's ME card set, as the
    // object has no ME field of its own; the set was cleared just before, so nothing older can
    // account for it.
    const ABSContactsSyncObject object(ABSContactsPortableKey("B"), stored()[1], true);
    // Each case expects exactly one encoding. "archiver" is neither "fast" nor "pbuf", so it falls
    // back to vCard.
    struct Case {
        const char* encoding;
        bool vcard, fast, pb;
    } cases[] = {{"archiver", true, false, false}, {"", true, false, false}, {"fast", false, true, false}, {"pbuf", false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        common::Dictionary options;
        if (*c.encoding) options["encoding"] = std::string(c.encoding);
        auto data = object.createProtobufWithOptions(options);
        ASSERT_TRUE(data);
        auto envelope = contactferry::ABSPBSyncObject::fromData(*data);
        ASSERT_TRUE(envelope && envelope->abSyncObject());
        const auto& sent = *envelope->abSyncObject();
        EXPECT_EQ(sent.vcardData().has_value(), c.vcard);
        EXPECT_EQ(sent.fastEncodingData().has_value(), c.fast);
        EXPECT_EQ(sent.pb() != nullptr, c.pb);
        EXPECT_EQ(sent.guid(), "B");
        EXPECT_TRUE(sent.isMe());
        EXPECT_EQ(sent.linkGuid(), "GROUP");
        // A contact lists the other members of its group and not itself: B sends A and C.
        ASSERT_EQ(sent.linkTosCount(), 2u);
        EXPECT_EQ(sent.linkToAtIndex(0)->toGuid(), "A");
        EXPECT_EQ(sent.linkToAtIndex(1)->toGuid(), "C");
        EXPECT_TRUE(sent.linkToAtIndex(1)->isName());
    }
    // The set is static and outlives the object, so it is cleared to keep "B" from showing up in
    // later tests.
    ABSContactsSyncObject::clearMeCardSet();
    EXPECT_FALSE(ABSContactsSyncObject::meCardSetContains("B"));
    // A contact the store lacks writes nothing.
    EXPECT_FALSE(ABSContactsSyncObject(ABSContactsPortableKey("GONE"), contactOf("GONE", ""), false).createProtobufWithOptions({}));
}

TEST_F(ContactsSyncTest, TheRealityWalksLooksUpAndEmptiesTheStore) {
    interface_.mutateSync([](contacts::ContactStore&, contacts::SaveRequest& r) {
        // 300 contacts take three deletion batches: 128, 128 and 44. Adding 1000 keeps the names
        // at four digits, so their text order is also their numeric order, F1000 to F1299.
        for (int i = 0; i < 300; ++i) r.addContact(contactOf("P" + std::to_string(i), "F" + std::to_string(1000 + i)));
        return false;
    });
    interface_.mutateSync([](contacts::ContactStore&, contacts::SaveRequest& r) {
        r.linkContact("P1", "P0");
        return false;
    });
    interface_.accessSync([](contacts::ContactStore& s) { ASSERT_TRUE(s.setMeContact("P0")); });
    ABSContactsReality& reality = manager_.reality();
    // Has to come before the walk: until the identifiers are loaded, isMe() answers false for
    // every contact.
    interface_.accessSync([&](contacts::ContactStore& s) { reality.reloadMeIdentifiersForStore(s); });
    std::vector<std::string> me;
    common::log::Capture capture;
    reality.forEachContact([&](std::shared_ptr<ABSContactsSyncObject> object, double) {
        if (ABSContactsSyncObject::meCardSetContains(object->portableKey().guid())) me.push_back(object->portableKey().guid());
        return false;
    });
    // Only P0 was set as the ME contact; P1 counts too because it is linked to P0.
    EXPECT_EQ(me, (std::vector<std::string>{"P0", "P1"}));
    int seen = 0;
    // The visit that returns true is counted as well, hence 3 records in the log line and not 2.
    reality.forEachContact([&](std::shared_ptr<ABSContactsSyncObject>, double) { return ++seen == 3; });
    EXPECT_TRUE(capture.contains("forEachContact on db processed 3 records (aborted)"));

    std::shared_ptr<ABSContactsSyncObject> found;
    // The _LOCKED lookup works on the store it is handed, so it is called from inside
    // accessSync().
    interface_.accessSync([&](contacts::ContactStore& s) {
        reality.getSyncObjectForDiffKey_LOCKED(s, ABSContactsPortableKey("P5"), [&](std::shared_ptr<ABSContactsSyncObject> o) { found = o; });
    });
    ASSERT_TRUE(found);
    EXPECT_GT(found->hashVal(), 0u);

    // A fresh capture, so the saves counted below are those of the emptying and not of the setup.
    common::log::Capture emptying;
    manager_.deleteReality();
    EXPECT_TRUE(stored().empty());
    // Three batches of at most 128; the interface's own request holds nothing and is not saved.
    EXPECT_EQ(emptying.count({.text = "Save #perf metrics: <NDTPerf:0x"}), 3u);
    EXPECT_TRUE(emptying.contains("Delete entire DB performance: <NDTPerf:0x"));
}

}  // namespace
}  // namespace contactferryd
