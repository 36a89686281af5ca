/*
 * Tests comparing, collecting and printing messages made through the builder, without a decoder.
 * One helper feeds the builder's callbacks directly, and some attributes are added by hand to get
 * property lists that do not parse.
 */
#include "daemons/zepd/packed/Message.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/plist/PropertyList.h"
#include "daemons/zepd/packed/PackedTestSupport.h"

namespace zepnpack {
namespace {

Message messageWith(std::optional<common::Value> plistDictionary, std::int64_t number) {
    Message::Builder builder;
    builder.setCommand(10);
    builder.handleNumber(4, number);
    // The number goes in first, so it is attribute 0 and the dump prints [4] before [3].
    if (plistDictionary) {
        const common::Bytes bytes = common::plist::writeBinary(*plistDictionary).value();
        builder.handleBinaryPropertyList(3, bytes.data(), bytes.size());
    }
    return builder.build();
}

TEST(MessageTest, EqualityReadsPropertyListsBack) {
    const common::Value payload = common::Dictionary{{"aps", common::Dictionary{{"alert", "hi"}}}};
    EXPECT_TRUE(messageWith(payload, 1).isEqual(messageWith(payload, 1)));
    EXPECT_FALSE(messageWith(payload, 1).isEqual(messageWith(payload, 2)));
    EXPECT_FALSE(messageWith(payload, 1).isEqual(messageWith(common::Dictionary{{"aps", 1}}, 1)));
    // Two attributes against one: the count alone settles it.
    EXPECT_FALSE(messageWith(payload, 1).isEqual(messageWith(std::nullopt, 1)));

    Message unreadable;
    unreadable.attributes.push_back({3, common::Bytes{1, 2}, true});
    EXPECT_FALSE(unreadable.isEqual(unreadable));
}

TEST(MessageTest, BuilderDropsStringsThatAreNotUtf8) {
    Message::Builder builder;
    // 0xc3 opens a two-byte sequence, but 0x28 is no continuation byte.
    builder.handleString(24, "\xc3\x28");
    builder.handleString(25, "ok");
    EXPECT_EQ(builder.build().attributes, (std::vector<Message::Attribute>{{25, "ok"}}));
}

TEST(MessageTest, DumpShowsEachAttribute) {
    Message message = messageWith(common::Dictionary{{"k", "v"}}, -3);
    message.attributes.push_back({1, common::Bytes{0x0a, 0xff}, false});
    // One byte is no property list, so the dump prints a marker and goes on.
    message.attributes.push_back({2, common::Bytes{1}, true});
    std::ostringstream os;
    os << message;
    EXPECT_EQ(os.str(), "command 10\n  [4] -3\n  [3] { k: v }\n  [1] ( 0a ff )\n  [2] [invalid bplist]\n");
}

}  // namespace
}  // namespace zepnpack
