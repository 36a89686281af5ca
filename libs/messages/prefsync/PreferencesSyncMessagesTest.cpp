// The preferences sync messages: their encodings and the decoding edge cases the daemon and
// the phone rely on.
#include <gtest/gtest.h>

#include "libs/messages/prefsync/PreferencesSync.msg.h"
#include "platform/pb/DataReader.h"
#include "platform/pb/tests/HexBytes.h"

namespace prefsync {
namespace {

using pbtest::hexBytes;
using pbtest::hexString;

bool decode(platform::pb::Message& message, const std::string& hex) {
    const common::Bytes bytes = hexBytes(hex);
    platform::pb::DataReader reader(bytes);
    return message.readFrom(reader);
}

std::shared_ptr<YPSUserDefaultsMsgKey> keyA() {
    auto key = std::make_shared<YPSUserDefaultsMsgKey>();
    key->setKey("a");
    return key;
}

TEST(PreferencesSyncMessagesTest, EncodingsFollowTheFieldTables) {
    auto twoWay = keyA();
    twoWay->setTwoWaySync(true);
    EXPECT_EQ(hexString(twoWay->data()), "0A 01 61 18 01");
    twoWay->setTwoWaySync(false);
    EXPECT_EQ(hexString(twoWay->data()), "0A 01 61 18 00");
    EXPECT_EQ(hexString(keyA()->data()), "0A 01 61");

    YPSUserDefaultsMsg message;
    message.setDomain("d");
    message.addKey(keyA());
    EXPECT_EQ(hexString(message.data()), "12 01 64 1A 03 0A 01 61");
    EXPECT_FALSE(message.dictionaryRepresentation().find("timestamp"));
    message.setTimestamp(1.0);
    EXPECT_EQ(hexString(message.data()), "09 00 00 00 00 00 00 F0 3F 12 01 64 1A 03 0A 01 61");

    YPSUserDefaultsMsg bare;
    bare.setDomain("d");
    EXPECT_FALSE(bare.dictionaryRepresentation().find("key"));
}

TEST(PreferencesSyncMessagesTest, DecodingEdgeCases) {
    YPSUserDefaultsMsg truncated;
    EXPECT_FALSE(decode(truncated, "09 00 00 00 00 00"));
    EXPECT_TRUE(truncated.hasTimestamp());
    EXPECT_EQ(truncated.timestamp(), 0.0);

    YPSUserDefaultsMsg withoutDomain;
    EXPECT_TRUE(decode(withoutDomain, "1A 03 0A 01 61"));
    EXPECT_FALSE(withoutDomain.domain());

    YPSTavrinMsg tavrin;
    EXPECT_TRUE(decode(tavrin, "32 01 78 0A 01 6B"));
    EXPECT_EQ(tavrin.kind(), "k");

    YPSUserDefaultsMsgKey skipped;
    EXPECT_TRUE(decode(skipped, "20 05 0A 01 61"));
    EXPECT_EQ(skipped.key(), "a");

    YPSUserDefaultsMsgKey two;
    EXPECT_TRUE(decode(two, "0A 01 61 18 02"));
    auto flagged = keyA();
    flagged->setTwoWaySync(true);
    EXPECT_TRUE(two.twoWaySync());
    EXPECT_TRUE(two == *flagged);
}

TEST(PreferencesSyncMessagesDeathTest, WritingWithoutARequiredFieldStops) {
    EXPECT_DEATH((void)YPSUserDefaultsMsg().data(), "domain");
    EXPECT_DEATH((void)YPSUserDefaultsBackupMsgKey().data(), "key");
}

}  // namespace
}  // namespace prefsync
