// The change envelope: its payloads through the wire, the fields the daemon never reads kept
// as they came, and the dictionary names of the repeated fields.

#include <gtest/gtest.h>

#include "libs/messages/contactferry/ContactFerryEnvelope.msg.h"

namespace contactferry {
namespace {

// The receiver must be able to tell an empty list from no list, so a payload object without
// entries is written as a tag and a zero length instead of being dropped. A payload that was not
// set reads back as null.
TEST(ContactFerryMessagesTest, AnEmptyFavouritesListTravelsAsAPresentEmptyPayload) {
    ABSPBSyncObject envelope;
    envelope.setFavoritesSyncObject(std::make_shared<ABSPBFavoritesSyncObject>());
    envelope.setSequenceNumber(-5);
    envelope.setSendTimestamp(1.5);
    const common::Bytes data = envelope.data();
    // Field 3, length 0, first.
    ASSERT_GE(data.size(), 2u);
    // 0x1A is 3 << 3 | 2: field 3 with a length-delimited value.
    EXPECT_EQ(data[0], 0x1A);
    EXPECT_EQ(data[1], 0x00);
    auto back = ABSPBSyncObject::fromData(data);
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->favoritesSyncObject());
    EXPECT_EQ(back->favoritesSyncObject()->entrysCount(), 0u);
    EXPECT_EQ(back->sequenceNumber(), -5);
    EXPECT_FALSE(back->abSyncObject());
}

// Presence is kept apart from value: showAlert set to false reads back as present, while the raw
// count that was not set stays absent.
TEST(ContactFerryMessagesTest, ACountPayloadWithoutCountsStillCarriesItsFlagAndTheTransportFields) {
    ABSPBSyncObject envelope;
    auto counts = std::make_shared<ABSPBCountValidationObject>();
    counts->setShowAlert(false);
    envelope.setCountValidationObject(counts);
    envelope.setSequenceNumber(7);
    // The .25 is exact in a double, so plain equality holds; a float of this size could not keep
    // it.
    envelope.setSendTimestamp(800000000.25);
    auto back = ABSPBSyncObject::fromData(envelope.data());
    ASSERT_TRUE(back && back->countValidationObject());
    EXPECT_TRUE(back->countValidationObject()->hasShowAlert());
    EXPECT_FALSE(back->countValidationObject()->hasRawCount());
    EXPECT_EQ(back->sendTimestamp(), 800000000.25);
}

TEST(ContactFerryMessagesTest, FieldsTheDaemonIgnoresSurviveAndRepeatedFieldsUseTheirSingularNames) {
    auto contact = std::make_shared<ABSPBABSyncObject>();
    contact->setGuid("G");
    contact->setSourceType(3);
    contact->addGroupName("family");
    contact->setExternalGuid("E");
    contact->setArchive(common::Bytes{9});
    auto link = std::make_shared<ABSPBLinkTo>();
    link->setToGuid("H");
    link->setIsName(true);
    contact->addLinkTo(link);
    ABSPBSyncObject envelope;
    envelope.setAbSyncObject(contact);
    auto back = ABSPBSyncObject::fromData(envelope.data());
    ASSERT_TRUE(back);
    // Compares the whole message, so the archive and the external GUID, which have no check of
    // their own here, are covered as well.
    EXPECT_TRUE(back->isEqual(envelope));
    const common::Value dictionary = back->abSyncObject()->dictionaryRepresentation();
    ASSERT_TRUE(dictionary.dictionary());
    EXPECT_TRUE(dictionary.dictionary()->contains("linkTo"));
    EXPECT_TRUE(dictionary.dictionary()->contains("groupName"));
    // A truncated envelope does not parse.
    common::Bytes data = envelope.data();
    // The contact is the only field set, so losing one byte leaves its declared length one past
    // the data.
    data.pop_back();
    EXPECT_FALSE(ABSPBSyncObject::fromData(data));
}

}  // namespace
}  // namespace contactferry
