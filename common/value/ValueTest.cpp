#include "common/value/Value.h"

#include <gtest/gtest.h>

#include "common/value/TakeKeys.h"

namespace common {
namespace {

TEST(ValueTest, BoolIsNeverANumber) {
    EXPECT_NE(Value(true), Value(1));
    EXPECT_FALSE(Value(true).asInt64());
    EXPECT_FALSE(Value(1).asBool());
    EXPECT_TRUE(Value(true).asBool().value());
}

TEST(ValueTest, NumbersCompareByValueAcrossKinds) {
    EXPECT_EQ(Value(5), Value::uint64(5));
    EXPECT_EQ(Value(5), Value(5.0));
    EXPECT_EQ(Value(5).hash(), Value(5.0).hash());
    EXPECT_EQ(Value(5).hash(), Value::uint8(5).hash());
    EXPECT_NE(Value(-1), Value::uint64(UINT64_MAX));
    EXPECT_FALSE(Value::uint64(UINT64_MAX).asInt64());
    EXPECT_EQ(Value::uint64(UINT64_MAX).asUInt64().value(), UINT64_MAX);
    EXPECT_FALSE(Value(-1).asUInt64());
    EXPECT_TRUE(Value(2.5f).real()->isFloat);
}

TEST(ValueTest, TypedGettersAnswerNoneOnMismatch) {
    Value d = Dictionary{{"s", "text"}, {"n", 3}, {"a", Array{1, 2}}};
    EXPECT_EQ(*d.stringAt("s"), "text");
    EXPECT_EQ(d.stringAt("n"), nullptr);
    EXPECT_FALSE(d.int64At("s"));
    EXPECT_EQ(d.int64At("n").value(), 3);
    EXPECT_EQ(d.arrayAt("a")->size(), 2u);
    EXPECT_EQ(Value("x").find("s"), nullptr);
}

TEST(ValueTest, DescriptionIsDeterministic) {
    Value v;
    v.set("b", Array{true, Value()});
    v.set("a", Value::bytes("\x01\xff", 2));
    EXPECT_EQ(v.description(), R"({"a": <01ff>, "b": [true, null]})");
}

TEST(ValueTest, KeysAreTakenAtAnyDepthAndAnsweredByPath) {
    constexpr std::string_view keys[] = {"Password", "Secret"};
    Dictionary d{{"Password", "top"},
                 {"Name", "n"},
                 {"Section", Value(Dictionary{{"Secret", "inner"}, {"Host", "h"}})},
                 {"Items", Value(Array{Value(Dictionary{{"Password", "in-array"}}), Value("plain")})}};
    const Dictionary taken = takeKeysAtAnyDepth(d, keys);
    EXPECT_EQ(taken, (Dictionary{{"Password", "top"}, {"Section.Secret", "inner"}, {"Items.0.Password", "in-array"}}));
    EXPECT_EQ(d, (Dictionary{{"Name", "n"}, {"Section", Value(Dictionary{{"Host", "h"}})}, {"Items", Value(Array{Value(Dictionary{}), Value("plain")})}}));
}

TEST(ValueTest, UuidRoundTrip) {
    auto u = Uuid::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->string(), "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    EXPECT_FALSE(Uuid::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f"));
    EXPECT_FALSE(Uuid::parse("0f1e2d3cx4b5a-6978-8796-a5b4c3d2e1f0"));
    EXPECT_NE(Uuid::random(), Uuid::random());
}

}  // namespace
}  // namespace common
