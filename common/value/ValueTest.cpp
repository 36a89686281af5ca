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

// A peer's flag may arrive as a bool or as any number; only those kinds read as one.
TEST(ValueTest, FlagsReadBoolsAndNumbersByTheirBooleanValue) {
    const struct {
        const char* what;
        Value value;
        std::optional<bool> flag;
    } cases[] = {
        {"true", Value(true), true},
        {"false", Value(false), false},
        {"0", Value(0), false},
        {"1", Value(1), true},
        {"-1", Value(-1), true},
        {"2", Value(2), true},
        {"an 8-bit -1", Value::int8(-1), true},
        {"an unsigned 0", Value::uint64(0), false},
        {"the largest unsigned", Value::uint64(UINT64_MAX), true},
        {"0.0", Value(0.0), false},
        {"-0.0", Value(-0.0), false},
        {"0.5", Value(0.5), true},
        {"a float 0.25", Value(0.25f), true},
        {"the string \"1\"", Value("1"), std::nullopt},
        {"the string \"true\"", Value("true"), std::nullopt},
        {"data", Value::bytes("\x01", 1), std::nullopt},
        {"an array", Value(Array{true}), std::nullopt},
        {"null", Value(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.asFlag(), c.flag) << c.what;
        EXPECT_EQ(Value(Dictionary{{"key", c.value}}).flagAt("key"), c.flag) << c.what;
    }
    EXPECT_EQ(Value(Dictionary{}).flagAt("key"), std::nullopt) << "missing";
    EXPECT_EQ(Value(1).flagAt("key"), std::nullopt) << "not a dictionary";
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

// Every kind over every other: values that own memory and plain ones share the same storage.
TEST(ValueTest, CopiesMovesAndAssignmentsBetweenKindsKeepBothSides) {
    const Value kinds[] = {
        Value(), Value(true), Value::int8(-3), Value(2.5f), Value(Date{7}), Value(*Uuid::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0")),
        Value(Uid{4}), Value(Bytes(40, 9)), Value("a string too long to be held in place"), Value("short"),
        Value(Array{1, "two", Array{3}}), Value(Dictionary{{"k", Value(Dictionary{{"n", 1}})}, {"s", "v"}}),
    };
    for (const Value& from : kinds) {
        for (const Value& over : kinds) {
            SCOPED_TRACE(from.description() + " over " + over.description());
            Value copied = over;
            copied = from;
            EXPECT_EQ(copied, from);
            EXPECT_EQ(copied.type(), from.type());
            Value source = from;
            Value moved = over;
            moved = std::move(source);
            EXPECT_EQ(moved, from);
            Value built(std::move(moved));
            EXPECT_EQ(built, from);
            Value emplaced = over;
            emplaced.emplace<std::string>("replaced");
            EXPECT_EQ(emplaced, Value("replaced"));
        }
    }
}

TEST(ValueTest, AnEntryCanBeAssignedOverTheValueThatHoldsIt) {
    Value nested = Dictionary{{"inner", Value(Dictionary{{"leaf", "a string too long to be held in place"}})}};
    nested = std::move(*nested.find("inner"));
    EXPECT_EQ(nested, Value(Dictionary{{"leaf", "a string too long to be held in place"}}));
    nested = *nested.find("leaf");
    EXPECT_EQ(nested, Value("a string too long to be held in place"));
    Value array = Array{Value(Array{Value(Bytes(30, 1))})};
    array = (*array.array())[0];
    EXPECT_EQ(array, Value(Array{Value(Bytes(30, 1))}));
    array = std::move((*array.array())[0]);
    EXPECT_EQ(array, Value(Bytes(30, 1)));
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
