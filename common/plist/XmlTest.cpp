/*
 * Checks reading and writing of XML property lists, separately and as round trips. Reader tests
 * wrap a fragment in a plist element and compare either the resulting value or a part of the error
 * message, so the wording of the reader's messages is under test as well. Writer tests compare the
 * text produced, and two of them read it back with readXml. Most tests walk a table of cases and
 * name the current one with SCOPED_TRACE; an ASSERT that fails ends its whole test, so later cases
 * in the table do not run.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/core/Time.h"
#include "common/plist/PropertyList.h"
#include "common/plist/test/TypedJson.h"

namespace common::plist {
namespace {

// Values are compared as text, so a failed expectation prints both sides in readable form.
std::string same(const Value& v) { return test::toTypedJson(v).description(); }

// Passes a view of the characters without copying them.
Result<Value> readText(std::string_view xml) {
    return readXml(std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
}

std::string plist(std::string_view body) { return "<?xml version=\"1.0\"?><plist version=\"1.0\">" + std::string(body) + "</plist>"; }

// A failed write comes back as text too, so the comparison fails and shows the error instead of
// reading a missing result.
std::string written(const Value& v) {
    Result<Bytes> bytes = writeXml(v);
    if (!bytes) return "error: " + bytes.error().description();
    return std::string(bytes->begin(), bytes->end());
}

// Covers the spellings the reader accepts beyond those the writer produces, such as hexadecimal,
// signs, CDATA and fractions of a second.
TEST(PlistXmlReaderTest, ReadsValuesInTheirAcceptedSpellings) {
    struct Case {
        const char* what;
        std::string body;
        Value expected;
    };
    // Dates count seconds from the start of 2001, so one second past midnight is Date{1}. In the
    // data case the line breaks and tabs are skipped, AAEC gives the bytes 0, 1, 2 and /w== the
    // single byte 0xff.
    const Case cases[] = {
        {"hexadecimal integer", "<integer>0x1F</integer>", 31},
        {"integer in whitespace", "<integer>\n\t42 </integer>", 42},
        {"plus sign", "<integer>+5</integer>", 5},
        {"most negative", "<integer>-9223372036854775808</integer>", Value::int64(INT64_MIN)},
        {"unsigned beyond INT64_MAX", "<integer>18446744073709551615</integer>", Value::uint64(~0ULL)},
        {"real", "<real>-0.5</real>", -0.5},
        {"real with exponent", "<real>1e3</real>", 1000.0},
        {"integral real stays real", "<real>3</real>", 3.0},
        {"positive infinity", "<real>+infinity</real>", std::numeric_limits<double>::infinity()},
        {"negative infinity", "<real>-inf</real>", -std::numeric_limits<double>::infinity()},
        {"date", "<date>2001-01-01T00:00:01Z</date>", Date{1}},
        {"date with a fraction", "<date>2001-01-01T00:00:00.5Z</date>", Date{0.5}},
        {"data across lines", "<data>\n\tAAEC\n\t/w==\n</data>", Bytes{0, 1, 2, 0xff}},
        {"empty data", "<data></data>", Bytes{}},
        {"CDATA string", "<string><![CDATA[<a & b>]]></string>", "<a & b>"},
        {"character references", "<string>&#x263A;&#13;&amp;</string>", "☺\r&"},
        {"empty string", "<string/>", ""},
        {"empty dictionary", "<dict/>", Dictionary{}},
        {"empty array", "<array></array>", Array{}},
        {"booleans", "<array><true/><false></false></array>", Array{true, false}},
        {"later key wins", "<dict><key>a</key><integer>1</integer><key>a</key><integer>2</integer></dict>",
         Dictionary{{"a", 2}}},
        {"nested", "<dict><key>k</key><array><dict/><string>s</string></array></dict>",
         Dictionary{{"k", Array{Dictionary{}, "s"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<Value> v = readText(plist(c.body));
        ASSERT_TRUE(v) << v.error().description();
        EXPECT_EQ(same(*v), same(c.expected));
    }
    Result<Value> nan = readText(plist("<real>nan</real>"));
    ASSERT_TRUE(nan);
    // NaN is unequal even to itself, so it is tested with isnan.
    EXPECT_TRUE(std::isnan(nan->real()->value));
}

// Some cases fail in the reader's own checks, others in libxml2's well-formedness check; both must
// come out as a Malformed error.
TEST(PlistXmlReaderTest, RefusesMalformedDocuments) {
    std::string deep;
    // The <= makes kMaxDepth + 1 arrays, one more than the reader allows, since the surrounding
    // plist element is not counted.
    for (int i = 0; i <= kMaxDepth; ++i) deep += "<array>";
    for (int i = 0; i <= kMaxDepth; ++i) deep += "</array>";
    // Expanded, b would be six times the ten characters of a. The reader stops at the declaration
    // of a, so the reference in the string is never reached.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
        "<plist version=\"1.0\"><string>&b;</string></plist>";
    // An external entity is refused at its declaration as well, before the reference that would
    // need the file.
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<plist version=\"1.0\"><string>&x;</string></plist>";
    // The DOCTYPE names an external DTD and declares nothing, so the unknown &foo; is still
    // well-formed and has to be caught by the reader's handler for references.
    const std::string undefined =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//Tamsor//DTD PLIST 1.0//EN\" "
        "\"http://www.tamsor.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><string>a&foo;</string></plist>";
    struct Case {
        const char* what;
        std::string document;
        // Only a part of the message; for errors worded by libxml2 it is no more than the line
        // prefix.
        const char* message;
    };
    // The two integers out of range are each one step past a limit: UINT64_MAX + 1 and INT64_MIN -
    // 1. A key without a value is noticed at the end of the dictionary, two keys in a row at the
    // second key, with the same message.
    const Case cases[] = {
        {"integer out of range", plist("<integer>18446744073709551616</integer>"), "not a 64-bit integer"},
        {"negative out of range", plist("<integer>-9223372036854775809</integer>"), "not a 64-bit integer"},
        {"integer with junk", plist("<integer>12x</integer>"), "not a 64-bit integer"},
        {"empty integer", plist("<integer></integer>"), "not a 64-bit integer"},
        {"real that is not a number", plist("<real>abc</real>"), "not a number"},
        {"bad date", plist("<date>2001-13-01T00:00:00Z</date>"), "not an ISO 8601 date"},
        {"bad base64", plist("<data>@@@@</data>"), "not base64"},
        {"text in a boolean", plist("<true>yes</true>"), "hold no text"},
        {"unknown element", plist("<foo/>"), "unknown element <foo>"},
        {"namespaced element", "<plist xmlns:x=\"u\"><x:string/></plist>", "unknown element"},
        {"root that is not plist", "<dict/>", "where <plist> was expected"},
        {"two values", plist("<string/><string/>"), "more than one value"},
        {"no value", plist(""), "holds no value"},
        {"key in an array", plist("<array><key>a</key></array>"), "<key> outside a <dict>"},
        {"value without a key", plist("<dict><string>v</string></dict>"), "where a <key> was expected"},
        {"key without a value", plist("<dict><key>a</key></dict>"), "\"a\" has no value"},
        {"two keys in a row", plist("<dict><key>a</key><key>b</key></dict>"), "\"a\" has no value"},
        {"text in a dictionary", plist("<dict>hello</dict>"), "outside a value element"},
        {"element in a string", plist("<string><true/></string>"), "inside a value element"},
        {"plist in plist", plist("<plist/>"), "<plist> inside <plist>"},
        {"entity expansion", laughs, "entity declarations"},
        {"external entity", external, "entity declarations"},
        {"undefined entity", undefined, "&foo;"},
        {"nesting past the limit", plist(deep), "nested deeper"},
        {"not well-formed", plist("<string>a</strin>"), "line 1"},
        {"unclosed", "<plist><dict>", "line"},
        {"not XML", "hello", "line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<Value> v = readText(c.document);
        ASSERT_FALSE(v) << v->description();
        EXPECT_TRUE(v.error().is(kPlistErrorDomain, static_cast<std::int64_t>(PlistError::Malformed)));
        EXPECT_NE(v.error().localizedDescription().find(c.message), std::string::npos)
            << v.error().localizedDescription();
    }
}

// The integer is on the fourth line, after plist, dict and key. Its text is converted at the end
// tag, which is on the same line.
TEST(PlistXmlReaderTest, ErrorsSayWhichLine) {
    Result<Value> v = readText("<plist>\n<dict>\n<key>a</key>\n<integer>x</integer>\n</dict>\n</plist>");
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().localizedDescription().find("line 4"), std::string::npos) << v.error().localizedDescription();
}

// Compares the whole document, header included, so a change to spacing, order or escaping shows
// here.
TEST(PlistXmlWriterTest, WritesTheConventionalLayout) {
    // The keys are given out of order and expected sorted. The real 2.0 must keep its ".0", or it
    // would look like an integer to a human reader.
    Value v = Dictionary{
        {"b", Array{true, false, Array{}, Dictionary{}}},
        {"a", Dictionary{{"n", -3}, {"u", Value::uint64(~0ULL)}, {"r", 2.0}}},
        {"d", Date{0.75}},
        {"s", "x < y && z > \"w\"\r\n"},
        {"z", Bytes{1, 2, 3}},
    };
    EXPECT_EQ(written(v),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Tamsor//DTD PLIST 1.0//EN\" "
              "\"http://www.tamsor.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "\t<key>a</key>\n"
              "\t<dict>\n"
              "\t\t<key>n</key>\n"
              "\t\t<integer>-3</integer>\n"
              "\t\t<key>r</key>\n"
              "\t\t<real>2.0</real>\n"
              "\t\t<key>u</key>\n"
              "\t\t<integer>18446744073709551615</integer>\n"
              "\t</dict>\n"
              "\t<key>b</key>\n"
              "\t<array>\n"
              "\t\t<true/>\n"
              "\t\t<false/>\n"
              "\t\t<array/>\n"
              "\t\t<dict/>\n"
              "\t</array>\n"
              "\t<key>d</key>\n"
              "\t<date>2001-01-01T00:00:00Z</date>\n"
              "\t<key>s</key>\n"
              "\t<string>x &lt; y &amp;&amp; z &gt; \"w\"&#13;\n</string>\n"
              "\t<key>z</key>\n"
              "\t<data>\n"
              "\tAQID\n"
              "\t</data>\n"
              "</dict>\n"
              "</plist>\n");
    // The carriage return survives; the date's fraction does not.
    Result<Bytes> bytes = writeXml(v);
    ASSERT_TRUE(bytes);
    Result<Value> back = readXml(*bytes);
    ASSERT_TRUE(back);
    // XML parsers turn a literal carriage return and line feed into one line feed; the pair
    // survives because the writer sends the first as &#13;.
    EXPECT_EQ(*back->stringAt("s"), "x < y && z > \"w\"\r\n");
    EXPECT_EQ(back->find("d")->asDate()->seconds, 0.0);
}

// 200 bytes make 268 base64 characters, more than the widest line, so the first line is full at
// each level and its length can be checked.
TEST(PlistXmlWriterTest, WrapsDataWithinSeventySixColumns) {
    const Bytes data(200, 0x5a);
    for (int level : {0, 1, 4, 9}) {
        SCOPED_TRACE(level);
        Value v = data;
        // Each round puts the data one level deeper.
        for (int i = 0; i < level; ++i) v = Array{v};
        const std::string xml = written(v);
        const std::string indent(static_cast<std::size_t>(level), '\t');
        // Gives 76, 68, 44 and 16 characters for levels 0, 1, 4 and 9; at level 9 the 4 columns
        // left are raised to the minimum of 16.
        const std::size_t expectedWidth = static_cast<std::size_t>(std::max(16, 76 - 8 * level) / 4 * 4);
        // Skips the indentation and the 7 characters of the opening tag with its line feed.
        std::size_t start = xml.find(indent + "<data>\n") + indent.size() + 7;
        std::size_t line = xml.find('\n', start);
        // In the string a tab is one character, although the width calculation counts it as eight
        // columns.
        EXPECT_EQ(line - start, indent.size() + expectedWidth);
        Result<Value> back = readXml(Bytes(xml.begin(), xml.end()));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, v);
    }
}

TEST(PlistXmlWriterTest, SpecialRealsAndDates) {
    struct Case {
        Value value;
        const char* element;
    };
    // -978307200 seconds from the start of 2001 is the start of 1970. Half a second before 2001
    // must give 23:59:59, so fractions round down and not toward zero.
    const Case cases[] = {
        {std::numeric_limits<double>::infinity(), "<real>+infinity</real>"},
        {-std::numeric_limits<double>::infinity(), "<real>-infinity</real>"},
        {std::numeric_limits<double>::quiet_NaN(), "<real>nan</real>"},
        {0.1, "<real>0.1</real>"},
        {1e100, "<real>1e+100</real>"},
        {Date{-978307200.0}, "<date>1970-01-01T00:00:00Z</date>"},
        {Date{-0.5}, "<date>2000-12-31T23:59:59Z</date>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        EXPECT_NE(written(c.value).find(c.element), std::string::npos) << written(c.value);
    }
}

TEST(PlistXmlWriterTest, RefusesWhatXmlCannotHold) {
    Value deep = Array{};
    // The innermost array sits inside kMaxDepth others, one level past the limit.
    for (int i = 0; i < kMaxDepth; ++i) deep = Array{deep};
    struct Case {
        const char* what;
        Value value;
    };
    // U+FFFF is valid UTF-8, so it needs a check of its own, while the lone byte 0xc3 fails the
    // UTF-8 check. 1e12 seconds is more than 31,000 years.
    const Case cases[] = {
        {"null", Value()},
        {"UUID", Uuid::random()},
        {"UID", Uid{1}},
        {"null in an array", Array{1, Value()}},
        {"control character", "bell\x07"},
        {"control character in a key", Dictionary{{"k\x01", 1}}},
        {"non-character U+FFFF", "\xef\xbf\xbf"},
        {"invalid UTF-8", std::string("\xc3")},
        {"date past year 9999", Date{1e12}},
        {"date that is not a number", Date{std::numeric_limits<double>::quiet_NaN()}},
        {"nesting past the limit", deep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<Bytes> bytes = writeXml(c.value);
        ASSERT_FALSE(bytes);
        EXPECT_TRUE(bytes.error().is(kPlistErrorDomain, static_cast<std::int64_t>(PlistError::Unrepresentable)));
    }
}

}  // namespace
}  // namespace common::plist
