#include <unistd.h>

#include <gtest/gtest.h>

#include "libs/kestorinstall/KXHelpers.h"
#include "libs/kestorinstall/KXUtilities.h"

namespace kestor {
namespace {

using common::Array;
using common::Dictionary;
using common::Value;

TEST(KXHelpersTest, ProcessNameIsTheExecutablesLastComponent) {
    EXPECT_EQ(KXCopyProcessNameForPid(::getpid()), "kestorinstall_tests");
    EXPECT_EQ(KXCopyProcessNameForPid(0x3fffffff), "Unknown Process Name");
    EXPECT_EQ(KXCopyProcessNameForPid(-1), "Unknown Process Name");
}

// Static install IDs are these digests: MD5 as 32 lower-case hexadecimal digits (RFC 1321's
// test suite), over the UTF-8 bytes.
TEST(KXHelpersTest, HashStringsAreLowerCaseMd5Digests) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", "57edf4a22be3c955ac49da2e2107b67a"},
        {"\xc3\xa9", "66ddcd97cfdeabb2f6fb8a999b4bc76f"},  // "é" in UTF-8
    };
    for (const auto& [text, digest] : cases) EXPECT_EQ(_HashStringForString(text), digest) << text;
}

TEST(KXHelpersTest, StringifyGivesStringsAsTheyAreAndDescribesTheRest) {
    const Value text("com.example.app"), number(42), array(Array{1, "a"});
    EXPECT_EQ(KXStringifyObject(&text), "com.example.app");
    EXPECT_EQ(KXStringifyObject(&number), number.description());
    EXPECT_EQ(KXStringifyObject(&array), array.description());
    EXPECT_EQ(KXStringifyObject(nullptr), std::nullopt);
}

TEST(KXHelpersTest, BooleanValueReadsNumbersOnly) {
    struct Case {
        const char* what;
        std::optional<Value> value;
        bool defaultValue;
        bool expected;
    };
    const Case cases[] = {
        {"true", Value(true), false, true},         {"false", Value(false), true, false},
        {"one", Value(1), false, true},             {"zero", Value(0), true, false},
        {"real", Value(0.5), false, true},          {"string YES", Value("YES"), false, false},
        {"string 1", Value("1"), true, true},       {"none", std::nullopt, true, true},
        {"array", Value(Array{true}), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KXBooleanValue(c.value ? &*c.value : nullptr, c.defaultValue), c.expected);
    }
}

TEST(KXHelpersTest, ContainsOnlyClassChecksEveryElementAndCountsBooleansAsNumbers) {
    EXPECT_TRUE(KXArrayContainsOnlyClass(Value(Array{}), KXClass::Dictionary));
    EXPECT_TRUE(KXArrayContainsOnlyClass(Value(Array{"a", "b"}), KXClass::String));
    EXPECT_FALSE(KXArrayContainsOnlyClass(Value(Array{"a", 1}), KXClass::String));
    EXPECT_TRUE(KXArrayContainsOnlyClass(Value(Array{1, 2.5, true}), KXClass::Number));
    EXPECT_TRUE(KXArrayContainsOnlyClass(Value(Dictionary{{"k", 1}}), KXClass::String));  // keys
    EXPECT_FALSE(KXArrayContainsOnlyClass(Value(Dictionary{{"k", 1}}), KXClass::Number));
    EXPECT_FALSE(KXArrayContainsOnlyClass(Value("abc"), KXClass::String));
}

TEST(KXHelpersTest, ArrayifyTakesArraysOfTheClassAndWrapsSingleValues) {
    const Value strings(Array{"a", "b"}), mixed(Array{"a", 2}), one("a"), number(2), empty(Array{});
    EXPECT_EQ(KXArrayifyThing(&strings, KXClass::String), (Array{"a", "b"}));
    EXPECT_EQ(KXArrayifyThing(&mixed, KXClass::String), std::nullopt);
    EXPECT_EQ(KXArrayifyThing(&one, KXClass::String), (Array{"a"}));
    EXPECT_EQ(KXArrayifyThing(&number, KXClass::String), std::nullopt);
    EXPECT_EQ(KXArrayifyThing(&empty, KXClass::String), Array{});
    EXPECT_EQ(KXArrayifyThing(nullptr, KXClass::String), std::nullopt);
    // An array is tested as an array first, so an array of arrays is not wrapped again.
    const Value nested(Array{Array{"a"}});
    EXPECT_EQ(KXArrayifyThing(&nested, KXClass::Array), (Array{Array{"a"}}));
    EXPECT_EQ(KXArrayifyThing(&strings, KXClass::Array), std::nullopt);
}

TEST(KXHelpersTest, ArrayifyTakesASetOnlyWhenEveryElementIsOfTheClass) {
    auto arrayified = KXArrayifyThing(KXValueSet{Value("a"), Value("b")}, KXClass::String);
    ASSERT_TRUE(arrayified);
    EXPECT_EQ(KXValueSet(arrayified->begin(), arrayified->end()), (KXValueSet{Value("a"), Value("b")}));
    EXPECT_EQ(KXArrayifyThing(KXValueSet{Value("a"), Value(2)}, KXClass::String), std::nullopt);
    EXPECT_EQ(KXArrayifyThing(KXValueSet{}, KXClass::Number), Array{});
}

}  // namespace
}  // namespace kestor
