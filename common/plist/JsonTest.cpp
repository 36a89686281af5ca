/*
 * Checks the JSON reader and writer through tables of cases and a round trip that ties the two
 * together. Accepted input is compared with an expected value, while refused input must give the
 * right error code and a telling piece of the message. The writer is checked against exact text,
 * then its output is fed back to the reader in both layouts. Types that JSON has no form for are
 * tried with and without the options that spell them.
 */
#include <gtest/gtest.h>

#include <limits>

#include "common/plist/PropertyList.h"
#include "common/plist/test/TypedJson.h"

namespace common::plist {
namespace {

// Comparing rendered text lets a failed expectation print both values in readable form.
std::string same(const Value& v) { return test::toTypedJson(v).description(); }

TEST(PlistJsonReaderTest, ReadsJson) {
    struct Case {
        const char* json;
        Value expected;
    };
    // Includes both ends of the 64-bit range, a surrogate pair, a leading byte order mark, and a
    // repeated key "b" whose second value, 2, must win.
    const Case cases[] = {
        {"0", 0},
        {"-0", 0},
        {" 42 ", 42},
        {"-9223372036854775808", Value::int64(INT64_MIN)},
        {"18446744073709551615", Value::uint64(~0ULL)},
        {"1.0", 1.0},
        {"-2.5e-3", -0.0025},
        {"1E2", 100.0},
        {"true", true},
        {"null", Value()},
        {"\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\"", "a\"\\/\b\f\n\r\té😀"},
        {"\"日本\"", "日本"},
        {"[]", Array{}},
        {"[1, [2, {}], \"x\"]", Array{1, Array{2, Dictionary{}}, "x"}},
        {"{\"b\": 1, \"a\": {\"c\": null}, \"b\": 2}", Dictionary{{"a", Dictionary{{"c", Value()}}}, {"b", 2}}},
        {"\xef\xbb\xbf{}", Dictionary{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Result<Value> v = readJson(c.json);
        ASSERT_TRUE(v) << v.error().description();
        EXPECT_EQ(same(*v), same(c.expected));
    }
}

TEST(PlistJsonReaderTest, RefusesMalformedJson) {
    // The outermost bracket is parsed at depth 0, so the last of these is met at depth kMaxDepth,
    // the first one refused. The matching closers keep the text well formed, leaving depth as the
    // sole reason to fail.
    std::string deep(kMaxDepth + 1, '[');
    deep += std::string(kMaxDepth + 1, ']');
    struct Case {
        std::string json;
        const char* message;
    };
    const Case cases[] = {
        {"", "text ended"},
        {"[1,]", "unexpected character"},
        {"[1 2]", "',' or ']' expected"},
        {"{\"a\" 1}", "':' expected"},
        {"{1: 2}", "string key"},
        {"\"abc", "ended in a string"},
        {"\"a\nb\"", "control character"},
        {"\"\\x\"", "unknown escape"},
        {"\"\\u12\"", "four hexadecimal"},
        {"\"\\ude00\"", "lone low surrogate"},
        {"\"\\ud83d\"", "without its low half"},
        {"\"\xff\"", "UTF-8"},
        {"01", "malformed number"},
        {"1.", "malformed number"},
        {"-", "malformed number"},
        {"1e", "malformed number"},
        {"18446744073709551616", "64 bits"},
        {"-9223372036854775809", "64 bits"},
        {"1e999", "out of range"},
        {"nul", "unexpected character"},
        {"{} x", "text after the value"},
        {deep, "nested deeper"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Result<Value> v = readJson(c.json);
        ASSERT_FALSE(v) << v->description();
        EXPECT_TRUE(v.error().is(kPlistErrorDomain, static_cast<std::int64_t>(PlistError::Malformed)));
        // All these refusals carry the same code, so only the message shows which check fired. A
        // fragment is searched for because the full text also holds the offset.
        EXPECT_NE(v.error().localizedDescription().find(c.message), std::string::npos)
            << v.error().localizedDescription();
    }
}

// The expected text has its keys in alphabetical order, not in the order written here. The real
// 3.0 must keep its ".0", or the reader would bring it back as an integer; 5e-324 is the smallest
// positive double.
TEST(PlistJsonWriterTest, WritesJsonThatReadsBackTheSame) {
    Value v = Dictionary{
        {"int", -7},
        {"big", Value::uint64(~0ULL)},
        {"real", 3.0},
        {"tiny", 5e-324},
        {"text", "quote \" backslash \\ newline \n bell \x07 é"},
        {"list", Array{true, false, Value(), Array{}, Dictionary{}}},
    };
    Result<std::string> compact = writeJson(v);
    ASSERT_TRUE(compact);
    EXPECT_EQ(*compact,
              "{\"big\":18446744073709551615,\"int\":-7,\"list\":[true,false,null,[],{}],\"real\":3.0,"
              "\"text\":\"quote \\\" backslash \\\\ newline \\n bell \\u0007 é\",\"tiny\":5e-324}");
    for (bool pretty : {false, true}) {
        Result<std::string> text = writeJson(v, {.pretty = pretty});
        ASSERT_TRUE(text);
        Result<Value> back = readJson(*text);
        ASSERT_TRUE(back) << back.error().description();
        EXPECT_EQ(same(*back), same(v));
    }
    // The pretty layout indents by two spaces and ends with a newline, which the compact one does
    // not.
    EXPECT_EQ(*writeJson(Value(Dictionary{{"a", Array{1}}}), {.pretty = true}), "{\n  \"a\": [\n    1\n  ]\n}\n");
}

TEST(PlistJsonWriterTest, TypesJsonLacksFailUnlessAnOptionSpellsThem) {
    // Parsed from lower case, while the string case below expects upper case.
    const Uuid uuid = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    struct Case {
        const char* what;
        Value value;
        JsonOptions options;
        const char* expected;  // null: refused
    };
    // An option does not guarantee success: a date of 1e300 is refused even with dates enabled,
    // and a UID is refused with all three options on. The nested case shows that one
    // unrepresentable element, even empty data, fails the whole array.
    const Case cases[] = {
        {"data", Bytes{1, 2}, {}, nullptr},
        {"data as base64", Bytes{1, 2}, {.dataAsBase64 = true}, "\"AQI=\""},
        {"date", Date{0}, {}, nullptr},
        {"date as ISO 8601", Date{0.25}, {.datesAsIso8601 = true}, "\"2001-01-01T00:00:00.25Z\""},
        {"date out of range", Date{1e300}, {.datesAsIso8601 = true}, nullptr},
        {"UUID", uuid, {}, nullptr},
        {"UUID as string", uuid, {.uuidsAsStrings = true}, "\"0F8FAD5B-D9CB-469F-A165-70867728950E\""},
        {"UID", Uid{1}, {.dataAsBase64 = true, .datesAsIso8601 = true, .uuidsAsStrings = true}, nullptr},
        {"infinity", std::numeric_limits<double>::infinity(), {}, nullptr},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), {}, nullptr},
        {"invalid UTF-8", std::string("\xc3("), {}, nullptr},
        {"data nested in an array", Array{1, Bytes{}}, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<std::string> text = writeJson(c.value, c.options);
        if (c.expected) {
            ASSERT_TRUE(text) << text.error().description();
            EXPECT_EQ(*text, c.expected);
        } else {
            ASSERT_FALSE(text) << *text;
            // Refusals by the writer use Unrepresentable, unlike the reader's Malformed, so
            // callers can tell a value that has no JSON form from bad text.
            EXPECT_TRUE(text.error().is(kPlistErrorDomain, static_cast<std::int64_t>(PlistError::Unrepresentable)));
        }
    }
}

}  // namespace
}  // namespace common::plist
