/*
 * Feeds the decoder archives made in two ways: laid out entry by entry with archiveOf, or written
 * by the encoder and sometimes altered afterwards. Most checks are tables whose rows name an input
 * and the expected outcome, with the row's text traced on failure. The failure checks generally
 * look at the error code too, which separates a broken layout (Corrupt) from a refused class
 * (ClassNotAllowed) and from contents with no plain or archived form (NotEncodable). In hand-made
 * archives the UIDs are positions, so adding an entry in the middle shifts the numbers that
 * follow.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "common/archive/ArchiveTestSupport.h"
#include "common/archive/ArchivedDate.h"
#include "common/archive/ArchivedError.h"
#include "common/archive/ArchivedString.h"
#include "common/archive/ClassNames.h"
#include "common/archive/ClassRegistry.h"
#include "common/archive/KeyedArchive.h"

namespace common::archive {
namespace {

using testing::archiveOf;
using testing::classEntry;
using testing::isArchiveError;
using testing::uids;

// Takes a Value rather than an Array, so that a case can put something other than a list under
// NS.objects. The class UID is not checked either, which lets cases pass 0 or a number beyond the
// table.
Value arrayObject(Value elements, std::uint64_t classUid) {
    return Dictionary{{"NS.objects", std::move(elements)}, {"$class", Uid{classUid}}};
}

struct MalformedCase {
    const char* what;
    Value archive;
    ArchiveError code;
};

// Works on its own copy, as does with(), so one good archive serves several rows.
Value without(Value archive, std::string_view key) {
    archive.erase(key);
    return archive;
}

Value with(Value archive, std::string key, Value value) {
    archive.set(std::move(key), std::move(value));
    return archive;
}

TEST(DecoderTest, MalformedArchivesFailWithAnError) {
    const Value good = archiveOf({"a"});
    // UIDs count from 1 in the order listed: in "array holding itself" the array is 1, its class
    // is 2, and its element refers to 1 while 1 is still being decoded. "root is null" differs
    // from the rest: the decoder reads UID 0 as a null object, and it is unarchiveValue that
    // reports it as Corrupt. In the last row the layout is sound, but a number cannot be a key in
    // a plain dictionary, hence NotEncodable.
    const MalformedCase cases[] = {
        {"not a dictionary", Value("archive"), ArchiveError::Corrupt},
        {"no $objects", without(good, "$objects"), ArchiveError::Corrupt},
        {"$objects not a list", with(good, "$objects", Dictionary{}), ArchiveError::Corrupt},
        {"no $top", without(good, "$top"), ArchiveError::Corrupt},
        {"foreign $archiver", with(good, "$archiver", "OtherArchiver"), ArchiveError::Corrupt},
        {"unknown $version", with(good, "$version", 5), ArchiveError::Corrupt},
        {"root beyond $objects", archiveOf({"a"}, Uid{9}), ArchiveError::Corrupt},
        {"root not a reference", archiveOf({"a"}, 1), ArchiveError::Corrupt},
        {"root is null", archiveOf({"a"}, Uid{0}), ArchiveError::Corrupt},
        {"object without $class", archiveOf({Dictionary{{"NS.objects", uids({})}}}), ArchiveError::Corrupt},
        {"$class beyond $objects", archiveOf({arrayObject(uids({}), 7)}), ArchiveError::Corrupt},
        {"$class is null", archiveOf({arrayObject(uids({}), 0)}), ArchiveError::Corrupt},
        {"class without $classname", archiveOf({arrayObject(uids({}), 2), Dictionary{{"$classes", Array{}}}}),
         ArchiveError::Corrupt},
        {"list not a list", archiveOf({arrayObject(3, 2), classEntry("NSArray")}), ArchiveError::Corrupt},
        {"element not a reference", archiveOf({arrayObject(Array{"x"}, 2), classEntry("NSArray")}), ArchiveError::Corrupt},
        {"element beyond $objects", archiveOf({arrayObject(uids({40}), 2), classEntry("NSArray")}), ArchiveError::Corrupt},
        {"entry with no object form", archiveOf({Date{1}}), ArchiveError::Corrupt},
        {"array holding itself", archiveOf({arrayObject(uids({1}), 2), classEntry("NSArray")}), ArchiveError::Corrupt},
        {"keys and objects differ in length",
         archiveOf({Dictionary{{"NS.keys", uids({2})}, {"NS.objects", uids({})}, {"$class", Uid{3}}}, "k",
                    classEntry("NSDictionary")}),
         ArchiveError::Corrupt},
        {"UUID of three bytes",
         archiveOf({Dictionary{{"NS.uuidbytes", Value::bytes("abc", 3)}, {"$class", Uid{2}}}, classEntry("NSUUID")}),
         ArchiveError::Corrupt},
        {"number as an object", archiveOf({Dictionary{{"$class", Uid{2}}}, classEntry("NSNumber", {"NSValue", "NSObject"})}),
         ArchiveError::Corrupt},
        {"date without its time", archiveOf({Dictionary{{"$class", Uid{2}}}, classEntry("NSDate")}), ArchiveError::Corrupt},
        {"date with text for its time",
         archiveOf({Dictionary{{"NS.time", "noon"}, {"$class", Uid{2}}}, classEntry("NSDate")}), ArchiveError::Corrupt},
        {"mutable string without its text",
         archiveOf({Dictionary{{"$class", Uid{2}}}, classEntry("NSMutableString", {"NSString", "NSObject"})}),
         ArchiveError::Corrupt},
        {"unregistered class", archiveOf({Dictionary{{"$class", Uid{2}}}, classEntry("Mystery")}),
         ArchiveError::ClassNotAllowed},
        {"dictionary keyed by numbers",
         archiveOf({Dictionary{{"NS.keys", uids({2})}, {"NS.objects", uids({2})}, {"$class", Uid{3}}}, 4,
                    classEntry("NSDictionary")}),
         ArchiveError::NotEncodable},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.what);
        Result<Value> decoded = unarchiveValue(c.archive);
        // The message is evaluated only when the assertion fails, that is when a value is there to
        // describe. A failed ASSERT also ends the test, so line order matters: error() may be
        // called below.
        ASSERT_FALSE(decoded) << decoded->description();
        EXPECT_TRUE(isArchiveError(decoded.error(), c.code)) << decoded.error().description();
    }
}

TEST(DecoderTest, ReferencesInTheirXmlSpellingResolve) {
    // Both the root and the array element use the dictionary spelling, while $class stays a plain
    // UID. The array is UID 1, the text 2 and the class 3.
    auto ref = [](std::uint64_t n) { return Value(Dictionary{{"CF$UID", n}}); };
    Value archive = archiveOf({arrayObject(Array{ref(2)}, 3), "x", classEntry("NSArray")}, ref(1));
    Result<Value> decoded = unarchiveValue(archive);
    ASSERT_TRUE(decoded) << decoded.error().description();
    EXPECT_EQ(*decoded, Value(Array{"x"}));
}

// objects[first..first+length) form a chain of arrays, each holding the next; the last holds `tail`.
void appendChain(Array& objects, std::size_t length, std::uint64_t tail, std::uint64_t arrayClass) {
    std::uint64_t first = objects.size() + 1;  // archiveOf puts $null in front
    for (std::size_t i = 0; i < length; ++i) {
        // With two entries already present and a length of 3, first is 3: object 3 holds 4, 4
        // holds 5, and 5 holds the tail.
        std::uint64_t next = i + 1 < length ? first + i + 1 : tail;
        objects.push_back(arrayObject(uids({next}), arrayClass));
    }
}

TEST(DecoderTest, NestingIsBoundedHoweverReferencesShareObjects) {
    // These are the positions of the first two entries below; the chain therefore starts at UID 3,
    // which is the root.
    constexpr std::uint64_t kArrayClass = 1, kText = 2;
    auto chainArchive = [&](std::size_t length) {
        Array objects{classEntry("NSArray"), "leaf"};
        appendChain(objects, length, kText, kArrayClass);
        return archiveOf(std::move(objects), Uid{3});
    };
    // The short chain shows that ordinary nesting passes. The long one is stopped on the way down,
    // when depth_ reaches the bound.
    EXPECT_TRUE(unarchiveValue(chainArchive(100)));
    Result<Value> deep = unarchiveValue(chainArchive(5000));
    ASSERT_FALSE(deep);
    EXPECT_TRUE(isArchiveError(deep.error(), ArchiveError::Corrupt));

    // Two chains, each within the bound, the second ending in the first: together too deep.
    Array objects{classEntry("NSArray"), "leaf", arrayObject(Array{}, kArrayClass)};
    // Three entries are present, so the first chain takes UIDs 4 to 203 and the second 204 to 403.
    const std::uint64_t firstChain = objects.size() + 1;
    appendChain(objects, 200, kText, kArrayClass);
    const std::uint64_t secondChain = objects.size() + 1;
    appendChain(objects, 200, firstChain, kArrayClass);
    // The root was a placeholder until both chain starts were known. Order matters: the first
    // chain is decoded first and gets height 201, its 200 arrays and the leaf. The end of the
    // second chain then reaches it at depth 201, and 201 + 201 = 402 is beyond the bound. Since a
    // finished object causes no further recursion, only the stored height can reveal this.
    objects[2] = arrayObject(uids({firstChain, secondChain}), kArrayClass);
    Result<Value> joined = unarchiveValue(archiveOf(std::move(objects), Uid{3}));
    ASSERT_FALSE(joined);
    EXPECT_TRUE(isArchiveError(joined.error(), ArchiveError::Corrupt));
}

TEST(DecoderTest, SharedReferencesDoNotExpandWithoutBound) {
    // Each level holds the next twice: 64 objects that would expand into 2^64 values.
    Array objects{classEntry("NSArray"), "leaf"};
    constexpr std::uint64_t kLevels = 64;
    for (std::uint64_t i = 0; i < kLevels; ++i) {
        // Level i has UID i + 3, so its successor is i + 4; the last level, UID 66, holds the text
        // at UID 2.
        std::uint64_t next = i + 1 < kLevels ? i + 4 : 2;
        objects.push_back(arrayObject(uids({next, next}), 1));
    }
    Value archive = archiveOf(std::move(objects), Uid{3});
    EXPECT_TRUE(unarchiveObject(archive, valueClasses()));  // as objects it stays small
    // The second reference to a level finds its finished slot, so decoding takes one pass.
    // Conversion to plain values has no such sharing, and the failure comes from there, as the
    // code NotEncodable shows.
    Result<Value> expanded = unarchiveValue(archive);
    ASSERT_FALSE(expanded);
    EXPECT_TRUE(isArchiveError(expanded.error(), ArchiveError::NotEncodable));
}

// Decodes "loose" admitting dates and text, then "strict" admitting text only.
class Holder final : public Archivable {
public:
    ObjectPtr loose, strict;
    std::string_view archiveClassName() const override { return "TestHolder"; }
    void encode(Encoder& e) const override {
        e.encodeObject("loose", loose);
        e.encodeObject("strict", strict);
    }
    Result<void> decode(Decoder& d) override {
        // Must be read before strict. When both keys refer to one date, this read fills the slot,
        // and the next has to refuse an object that already exists.
        loose = TRY(d.decodeObject("loose", {"NSDate", "NSString"}));
        strict = TRY(d.decodeObject("strict", {"NSString"}));
        return {};
    }
};
// Runs during static initialization, before the tests start. The name must equal
// archiveClassName(), or what encode writes would not be found again on decoding.
const ClassRegistration<Holder> kHolderClass{"TestHolder", {"NSObject"}};

// The set applies to the root reference; a Holder's members are checked against the sets its
// decode names. Where admitted is false, the failure must be ClassNotAllowed.
struct SecureCase {
    const char* what;
    Value archive;
    ClassSet allowed;
    bool admitted;
};

TEST(DecoderTest, OnlyAllowedClassesDecode) {
    auto archived = [](const Value& v) { return archiveValue(v).value(); };
    Holder smuggler;
    // Both members point to the same date, which loose admits and strict does not.
    smuggler.loose = smuggler.strict = std::make_shared<ArchivedDate>(Date{5});
    Holder honest;
    // Leaves strict null. A null reference is not checked against a set, so this archive decodes
    // although it holds a date as well.
    honest.loose = std::make_shared<ArchivedDate>(Date{5});
    // The archive itself claims NSArray as a superclass. As TestSubArray is not registered, that
    // claim must not help it.
    const Value subclassArchive = archiveOf({arrayObject(uids({}), 2), classEntry("TestSubArray", {"NSArray", "NSObject"})});

    // The rows with an array show the set being passed down: {"NSArray"} admits the array but not
    // the text inside, so the whole read fails. NSObject admits everything in its row, as each
    // class there descends from it.
    const SecureCase cases[] = {
        {"date admitting text only", archived(Date{1}), {"NSString"}, false},
        {"text admitting dates only", archived("t"), {"NSDate"}, false},
        {"array of text admitting arrays only", archived(Array{"t"}), {"NSArray"}, false},
        {"array of text admitting both", archived(Array{"t"}), {"NSArray", "NSString"}, true},
        {"everything under the root class", archived(Array{"t", 1, Date{2}}), {"NSObject"}, true},
        {"unregistered subclass of an allowed class", subclassArchive, {"NSArray"}, false},
        {"a shared object reached again under a stricter set", archive(smuggler).value(), {"TestHolder"}, false},
        {"the same object kinds unshared", archive(honest).value(), {"TestHolder"}, true},
    };
    for (const SecureCase& c : cases) {
        SCOPED_TRACE(c.what);
        Result<ObjectPtr> decoded = unarchiveObject(c.archive, c.allowed);
        EXPECT_EQ(decoded.has_value(), c.admitted);
        if (!decoded) {
            EXPECT_TRUE(isArchiveError(decoded.error(), ArchiveError::ClassNotAllowed)) << decoded.error().description();
        }
    }
}

TEST(DecoderTest, ClassAliasesDecodeOldNamesAsNewClasses) {
    Holder holder;
    holder.strict = std::make_shared<ArchivedString>("s");
    Value archived = archive(holder).value();
    // Imitates an archive written under a former class name by renaming the class entry after
    // encoding. The object's own fields and references are untouched.
    for (Value& entry : *archived.find("$objects")->array())
        if (entry.stringAt("$classname") && *entry.stringAt("$classname") == "TestHolder") entry.set("$classname", "OldHolder");

    // Without an alias the old name is looked up as it stands, and it is not registered.
    Result<ObjectPtr> unknown = unarchiveObject(archived, {"TestHolder"});
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(isArchiveError(unknown.error(), ArchiveError::ClassNotAllowed));

    // The allowed set names the new class; the old name alone is not enough.
    EXPECT_FALSE(unarchiveObject(archived, {"OldHolder"}, {{"OldHolder", "TestHolder"}}));
    Result<std::shared_ptr<Holder>> renamed = unarchive<Holder>(archived, {"TestHolder"}, {{"OldHolder", "TestHolder"}});
    ASSERT_TRUE(renamed) << renamed.error().description();
    // The text arrives although the call allowed only TestHolder, because Holder decodes strict
    // against its own set.
    auto text = std::dynamic_pointer_cast<ArchivedString>((*renamed)->strict);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "s");
}

// The text passes the allowed set, so the class check has nothing to object to. It is not a
// Holder, however, and that mismatch is reported as Corrupt rather than ClassNotAllowed.
TEST(DecoderTest, UnexpectedRootClassIsAnError) {
    Result<std::shared_ptr<Holder>> decoded = unarchive<Holder>(archiveValue("t").value(), {"NSString"});
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(isArchiveError(decoded.error(), ArchiveError::Corrupt));
}

struct ScalarCase {
    const char* what;
    Value stored;  // null: the key is absent
    std::function<Result<Value>(Decoder&)> read;
    std::optional<Value> expected;  // none: an error
};

TEST(DecoderTest, ScalarsReadDefaultsWhenAbsentAndRefuseWrongTypes) {
    // Brings the differently typed results into one form, so that the table can compare them;
    // errors pass through unchanged.
    auto asValue = [](auto r) -> Result<Value> {
        if (!r) return fail(r.error());
        return Value(*r);
    };
    auto int32 = [=](Decoder& d) { return asValue(d.decodeInt32("v")); };
    auto int64 = [=](Decoder& d) { return asValue(d.decodeInt64("v")); };
    auto boolean = [=](Decoder& d) { return asValue(d.decodeBool("v")); };
    auto real = [=](Decoder& d) { return asValue(d.decodeDouble("v")); };
    auto single = [=](Decoder& d) { return asValue(d.decodeFloat("v")); };
    auto bytes = [=](Decoder& d) { return asValue(d.decodeBytes("v")); };
    // Does not go through asValue, since a missing text is a success with no string and has to
    // become a null Value.
    auto text = [](Decoder& d) -> Result<Value> {
        std::optional<std::string> s = TRY(d.decodeString("v"));
        return s ? Value(*s) : Value();
    };
    // The rows sit on the edges of the conversions: 1 << 31 is one more than the largest 32-bit
    // integer, and UINT64_MAX has no signed 64-bit form. An integer may be read as a boolean or a
    // double, but a boolean may not be read as a double. In the last row UID 1 is the number 42,
    // which the text-only set refuses.
    const ScalarCase cases[] = {
        {"absent int32", Value(), int32, Value(0)},
        {"int32 at its limit", Value::int64(INT32_MIN), int32, Value(INT32_MIN)},
        {"int32 beyond its limit", Value::int64(INT64_C(1) << 31), int32, std::nullopt},
        {"int64 from an unsigned beyond it", Value::uint64(UINT64_MAX), int64, std::nullopt},
        {"int64 from text", "7", int64, std::nullopt},
        {"absent bool", Value(), boolean, Value(false)},
        {"bool from an integer", 2, boolean, Value(true)},
        {"bool from text", "yes", boolean, std::nullopt},
        {"double from an integer", 3, real, Value(3.0)},
        {"double from a bool", true, real, std::nullopt},
        {"float beyond its range", 1e300, single, std::nullopt},
        {"bytes from text", "ab", bytes, std::nullopt},
        {"absent bytes", Value(), bytes, Value(Bytes{})},
        {"text from an inline string instead of a reference", "s", text, std::nullopt},
        {"text from the null reference", Uid{0}, text, Value()},
        {"text from a reference to a number", Uid{1}, text, std::nullopt},
    };
    for (const ScalarCase& c : cases) {
        SCOPED_TRACE(c.what);
        Value archive = archiveOf({42});
        // A fresh decoder reads from $top, so a scalar placed there can be tested without an
        // object around it.
        if (!c.stored.isNull()) archive.find("$top")->set("v", c.stored);
        // The decoder points into this archive, so it must be a named variable that lives through
        // the read; the overload for temporaries is deleted.
        Result<Decoder> decoder = Decoder::open(archive);
        ASSERT_TRUE(decoder);
        Result<Value> got = c.read(*decoder);
        if (c.expected) {
            ASSERT_TRUE(got) << got.error().description();
            EXPECT_EQ(*got, *c.expected);
        } else {
            EXPECT_FALSE(got);
        }
    }
}

TEST(ArchivedErrorTest, RoundTripsWithEveryDetailAndANestedUnderlyingError) {
    Error error(std::string(kPlatformErrorDomain), 6, "not allowed");
    error.setDetail(std::string(kLocalizedFailureReasonKey), "the caller lacks the right");
    error.setDetail(std::string(kLegacyErrorStringKey), "NotEntitled");
    error.setDetail("Attempts", Array{1, 2});
    // Context puts another error above the posix one, so with the outer error the chain has three,
    // the number counted below.
    error.setUnderlying(Error::posix(ENOENT, "open").context("reading the manifest"));

    Result<Value> archived = archive(ArchivedError(error));
    ASSERT_TRUE(archived) << archived.error().description();
    // Peers see the underlying error as an error object, not a dictionary.
    const Array& objects = *archived->arrayAt("$objects");
    // The three error objects share a single class entry.
    EXPECT_EQ(std::count(objects.begin(), objects.end(), classEntry("NSError")), 1);
    std::size_t errorObjects = 0;
    for (const Value& o : objects)
        if (o.find("NSCode")) ++errorObjects;
    EXPECT_EQ(errorObjects, 3u);

    // Allowing NSError is enough for the root; the details and the nested errors are decoded
    // against the sets that ArchivedError names.
    Result<std::shared_ptr<ArchivedError>> back = unarchive<ArchivedError>(*archived, {"NSError"});
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ((*back)->error(), error);

    Result<Value> bare = archive(ArchivedError(Error("SomeDomain", -1, Dictionary{})));
    ASSERT_TRUE(bare);
    // Index 0 is $null, so the root error is at 1. Empty details leave the key out, and reading
    // must turn its absence back into an empty dictionary for the comparison below to hold.
    EXPECT_FALSE(bare->arrayAt("$objects")->at(1).find("NSUserInfo"));
    EXPECT_EQ(unarchive<ArchivedError>(*bare, {"NSError"}).value()->error(), Error("SomeDomain", -1, Dictionary{}));

    // A UID is a reference, not plain content, so a detail holding one cannot be written. The
    // failure shows up while archiving, before anything is decoded.
    Result<Value> unencodable = archive(ArchivedError(Error("D", 1, Dictionary{{"Ref", Uid{1}}})));
    ASSERT_FALSE(unencodable);
    EXPECT_TRUE(isArchiveError(unencodable.error(), ArchiveError::NotEncodable));
}

}  // namespace
}  // namespace common::archive
