/*
 * Exercises format detection, the dispatch of read and write, and the two functions that read
 * files. Values are written by the code under test and read back, while damaged input is spelled
 * out as literal text. The file tests work in a fresh temporary directory each, so they share
 * nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/plist/PropertyList.h"
#include "common/plist/test/TypedJson.h"

namespace common::plist {
namespace {

// Copies by length, not up to a zero byte, so the UTF-16 case below keeps its embedded NUL when
// passed as a std::string.
Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(PlistFormatTest, DetectsTheFormatByContent) {
    struct Case {
        std::string bytes;
        std::optional<Format> format;
    };
    // The UTF-16 case needs an explicit length of 4, since the literal would otherwise end at its
    // zero byte. "bplis" is one byte short of the binary signature and must not match.
    const Case cases[] = {
        {"bplist00", Format::Binary},
        {"<?xml version=\"1.0\"?>", Format::Xml},
        {"\n  <plist>", Format::Xml},
        {"\xef\xbb\xbf<plist>", Format::Xml},
        {std::string("\xfe\xff\0<", 4), Format::Xml},
        {" {\"a\": 1}", Format::Json},
        {"[1]", Format::Json},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"hello", std::nullopt},
        {"bplis", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(detectFormat(bytesOf(c.bytes)), c.format);
    }
}

TEST(PlistFormatTest, ReadsAnyFormatAndWritesEach) {
    // An integer array and a real sit side by side to show that each format keeps the two kinds
    // apart. Nothing here needs a JSON option, because write uses the defaults.
    const Value v = Dictionary{{"name", "watch"}, {"sizes", Array{40, 44}}, {"ratio", 0.5}};
    for (Format format : {Format::Xml, Format::Binary, Format::Json}) {
        SCOPED_TRACE(static_cast<int>(format));
        Result<Bytes> bytes = write(v, format);
        ASSERT_TRUE(bytes) << bytes.error().description();
        // read relies on detection, so each writer's output must be recognised as its own format.
        EXPECT_EQ(detectFormat(*bytes), format);
        Result<Value> back = read(*bytes);
        ASSERT_TRUE(back) << back.error().description();
        EXPECT_EQ(test::toTypedJson(*back), test::toTypedJson(v));
    }
    Result<Value> refused = read(bytesOf("hello"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(kPlistErrorDomain, static_cast<std::int64_t>(PlistError::Malformed)));
}

TEST(PlistFormatTest, ReadFileNamesTheFileInErrors) {
    // An array, not a pointer to a literal: mkdtemp overwrites the XXXXXX in place.
    char dir[] = "/tmp/plist-file-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::filesystem::path good = std::filesystem::path(dir) / "good.plist";
    const std::filesystem::path bad = std::filesystem::path(dir) / "bad.plist";
    test::writeBytes(good, *writeBinary(Value(Array{1})));
    // The leading '<' is enough for detection, so the refusal comes from the XML reader, for an
    // integer that is not a number.
    test::writeBytes(bad, bytesOf("<plist><integer>x</integer></plist>"));

    Result<Value> v = readFile(good);
    ASSERT_TRUE(v) << v.error().description();
    EXPECT_EQ(*v, Value(Array{1}));
    Result<Value> malformed = readFile(bad);
    ASSERT_FALSE(malformed);
    EXPECT_TRUE(malformed.error().is(kPlistErrorDomain, static_cast<std::int64_t>(PlistError::Malformed)));
    // The path gets into the message through withContext in readFile; the parser sees only bytes.
    EXPECT_NE(malformed.error().localizedDescription().find(bad.string()), std::string::npos);
    Result<Value> missing = readFile(std::filesystem::path(dir) / "missing.plist");
    ASSERT_FALSE(missing);
    // This error arises while loading the file, before any parsing, and keeps its POSIX domain.
    EXPECT_EQ(missing.error().domain(), kPosixErrorDomain);
    std::filesystem::remove_all(dir);
}

TEST(PlistFormatTest, DictionaryStateFilesReadEmptyOnlyWhenMissing) {
    char dir[] = "/tmp/plist-state-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::filesystem::path root(dir);
    // One file for each outcome: a dictionary, a well-formed value of another type, and text that
    // does not parse.
    test::writeBytes(root / "dict.plist", *writeBinary(Value(Dictionary{{"a", Value(1)}})));
    test::writeBytes(root / "array.plist", *writeBinary(Value(Array{1})));
    test::writeBytes(root / "bad.plist", bytesOf("<plist><integer>x</integer></plist>"));

    Result<Dictionary> dict = readDictionaryFile(root / "dict.plist", "the store");
    ASSERT_TRUE(dict) << dict.error().description();
    EXPECT_EQ(Value(*dict), Value(Dictionary{{"a", Value(1)}}));
    Result<Dictionary> missing = readDictionaryFile(root / "missing.plist", "the store");
    ASSERT_TRUE(missing);
    // The one failure that is turned into an empty dictionary.
    EXPECT_TRUE(missing->empty());
    // A damaged or foreign file must not read as empty: callers would write the empty state back.
    Result<Dictionary> array = readDictionaryFile(root / "array.plist", "the store");
    ASSERT_FALSE(array);
    // The caller's own name for the file must appear in the message.
    EXPECT_NE(array.error().description().find("the store is not a dictionary"), std::string::npos);
    EXPECT_FALSE(readDictionaryFile(root / "bad.plist", "the store"));
    // The path is the directory itself: it exists but cannot be read as a file, so the error is
    // not the one for a missing file and must come through.
    EXPECT_FALSE(readDictionaryFile(root, "the store"));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace common::plist
