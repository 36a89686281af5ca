// Packet numbers both ways, the change serializer and container, portable keys and the diff
// object's delete message.

#include "daemons/contactferryd/sync/SyncObject.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/log/Capture.h"
#include "daemons/contactferryd/sync/PortableKey.h"

namespace contactferryd {
namespace {

// Has to equal the constant of the same name inside SyncObject.cpp: setSequenceForTesting compares
// against it to choose the fresh state, and any other value would start plain counting.
constexpr std::uint32_t kNothingYet = 0x80000000u;
constexpr std::string_view kOutOfSequence = "*** TRANSPORT - PACKET NUMBER OUT OF SEQUENCE. THIS IS BAD. ***";

// Fills the transport fields by hand instead of through sealEnvelope, so building test input does
// not advance the process-wide send counter. Without a number the field stays unset, and the
// container then leaves its baseline alone.
common::Bytes envelopeNumbered(std::optional<std::int32_t> number) {
    contactferry::ABSPBSyncObject envelope;
    envelope.setAbDeleteObject(std::make_shared<contactferry::ABSPBABDeleteObject>());
    if (number) envelope.setSequenceNumber(*number);
    envelope.setSendTimestamp(referenceDateNow());
    return envelope.data();
}

// The counter is static and shared by the whole process, so the test puts it back to the fresh
// state before it draws a first number.
TEST(SyncObjectTest, TheFirstNumberIsARandomStartWithBit31ThenTheyCountUpWrapAndStepBack) {
    ABSSyncObject::setSequenceForTesting(kNothingYet);
    const std::int32_t first = ABSSyncObject::sequenceNumber();
    EXPECT_LT(first, 0);
    // A refused first number is sent again whole, bit 31 and all.
    ABSSyncObject::oops();
    EXPECT_EQ(ABSSyncObject::sequenceNumber(), first);
    const std::int32_t second = ABSSyncObject::sequenceNumber();
    // Bit 31 is dropped before adding: a first number of 0x80000005 is followed by 6. The outer
    // mask covers a first number of 0xFFFFFFFF, which is followed by 0.
    EXPECT_EQ(second, static_cast<std::int32_t>(((static_cast<std::uint32_t>(first) & 0x7FFFFFFF) + 1) & 0x7FFFFFFF));
    ABSSyncObject::oops();
    EXPECT_EQ(ABSSyncObject::sequenceNumber(), second);
    // Stepping back from 0 wraps to 0x7FFFFFFF within 31 bits, and the next number wraps forward
    // to 0 again.
    ABSSyncObject::setSequenceForTesting(0);
    ABSSyncObject::oops();
    EXPECT_EQ(ABSSyncObject::sequenceNumber(), 0);
    ABSSyncObject::setSequenceForTesting(0x7FFFFFFE);
    EXPECT_EQ(ABSSyncObject::sequenceNumber(), 0x7FFFFFFF);
    EXPECT_EQ(ABSSyncObject::sequenceNumber(), 0);
}

TEST(SyncObjectTest, AReceivedGapIsLoggedOnceAndANewStartIsNot) {
    ABSSyContainer::resetReceivedForTesting();
    common::log::Capture capture;
    // The constructor does the checking, so the containers can be dropped at once. 5 sets the
    // baseline and 6 follows it; 8 arrives where 7 was expected and is logged, but becomes the new
    // baseline, so 9 passes.
    for (std::int32_t n : {5, 6, 8, 9}) ABSSyContainer(envelopeNumbered(n), ChangeKind::Modify);
    EXPECT_EQ(capture.count({.text = kOutOfSequence, .level = common::log::Level::Error, .category = "ridar"}), 1u);
    // Bit 31 set: the sender started again.
    ABSSyContainer(envelopeNumbered(static_cast<std::int32_t>(0x80000000u | 400)), ChangeKind::Modify);
    // The restart made 400 the baseline with bit 31 removed, so 401 is in sequence and the error
    // count stays at one. 401 is 0x191, which the log splits into 0000_0191.
    ABSSyContainer(envelopeNumbered(401), ChangeKind::Modify);
    EXPECT_EQ(capture.count({.text = kOutOfSequence}), 1u);
    EXPECT_TRUE(capture.contains("receive R_PKT_NUM: 0000_0191 T: "));
}

TEST(SyncObjectTest, TheSerializerMakesContainersAndLetsChangesWriteThemselves) {
    ABSSerializer serializer(common::Dictionary{{"encoding", "fast"}});
    auto received = serializer.changeFromData(envelopeNumbered(1), sync::ChangeType::Add);
    auto* container = dynamic_cast<ABSSyContainer*>(received.get());
    ASSERT_TRUE(container && container->pbObject());
    EXPECT_EQ(container->changeKind(), ChangeKind::Add);
    EXPECT_EQ(container->objectIdentifier(), "");
    // An older peer's change is a modify whatever its type.
    for (auto type : {sync::ChangeType::Add, sync::ChangeType::Delete}) {
        // Both peer types passed here differ from Modify, so neither result can come from the
        // argument.
        auto old = serializer.changeFromDataOfProtocolVersion(envelopeNumbered(2), 1, type);
        EXPECT_EQ(dynamic_cast<ABSSyContainer&>(*old).changeKind(), ChangeKind::Modify);
    }
    // Bytes that are no envelope still give a container, without one.
    auto junk = serializer.changeFromData(common::Bytes{0xFF, 0xFF, 0xFF}, sync::ChangeType::Modify);
    EXPECT_FALSE(dynamic_cast<ABSSyContainer&>(*junk).pbObject());

    // The next number is one higher, 0x12340001. Its halves differ, so the log check below would
    // notice if the high and low words were swapped.
    ABSSyncObject::setSequenceForTesting(0x12340000);
    common::log::Capture capture;
    ABSContactsDiffObject deleted(ABSContactsPortableKey("GUID-1"), 7);
    auto data = serializer.dataFromChange(deleted);
    ASSERT_TRUE(data);
    // Parsing the bytes back shows that the number and time were set before the envelope was
    // serialized.
    auto envelope = contactferry::ABSPBSyncObject::fromData(*data);
    ASSERT_TRUE(envelope && envelope->abDeleteObject());
    EXPECT_EQ(envelope->abDeleteObject()->guid(), "GUID-1");
    EXPECT_EQ(envelope->sequenceNumber(), 0x12340001);
    EXPECT_TRUE(envelope->hasSendTimestamp());
    EXPECT_TRUE(capture.contains("S_PKT_NUM: 1234_0001"));
    // The base sync object writes nothing.
    EXPECT_FALSE(serializer.dataFromChange(ABSSyncObject()));
}

TEST(SyncObjectTest, KeysWithoutAnIdentifierEqualNothingAndDiffObjectsMatchOnKeyAndHash) {
    ABSContactsPortableKey none(""), a("A"), alsoA("A"), b("B");
    const std::string once = none.guid();
    EXPECT_EQ(once.rfind("FAKE-", 0), 0u);
    // The prefix takes 5 characters and leaves 36, the length of a UUID in text form.
    EXPECT_EQ(once.size(), 41u);
    // Each of these calls on a key without an identifier gives a different text, which fits with
    // two such keys not being equal below.
    EXPECT_NE(none.guid(), once);
    EXPECT_FALSE(none == ABSContactsPortableKey(""));
    EXPECT_TRUE(a == alsoA);
    // Equal keys have to hash alike, or a hashed container would miss them.
    EXPECT_EQ(a.hash(), alsoA.hash());

    const ABSContactsDiffObject row(a, 10);
    EXPECT_TRUE(row.matches(ABSContactsDiffObject(alsoA, 10)));
    // The same key with another hash is no match, so a changed contact is told apart from an
    // unchanged one.
    EXPECT_FALSE(row.matches(ABSContactsDiffObject(alsoA, 11)));
    EXPECT_FALSE(row.matches(ABSContactsDiffObject(b, 10)));
    EXPECT_EQ(row.objectIdentifier(), "A");
    EXPECT_EQ(row.changeKind(), ChangeKind::Unset);
    EXPECT_EQ(row.description(), "<ABSContactsDiffObject:A:10>");
}

}  // namespace
}  // namespace contactferryd
