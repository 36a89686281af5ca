#include "daemons/zepd/protocol/ZEPProtocolMessage.h"

#include <gtest/gtest.h>

#include "daemons/zepd/TestSupport.h"
#include "daemons/zepd/protocol/ProtocolConstants.h"
#include "daemons/zepd/protocol/TopicHash.h"
#include "daemons/zepd/protocol/WireError.h"

namespace zepd {
namespace {

using testing::hex;
using testing::toHex;

TEST(ZEPProtocolMessageTest, WritesItemsBigEndianBehindCommandAndLength) {
    ZEPProtocolMessage message(10);
    message.appendOneByteItem(13, 10);
    message.appendTwoByteItem(25, 0x1234);
    message.appendFourByteItem(4, 0x01020304);
    message.appendItem(24, std::string_view("id"));
    auto bytes = message.copyMessageData();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, hex("0a 00000015 0d00010a 1900021234 04000401020304 1800026964"));
}

TEST(ZEPProtocolMessageTest, RefusesAValueTheLengthFieldCannotCarry) {
    ZEPProtocolMessage message(10);
    message.appendItem(3, common::Bytes(65535, 0));
    EXPECT_TRUE(message.copyMessageData());
    message.appendItem(3, common::Bytes(65536, 0));
    auto bytes = message.copyMessageData();
    ASSERT_FALSE(bytes);
    EXPECT_TRUE(bytes.error().is(kWireErrorDomain, static_cast<std::int64_t>(WireError::ValueTooLong)));
}

TEST(TopicHashTest, StringRepresentationSignExtendsHighBytes) {
    struct Case {
        common::Bytes data;
        std::string text;
    };
    const Case cases[] = {
        {hex("0a9c"), "0affffff9c"},
        {{}, ""},
        {hex("7f80ff00"), "7fffffff80ffffffff00"},
    };
    for (const Case& c : cases) EXPECT_EQ(ZEPCopyStringRepresentationOfData(c.data), c.text);
}

TEST(TopicHashTest, TopicHashIsSha1OfTheName) {
    EXPECT_EQ(toHex(ZEPCopyHashForString("t")), "8efd86fb78a56a5145ed7739dcb00c78581c5375");
    EXPECT_EQ(ZEPCopyStringHashForString("t"), "ffffff8efffffffdffffff86fffffffb78ffffffa56a5145ffffffed7739ffffffdcffffffb00c78581c5375");
}

TEST(ProtocolConstantsTest, InterfaceNamesAndIncomingCommands) {
    EXPECT_EQ(ZEPInterfaceToNSString(0), "WWAN");
    EXPECT_EQ(ZEPInterfaceToNSString(4), "Proxy");
    EXPECT_EQ(ZEPInterfaceToNSString(9), "UnknownInterface 9");
    for (int command = 0; command < 256; ++command) {
        const bool expected = command == 8 || command == 10 || command == 11 || command == 13 || command == 14 ||
                              command == 15 || command == 16 || command == 18 || command == 22 || command == 23;
        EXPECT_EQ(isIncomingCommand(static_cast<std::uint8_t>(command)), expected) << command;
    }
}

}  // namespace
}  // namespace zepd
