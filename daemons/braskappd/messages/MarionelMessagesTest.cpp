// The wire form of the typed-value lists and the audio-file player's messages: exact bytes
// where the phone depends on them, unknown fields, required fields written when zero, merges.

#include <gtest/gtest.h>

#include "daemons/braskappd/messages/AudioFilePlayer.msg.h"
#include "daemons/braskappd/messages/Marionel.msg.h"

namespace braskappd {
namespace {

TEST(MarionelMessagesTest, AStringValueEncodesAsTheBytesThePhoneExpects) {
    MQProtoMarionelObject object;
    object.setType(2);
    object.setText("abc");
    EXPECT_EQ(object.data(), (common::Bytes{0x08, 0x02, 0x2A, 0x03, 0x61, 0x62, 0x63}));
}

TEST(MarionelMessagesTest, FieldThreeIsSkippedLikeAnyUnknownField) {
    // type 2, field 3 (varint 9), text "x"
    const common::Bytes data{0x08, 0x02, 0x18, 0x09, 0x2A, 0x01, 0x78};
    auto object = MQProtoMarionelObject::fromData(data);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->type(), 2);
    EXPECT_EQ(object->text(), "x");
    EXPECT_EQ(object->data(), (common::Bytes{0x08, 0x02, 0x2A, 0x01, 0x78}));
}

TEST(MarionelMessagesTest, AnEnvelopeWithoutReceiverHasOnlyItsTwoRequiredFields) {
    MQProtoMarionelWYNObject envelope;
    envelope.setType(3);
    envelope.setObjectData(common::Bytes{0x01});
    EXPECT_EQ(envelope.data(), (common::Bytes{0x08, 0x03, 0x12, 0x01, 0x01}));
    envelope.setReceiver("a");
    auto back = MQProtoMarionelWYNObject::fromData(envelope.data());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(envelope));
}

TEST(MarionelMessagesTest, AnEmptyListIsZeroBytesAndMergingAppendsInOrder) {
    MQProtoMarionelPlist empty;
    EXPECT_TRUE(empty.data().empty());
    auto decoded = MQProtoMarionelPlist::fromData({});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->objectsCount(), 0u);

    auto value = [](const char* text) {
        auto object = std::make_shared<MQProtoMarionelObject>();
        object->setType(2);
        object->setText(text);
        return object;
    };
    MQProtoMarionelPlist one, two;
    one.addObject(value("a"));
    two.addObject(value("b"));
    two.addObject(value("c"));
    one.mergeFrom(two);
    ASSERT_EQ(one.objectsCount(), 3u);
    EXPECT_EQ(one.objectAtIndex(0)->text(), "a");
    EXPECT_EQ(one.objectAtIndex(1)->text(), "b");
    EXPECT_EQ(one.objectAtIndex(2)->text(), "c");
}

TEST(MarionelMessagesTest, NumbersKeepTheirPresenceAndWidth) {
    MQProtoMarionelObject object;
    object.setType(5);
    object.setSubtype(15);
    object.setNint64(-1);
    object.setNuint64(UINT64_MAX);
    object.setNfloat(0.5f);
    auto back = MQProtoMarionelObject::fromData(object.data());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->hasNint64());
    EXPECT_FALSE(back->hasNint32());
    EXPECT_EQ(back->nint64(), -1);
    EXPECT_EQ(back->nuint64(), UINT64_MAX);
    EXPECT_EQ(back->nfloat(), 0.5f);
    EXPECT_TRUE(back->isEqual(object));
}

TEST(MarionelMessagesTest, AppMessagesCarryTheListAndAnAudioMessage) {
    MQProtoMarionelMessage message;
    auto plist = std::make_shared<MQProtoMarionelPlist>();
    auto object = std::make_shared<MQProtoMarionelObject>();
    object->setType(2);
    object->setKey("k");
    object->setText("v");
    plist->addObject(object);
    message.setPlist(plist);
    auto audio = std::make_shared<MQProtoAudioFilePlayerMessage>();
    auto destroy = std::make_shared<MQProtoObjectMessage>();
    destroy->setIdentifier("asset-1");
    auto asset = std::make_shared<MQProtoAudioFilePlayerAsset>();
    asset->setDestroy(destroy);
    audio->setAsset(asset);
    message.setAudioFilePlayerMessage(audio);
    auto back = MQProtoMarionelMessage::fromData(message.data());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(message));
    EXPECT_EQ(back->audioFilePlayerMessage()->asset()->destroy()->identifier(), "asset-1");
}

TEST(AudioFilePlayerMessagesTest, AnEmptyRootIsZeroBytes) {
    MQProtoAudioFilePlayerMessage root;
    EXPECT_TRUE(root.data().empty());
    auto back = MQProtoAudioFilePlayerMessage::fromData({});
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(root));
}

TEST(AudioFilePlayerMessagesTest, ARateOfZeroIsStillWritten) {
    MQProtoAudioFileQueuePlayerSetRate rate;
    rate.setIdentifier("q");
    rate.setRate(0);
    EXPECT_EQ(rate.data(), (common::Bytes{0x0A, 0x01, 'q', 0x15, 0, 0, 0, 0}));
}

TEST(AudioFilePlayerMessagesTest, ItemIdentifiersKeepTheirOrderAndRepeats) {
    auto items = std::make_shared<MQProtoAudioFileQueuePlayerSetItems>();
    items->setIdentifier("q");
    for (const char* id : {"a", "b", "a"}) items->addPlayerItemIdentifiers(id);
    MQProtoAudioFileQueuePlayer player;
    player.setUpsertWithItems(items);
    auto back = MQProtoAudioFileQueuePlayer::fromData(player.data());
    ASSERT_TRUE(back && back->upsertWithItems());
    ASSERT_EQ(back->upsertWithItems()->playerItemIdentifiersCount(), 3u);
    EXPECT_EQ(back->upsertWithItems()->playerItemIdentifiersAtIndex(2), "a");
}

TEST(AudioFilePlayerMessagesTest, AStatusKeepsA64BitErrorCode) {
    MQProtoAudioFilePlayerStatus status;
    status.setErrorCode(0x1'0000'0005LL);
    auto back = MQProtoAudioFilePlayerStatus::fromData(status.data());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->errorCode(), 0x1'0000'0005LL);
}

TEST(AudioFilePlayerMessagesTest, MergingMergesNestedMessagesAndKeepsTheOthers) {
    auto rate = [](float value) {
        auto message = std::make_shared<MQProtoAudioFileQueuePlayerSetRate>();
        message->setIdentifier("q");
        message->setRate(value);
        return message;
    };
    MQProtoAudioFileQueuePlayer into, from;
    into.setSetRate(rate(1));
    auto destroy = std::make_shared<MQProtoObjectMessage>();
    destroy->setIdentifier("q");
    into.setDestroy(destroy);
    from.setSetRate(rate(2));
    into.mergeFrom(from);
    EXPECT_EQ(into.setRate()->rate(), 2);
    ASSERT_TRUE(into.destroy());
    EXPECT_EQ(into.destroy()->identifier(), "q");
}

}  // namespace
}  // namespace braskappd
