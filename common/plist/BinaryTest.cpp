/*
 * Checks the binary property list reader and writer against exact bytes. For most reader tests,
 * small helpers encode single objects and bplist() joins them into a file, noting each offset and
 * appending a trailer whose fields can be made false; readBinary then decodes it. Writer tests go
 * the other way: writeBinary encodes a value, the test looks at the bytes from offset 8 or in the
 * 32-byte trailer, and most then read the file back. Building input by hand matters because a
 * mistake shared by reader and writer would survive a round trip.
 */
#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "common/plist/PropertyList.h"
#include "common/plist/test/TypedJson.h"

namespace common::plist {
namespace {

// The left operand is taken by value, so a chain of additions on temporaries keeps appending to
// one buffer, while a named operand is copied and left unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The condition decrements i before the body runs, so the shifts go from the highest byte wanted
// down to 0: bigEndian(300, 2) gives 01 2c. Bytes above the width are dropped silently, so the
// caller must choose one that holds the value; it may not exceed 8, as a shift by 64 is undefined.
Bytes bigEndian(std::uint64_t v, std::size_t width) {
    Bytes out;
    for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Hand-made files: the objects in order, then their offset table and the trailer. Containers
// name their references by index; they are encoded at `refWidth`.
struct Layout {
    // Both widths are used and written to the trailer unchecked, which lets a test ask for an
    // illegal one such as 3. They come first so that cases can give them by position, as in {3,
    // 1}.
    std::uint8_t offsetWidth = 1;
    std::uint8_t refWidth = 1;
    std::uint64_t top = 0;
    // Trailer fields to lie with; none: the truth.
    std::optional<std::uint64_t> objectCount = std::nullopt;
    // Changes only what the trailer claims; the real table still follows the last object.
    std::optional<std::uint64_t> tableOffset = std::nullopt;
};

struct Object {
    Bytes head;                        // marker and payload, or a container's marker (and count)
    // Kept as indexes into the object list rather than as bytes, because their width is known only
    // once bplist() has the layout.
    std::vector<std::uint64_t> refs;   // a container's references
};

// For one ascii("ok"), the header fills bytes 0 to 7, the object 52 6f 6b starts at 8, the table
// at 11 holds the single byte 08, and the trailer fills 12 to 43, which makes 44 bytes.
Bytes bplist(const std::vector<Object>& objects, const Layout& layout = {}) {
    Bytes out = text("bplist00");
    std::vector<std::uint64_t> offsets;
    for (const Object& o : objects) {
        // Must come before the object is appended, since the size so far is where the object
        // starts.
        offsets.push_back(out.size());
        out = out + o.head;
        for (std::uint64_t r : o.refs) out = out + bigEndian(r, layout.refWidth);
    }
    const std::uint64_t table = out.size();
    for (std::uint64_t off : offsets) out = out + bigEndian(off, layout.offsetWidth);
    // The trailer is always 32 bytes: six zeros, the two widths, then object count, top index and
    // table offset at eight bytes each.
    out = out + Bytes(6, 0) + Bytes{layout.offsetWidth, layout.refWidth} +
          bigEndian(layout.objectCount.value_or(objects.size()), 8) + bigEndian(layout.top, 8) +
          bigEndian(layout.tableOffset.value_or(table), 8);
    return out;
}

Object scalar(Bytes b) { return {std::move(b), {}}; }
// The length goes into the marker's low four bits, so the text must be shorter than 15 characters:
// ascii("ok") starts with 0x52. At 15 the marker would be 0x5f, which announces a separate count.
Object ascii(std::string_view s) { return {Bytes{static_cast<std::uint8_t>(0x50 | s.size())} + text(s), {}}; }
Object array(std::vector<std::uint64_t> refs) {
    // Braced initializers are evaluated left to right, so the size is read before refs is moved
    // from. As with strings, the count must stay below 15.
    return {Bytes{static_cast<std::uint8_t>(0xa0 | refs.size())}, std::move(refs)};
}

std::string same(const Value& v) { return test::toTypedJson(v).description(); }

TEST(PlistBinaryReaderTest, ReadsEveryOffsetAndReferenceWidth) {
    for (std::uint8_t offsetWidth : {1, 2, 4, 8}) {
        for (std::uint8_t refWidth : {1, 2, 4, 8}) {
            // std::to_string promotes the 8-bit widths to int, so the trace shows digits and not
            // raw characters.
            SCOPED_TRACE(std::to_string(offsetWidth) + "-byte offsets, " + std::to_string(refWidth) + "-byte refs");
            // Object 0 refers to 1, 2 and 1 again, so the number 7 is decoded twice. With one-byte
            // widths the objects start at 8, 12 and 14 and the table at 16.
            Bytes file = bplist({array({1, 2, 1}), scalar({0x10, 7}), ascii("a")}, {offsetWidth, refWidth});
            Result<Value> v = readBinary(file);
            ASSERT_TRUE(v) << v.error().description();
            EXPECT_EQ(same(*v), same(Array{7, "a", 7}));
        }
    }
}

TEST(PlistBinaryReaderTest, ReadsEveryScalarForm) {
    struct Case {
        const char* what;
        Bytes object;
        Value expected;
    };
    // Integers of 1, 2 and 4 bytes are unsigned, so ff is 255, but eight bytes of ff are -1. The
    // 16-byte form carries a high half first: zero means an unsigned low half, all ones a negative
    // number, so ~1 in the low half gives -2. The UTF-16 marker counts units, not characters: 0x63
    // covers one unit for the accented letter and two for the surrogate pair. A UID marker's low
    // bits hold its byte count less one, hence 0x87 for eight bytes.
    const Case cases[] = {
        {"1-byte int", {0x10, 0xff}, 255},
        {"2-byte int", {0x11, 0xff, 0xfe}, 65534},
        {"4-byte int", {0x12, 0xff, 0xff, 0xff, 0xff}, 4294967295LL},
        {"8-byte int is signed", Bytes{0x13} + bigEndian(~0ULL, 8), -1},
        {"16-byte unsigned beyond INT64_MAX", Bytes{0x14} + bigEndian(0, 8) + bigEndian(~0ULL, 8),
         Value::uint64(~0ULL)},
        {"16-byte small", Bytes{0x14} + bigEndian(0, 8) + bigEndian(42, 8), 42},
        {"16-byte negative", Bytes{0x14} + bigEndian(~0ULL, 8) + bigEndian(~1ULL, 8), -2},
        {"double", Bytes{0x23} + bigEndian(std::bit_cast<std::uint64_t>(0.1), 8), 0.1},
        {"date", Bytes{0x33} + bigEndian(std::bit_cast<std::uint64_t>(-86400.5), 8), Date{-86400.5}},
        {"null", {0x00}, Value()},
        {"fill", {0x0f}, Value()},
        {"true", {0x09}, true},
        {"false", {0x08}, false},
        {"data", {0x42, 0xde, 0xad}, Bytes{0xde, 0xad}},
        {"data with a long count", Bytes{0x4f, 0x10, 0x10} + Bytes(16, 0x61), Bytes(16, 0x61)},
        {"UTF-16 with a surrogate pair", {0x63, 0x00, 0xe9, 0xd8, 0x3d, 0xde, 0x00}, "é😀"},
        {"empty ASCII", {0x50}, ""},
        {"1-byte UID", {0x80, 0x05}, Uid{5}},
        {"8-byte UID", Bytes{0x87} + bigEndian(1ULL << 40, 8), Uid{1ULL << 40}},
        {"16-byte UID that fits", Bytes{0x8f} + bigEndian(0, 8) + bigEndian(9, 8), Uid{9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<Value> v = readBinary(bplist({scalar(c.object)}));
        ASSERT_TRUE(v) << v.error().description();
        EXPECT_EQ(same(*v), same(c.expected));
        EXPECT_EQ(v->type(), c.expected.type());
    }
}

TEST(PlistBinaryReaderTest, FourByteRealsStayFloats) {
    // 1.5 is exact in both float and double, so the value can be compared without a tolerance.
    Result<Value> v = readBinary(bplist({scalar(Bytes{0x22} + bigEndian(std::bit_cast<std::uint32_t>(1.5f), 4))}));
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->real());
    EXPECT_TRUE(v->real()->isFloat);
    EXPECT_EQ(v->real()->value, 1.5);
}

TEST(PlistBinaryReaderTest, ReadsSetsAsArraysAndSharedObjectsEachTime) {
    // A dictionary lists all its keys before its values: references 1 and 2 are "k" and "s", and
    // both values are object 3. That is a set, marker 0xc2, holding object 4 twice, so "x" appears
    // four times in the result.
    Result<Value> v = readBinary(bplist({{Bytes{0xd2}, {1, 2, 3, 3}}, ascii("k"), ascii("s"), {Bytes{0xc2}, {4, 4}},
                                         ascii("x")}));
    ASSERT_TRUE(v) << v.error().description();
    Value inner = Array{"x", "x"};
    EXPECT_EQ(same(*v), same(Dictionary{{"k", inner}, {"s", inner}}));
}

TEST(PlistBinaryReaderTest, SharedUtf16StringsReadRightBetweenOthers) {
    // A UTF-16 key that is also a value, and two UTF-16 strings read in turn, each many times.
    Result<Value> v = readBinary(bplist({{Bytes{0xd2}, {1, 2, 3, 4}}, scalar({0x62, 0x00, 0xe9, 0x00, 0x31}), ascii("k"),
                                         array({5, 6, 5, 1}), array({6, 1, 6}), scalar({0x61, 0x23, 0x1a}),
                                         scalar({0x61, 0x00, 0xe9})}));
    ASSERT_TRUE(v) << v.error().description();
    // Object 1 is the first key and also an element of both arrays; objects 5 and 6 alternate, so
    // text left over from the string read before would show up here.
    EXPECT_EQ(same(*v), same(Dictionary{{"\u00e91", Array{"\u231a", "\u00e9", "\u231a", "\u00e91"}},
                                        {"k", Array{"\u00e9", "\u00e91", "\u00e9"}}}));
}

TEST(PlistBinaryReaderTest, RefusesMalformedFiles) {
    std::vector<Object> deep;
    // Array i holds only array i + 1, giving 600 levels, which must stay above the reader's
    // nesting limit. Indexes and offsets both pass 255, so this file needs two-byte widths.
    for (std::uint64_t i = 0; i < 600; ++i) deep.push_back(array({i + 1}));
    deep.push_back(ascii("bottom"));
    // Each array holds the next one twice: 2^60 strings if expanded.
    std::vector<Object> doubling;
    // Only 60 levels deep, so that the amount of decoding is refused and not the nesting.
    for (std::uint64_t i = 0; i < 60; ++i) doubling.push_back(array({i + 1, i + 1}));
    doubling.push_back(ascii("leaf"));

    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    };
    const Bytes good = bplist({ascii("ok")});
    // Trailer cases falsify one field and keep the rest true. With a table offset of 10 for two
    // strings at 8 and 10, the second string's bytes 51 61 are taken as offsets 81 and 97. The
    // huge lengths are chosen to catch unchecked arithmetic: 2^63 UTF-16 units times two bytes
    // wraps to 0 in 64 bits.
    const Case cases[] = {
        {"empty", {}, "header"},
        {"wrong magic", text("xplist00") + Bytes(40, 0), "header"},
        {"other version", text("bplist01") + Bytes(40, 0), "version"},
        {"no room for a trailer", text("bplist00") + Bytes(10, 0), "truncated"},
        {"truncated", Bytes(good.begin(), good.end() - 1), ""},
        {"offset width 3", bplist({ascii("a")}, {3, 1}), "offset width"},
        {"reference width 0", bplist({ascii("a")}, {1, 0}), "reference width"},
        {"no objects", bplist({ascii("a")}, {.objectCount = 0}), "no objects"},
        {"top object past the count", bplist({ascii("a")}, {.top = 1}), "top object"},
        {"lying object count", bplist({ascii("a")}, {.objectCount = 1ULL << 60}), "offset table"},
        {"table past the end", bplist({ascii("a")}, {.tableOffset = 1ULL << 62}), "offset table"},
        {"table in the header", bplist({ascii("a")}, {.tableOffset = 3}), "offset table"},
        {"offset into the table", bplist({ascii("a"), ascii("b")}, {.tableOffset = 10}), "outside the objects"},
        {"string longer than the file", bplist({scalar({0x5f, 0x10, 0x64, 'a'})}), "runs past"},
        {"huge data length", bplist({scalar(Bytes{0x4f, 0x13} + bigEndian(~0ULL, 8))}), "runs past"},
        {"huge UTF-16 length", bplist({scalar(Bytes{0x6f, 0x13} + bigEndian(1ULL << 63, 8))}), "runs past"},
        {"huge array count", bplist({{Bytes{0xaf, 0x13} + bigEndian(1ULL << 62, 8), {}}}), "runs past"},
        {"count that is not an integer", bplist({scalar({0x5f, 0x50})}), "count"},
        {"integer past the end", bplist({scalar({0x13, 1, 2})}), "runs past"},
        {"integer beyond 64 bits", bplist({scalar(Bytes{0x14} + bigEndian(1, 8) + bigEndian(0, 8))}), "64 bits"},
        {"UID beyond 64 bits", bplist({scalar(Bytes{0x8f} + bigEndian(1, 8) + bigEndian(0, 8))}), "64 bits"},
        {"ASCII string with a high byte", bplist({scalar({0x51, 0xe9})}), "ASCII"},
        {"lone surrogate", bplist({scalar({0x61, 0xd8, 0x3d})}), "UTF-16"},
        {"unknown marker", bplist({scalar({0x70})}), "unknown marker"},
        {"reference past the objects", bplist({array({5})}), "reference 5"},
        {"array that contains itself", bplist({array({0})}), "contains itself"},
        {"cycle through two arrays", bplist({array({1}), array({0})}), "contains itself"},
        {"key that is not a string", bplist({{Bytes{0xd1}, {1, 1}}, scalar({0x10, 1})}), "key is not a string"},
        {"nesting past the limit", bplist(deep, {.offsetWidth = 2, .refWidth = 2}), "nested deeper"},
        {"sharing that explodes", bplist(doubling), "decoding limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<Value> v = readBinary(c.file);
        ASSERT_FALSE(v) << v->description();
        // Every case must give this same code, so only the message tells which check refused the
        // file.
        EXPECT_TRUE(v.error().is(kPlistErrorDomain, static_cast<std::int64_t>(PlistError::Malformed)));
        EXPECT_NE(v.error().localizedDescription().find(c.message), std::string::npos)
            << v.error().localizedDescription();
    }
}

TEST(PlistBinaryReaderTest, DenseSharingIsNotMistakenForAnExplosion) {
    // 400,000 references to one shared number: legitimately about 50 times the file's size, and
    // past the minimum budget.
    const Value many = Array(400'000, Value(7));
    // Two objects need only one-byte references, so the array takes 6 + 400,000 bytes and the
    // whole file 400,056.
    Result<Bytes> file = writeBinary(many);
    ASSERT_TRUE(file);
    Result<Value> back = readBinary(*file);
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(back->size(), 400'000u);
}

// The first object of a file our writer made: the top object.
std::span<const std::uint8_t> topObject(const Bytes& file) { return std::span(file).subspan(8); }

TEST(PlistBinaryWriterTest, IntegersTakeTheFewestBytes) {
    struct Case {
        Value value;
        std::uint8_t marker;
    };
    // Values sit on both sides of each width boundary. Negative numbers take eight bytes however
    // small, because shorter forms are read as unsigned; from 2^63 up the eight-byte form would
    // read as negative, so the 16-byte one is used.
    const Case cases[] = {
        {0, 0x10},
        {255, 0x10},
        {256, 0x11},
        {65535, 0x11},
        {65536, 0x12},
        {Value::uint32(4294967295u), 0x12},
        {Value::int64(4294967296LL), 0x13},
        {-1, 0x13},
        {Value::int64(std::numeric_limits<std::int64_t>::min()), 0x13},
        {Value::int64(std::numeric_limits<std::int64_t>::max()), 0x13},
        {Value::uint64(1ULL << 63), 0x14},
        {Value::uint64(~0ULL), 0x14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.description());
        Result<Bytes> file = writeBinary(c.value);
        ASSERT_TRUE(file);
        // The writer puts the top object first, directly after the 8-byte header.
        EXPECT_EQ(topObject(*file)[0], c.marker);
        Result<Value> back = readBinary(*file);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c.value);
        EXPECT_EQ(back->asUInt64(), c.value.asUInt64());
    }
}

TEST(PlistBinaryWriterTest, ScalarFormsAndWidths) {
    struct Case {
        const char* what;
        Value value;
        Bytes object;
    };
    // A count of 15 is the first that leaves the marker, as 5f 10 0f, since a low nibble of 15
    // announces a separate integer. 0.1 has no exact float, so its flag is ignored and eight bytes
    // are written. UID 70000 is 0x11170, which needs the four-byte form.
    const Case cases[] = {
        {"ASCII string", "abc", {0x53, 'a', 'b', 'c'}},
        {"non-ASCII string as UTF-16", "é", {0x61, 0x00, 0xe9}},
        {"long string count", std::string(15, 'a'), Bytes{0x5f, 0x10, 0x0f} + Bytes(15, 'a')},
        {"float stays 4 bytes", 1.5f, Bytes{0x22} + bigEndian(std::bit_cast<std::uint32_t>(1.5f), 4)},
        {"a float flag that would lose bits", Real{0.1, true}, Bytes{0x23} + bigEndian(std::bit_cast<std::uint64_t>(0.1), 8)},
        {"date", Date{1.25}, Bytes{0x33} + bigEndian(std::bit_cast<std::uint64_t>(1.25), 8)},
        {"1-byte UID", Uid{200}, {0x80, 200}},
        {"2-byte UID", Uid{300}, {0x81, 0x01, 0x2c}},
        {"4-byte UID", Uid{70000}, {0x83, 0x00, 0x01, 0x11, 0x70}},
        {"null", Value(), {0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<Bytes> file = writeBinary(c.value);
        ASSERT_TRUE(file);
        // Compares only as many bytes as expected, because the offset table and trailer follow.
        auto object = topObject(*file).first(c.object.size());
        EXPECT_EQ(Bytes(object.begin(), object.end()), c.object);
        Result<Value> back = readBinary(*file);
        ASSERT_TRUE(back);
        EXPECT_EQ(same(*back), same(c.value));
    }
}

TEST(PlistBinaryWriterTest, SharesEqualScalarsButKeepsKindsApart) {
    const std::string long_(1000, 'z');
    Array a;
    for (int i = 0; i < 100; ++i) a.push_back(long_);
    Result<Bytes> file = writeBinary(Value(Dictionary{{long_, a}}));
    ASSERT_TRUE(file);
    // One shared string gives 1,156 bytes: header 8, dictionary 3, string 1,004, array 103, three
    // two-byte offsets and the trailer. Separate copies would pass 100,000.
    EXPECT_LT(file->size(), 1500u) << "the key and the 100 elements should be one string object";
    Result<Value> back = readBinary(*file);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, Value(Dictionary{{long_, a}}));

    // Numbers that compare equal across kinds are different objects.
    Value mixed = Array{1, 1.0, true, 1, Value::int64(-1), Value::uint64(~0ULL), Date{1.0}, 1.0f, Uid{1}};
    // Sharing compares kind as well as bits: -1 and the largest unsigned number have the same 64
    // bits, as do 1.0 and the date, yet stay separate. Only the two integer 1s become one object.
    file = writeBinary(mixed);
    ASSERT_TRUE(file);
    back = readBinary(*file);
    ASSERT_TRUE(back);
    EXPECT_EQ(same(*back), same(mixed));
    EXPECT_TRUE(back->array()->at(7).real()->isFloat);
    EXPECT_FALSE(back->array()->at(1).real()->isFloat);
}

TEST(PlistBinaryWriterTest, ReferenceAndOffsetWidthsGrowWithTheFile) {
    Array strings;
    // The number makes each string distinct; equal ones would collapse into one object and the
    // widths would not grow.
    for (int i = 0; i < 300; ++i) strings.push_back("string number " + std::to_string(i));
    Result<Bytes> file = writeBinary(Value(strings));
    ASSERT_TRUE(file);
    const std::uint8_t* trailer = file->data() + file->size() - 32;
    EXPECT_EQ(trailer[6], 2) << "offsets past 255 need two bytes";
    EXPECT_EQ(trailer[7], 2) << "301 objects need two-byte references";
    Result<Value> back = readBinary(*file);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, Value(strings));

    file = writeBinary(Value(Array{1, 2}));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->data()[file->size() - 32 + 6], 1);
    EXPECT_EQ(file->data()[file->size() - 32 + 7], 1);
}

TEST(PlistBinaryWriterTest, RefusesWhatTheFormatCannotHold) {
    Value deep = Array{};
    // Wrapping the empty array kMaxDepth times gives kMaxDepth + 1 levels, one more than the
    // writer accepts.
    for (int i = 0; i < kMaxDepth; ++i) deep = Array{deep};
    struct Case {
        const char* what;
        Value value;
    };
    // The refusals come from different stages: UUIDs and nesting stop the flattening, while bad
    // UTF-8 is found only when the string is converted to be sized.
    const Case cases[] = {
        {"UUID", Uuid::random()},
        {"UUID inside a dictionary", Dictionary{{"id", Uuid::random()}}},
        {"invalid UTF-8", std::string("\xff\xfe")},
        {"nesting past the limit", deep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<Bytes> file = writeBinary(c.value);
        ASSERT_FALSE(file);
        EXPECT_TRUE(file.error().is(kPlistErrorDomain, static_cast<std::int64_t>(PlistError::Unrepresentable)));
    }
    // At the limit itself it writes and reads back.
    Result<Bytes> file = writeBinary(*deep.array()->begin());
    ASSERT_TRUE(file) << file.error().description();
    EXPECT_TRUE(readBinary(*file));
}

}  // namespace
}  // namespace common::plist
