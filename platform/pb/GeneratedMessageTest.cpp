// The generated shapes that the storage-usage messages do not have: every scalar type, enums,
// repeated scalars (packed and not), repeated text and bytes, single nested messages, required
// references, reserved names, and the contracts of the base-class operations.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/pb/DataReader.h"
#include "platform/pb/tests/HexBytes.h"
#include "platform/pb/tests/SampleMessages.msg.h"
#include "platform/pb/tests/StrictMessages.msg.h"

namespace pbtest {
namespace {

// A new Sample writes its required fields: revision, an empty title and an empty anchor.
constexpr const char* kNewSample = "08 00 7A 00 82 01 00";

// Both setters run even for 0, and a coordinate that was set is written: point(1, 0) encodes as 08
// 01 10 00.
std::shared_ptr<SamplePoint> point(std::int32_t x, std::int32_t y) {
    auto p = std::make_shared<SamplePoint>();
    p->setX(x);
    p->setY(y);
    return p;
}

// Fills the caller's sample instead of returning a new one, so a test can still inspect the fields
// decoded before a failure.
bool decodeInto(Sample& sample, const std::string& hex) {
    const common::Bytes bytes = hexBytes(hex);
    platform::pb::DataReader reader(bytes);
    return SampleReadFrom(sample, reader);
}

TEST(GeneratedMessageTest, RepeatedScalarEncodings) {
    Sample sample;
    const std::int32_t points[] = {1, -1, 300};
    sample.setPoints(points, 3);
    sample.addWeight(1.0f);
    sample.addWeight(2.0f);
    sample.addMode(CaptureMode::Video);
    sample.addMode(CaptureMode::Square);
    sample.addSize(5);
    // Tag 4A is field 9 as a length-delimited record. Its length 0D is 13: one byte for 1, ten for
    // -1, which is sign-extended to 64 bits, and two for 300. Tag 55 is field 10 as a 32-bit value
    // and comes before each float. Records follow field numbers, so the required 7A (15) and 82 01
    // (16) stand before size, which is 92 01 (18).
    EXPECT_EQ(hexString(sample.data()),
              hexString(hexBytes("08 00 "
                                 "4A 0D 01 FF FF FF FF FF FF FF FF FF 01 AC 02 "  // packed: one record
                                 "55 00 00 80 3F 55 00 00 00 40 "                  // unpacked: one per value
                                 "60 01 60 03 "
                                 "7A 00 82 01 00 "
                                 "92 01 01 05")));
    EXPECT_EQ(Sample().data(), hexBytes(kNewSample));  // empty arrays write nothing
}

TEST(GeneratedMessageTest, RepeatedScalarsDecodeFromBothForms) {
    struct Case {
        const char* what;
        const char* input;
        bool succeeds;
        std::vector<std::int32_t> points;
    };
    // In the cut block, 80 has its continuation bit set but no byte follows: decoding fails, yet a
    // 0 has already been added after the 1. A block that claims five bytes and has one fails
    // before a value is added.
    const Case cases[] = {
        {"packed block", "4A 03 01 02 03", true, {1, 2, 3}},
        {"single values", "48 01 48 02", true, {1, 2}},
        {"both, accumulating", "48 07 4A 02 08 09", true, {7, 8, 9}},
        {"empty block", "4A 00", true, {}},
        {"block cut inside a value", "4A 02 01 80", false, {1, 0}},
        {"block longer than the input", "4A 05 01", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sample sample;
        EXPECT_EQ(decodeInto(sample, c.input), c.succeeds);
        EXPECT_EQ(std::vector<std::int32_t>(sample.points().begin(), sample.points().end()), c.points);
    }
    Sample floats;
    // Tag 52 is field 10 as a length-delimited record, here eight bytes holding the floats 1.0 and
    // 2.0.
    ASSERT_TRUE(decodeInto(floats, "52 08 00 00 80 3F 00 00 00 40"));  // unpacked field sent packed
    ASSERT_EQ(floats.weightsCount(), 2u);
    EXPECT_EQ(floats.weightAtIndex(1), 2.0f);
}

TEST(GeneratedMessageTest, AllScalarTypesRoundTrip) {
    Sample sample;
    sample.setRevision(0xFFFFFFFF);
    sample.setOffset(INT64_MIN);
    sample.setDelta(-5);
    sample.setRatio(-0.25);
    sample.setStamp(-3);
    sample.setPayload(common::Bytes{0, 1, 2});
    sample.setEnabled(true);
    sample.setData(UINT64_MAX);
    sample.setCaptureMode(static_cast<CaptureMode>(42));  // unnamed values travel unchanged
    sample.setTitle("t");
    sample.setAnchor(point(-1, 1));
    const auto decoded = Sample::fromData(sample.data());
    ASSERT_NE(decoded, nullptr);
    EXPECT_TRUE(decoded->isEqual(sample)) << decoded->description();
    // The comparison above would miss a setter that altered a value, since both sides would hold
    // the altered one. These checks compare with the literals.
    EXPECT_EQ(decoded->offset(), INT64_MIN);
    EXPECT_EQ(decoded->delta(), -5);
    EXPECT_EQ(decoded->dataField(), UINT64_MAX);  // "data" would hide Message::data()
    EXPECT_EQ(static_cast<std::int32_t>(decoded->captureMode()), 42);
}

TEST(GeneratedMessageTest, EnumerationNames) {
    EXPECT_EQ(Sample::captureModeAsString(CaptureMode::Square), "Square");
    // A number without a name is rendered with its signed value, so it stays readable in logs.
    EXPECT_EQ(Sample::captureModeAsString(static_cast<CaptureMode>(7)), "(unknown: 7)");
    EXPECT_EQ(Sample::captureModeAsString(static_cast<CaptureMode>(-2)), "(unknown: -2)");
    EXPECT_EQ(Sample::StringAsCaptureMode("Video"), CaptureMode::Video);
    // Lookup is case-sensitive, and text without a match yields a constant instead of an error. A
    // caller can't tell this result from a real "Photo".
    EXPECT_EQ(Sample::StringAsCaptureMode("video"), CaptureMode::Photo);
    EXPECT_EQ(Sample::StringAsQuality("Low"), SampleQuality::Low);
    EXPECT_EQ(Sample::StringAsQuality("Medium"), SampleQuality::High);  // first listed, not 0
    // The fallback for unmatched text and the initial value of a field are separate rules: High
    // for the first, the number 0 for the second.
    EXPECT_EQ(static_cast<std::int32_t>(Sample().quality()), 0);       // new fields hold 0
    EXPECT_EQ(Sample::modeAsString(CaptureMode::Video), "Video");
}

TEST(GeneratedMessageTest, DictionaryOfListsAndEnumerations) {
    Sample sample;
    common::Value dictionary = sample.dictionaryRepresentation();
    // Repeated scalars always appear; repeated enumerations, text, bytes and messages only when
    // they hold something (text and bytes: when the list exists).
    EXPECT_EQ(*dictionary.arrayAt("point"), common::Array{});
    // Keys are the schema's field names, hence "size" and "label" although the accessors say sizes
    // and labels.
    EXPECT_EQ(*dictionary.arrayAt("size"), common::Array{});
    EXPECT_FALSE(dictionary.contains("mode"));
    EXPECT_FALSE(dictionary.contains("label"));
    EXPECT_FALSE(dictionary.contains("corners"));
    EXPECT_FALSE(dictionary.contains("title"));  // required, but absent
    EXPECT_FALSE(dictionary.contains("captureMode"));

    // Adding and then clearing leaves a text or bytes list that exists but is empty, so its key
    // stays. A cleared message list loses its key.
    sample.addLabel("x");
    sample.clearLabels();
    sample.addBlob({});
    sample.clearBlobs();
    sample.addCorners(point(1, 2));
    sample.clearCorners();
    dictionary = sample.dictionaryRepresentation();
    EXPECT_EQ(*dictionary.arrayAt("label"), common::Array{});
    EXPECT_EQ(*dictionary.arrayAt("blob"), common::Array{});
    EXPECT_FALSE(dictionary.contains("corners"));

    sample.addMode(CaptureMode::Square);
    sample.addMode(static_cast<CaptureMode>(9));
    sample.setQuality(SampleQuality::Low);
    sample.setOrigin(point(3, 4));
    sample.setRatio(0.5);
    dictionary = sample.dictionaryRepresentation();
    EXPECT_EQ(*dictionary.arrayAt("mode"), (common::Array{"Square", "(unknown: 9)"}));
    EXPECT_EQ(*dictionary.stringAt("quality"), "Low");
    EXPECT_EQ(dictionary.dictionaryAt("origin")->at("y"), common::Value::int32(4));
    // The dictionary keeps float and double apart, and ratio has to arrive as a double.
    EXPECT_FALSE(dictionary.find("ratio")->real()->isFloat);
}

TEST(GeneratedMessageTest, RequiredReferencesWhenAbsent) {
    Sample sample;
    // The writer emits the absent title and anchor as records of length 0, where the strict
    // messages below stop the process.
    EXPECT_EQ(sample.data(), hexBytes(kNewSample));
    const auto decoded = Sample::fromData(hexBytes("08 01"));  // title and anchor missing: no error
    ASSERT_NE(decoded, nullptr);
    EXPECT_FALSE(decoded->title().has_value());
    EXPECT_EQ(decoded->anchor(), nullptr);

    pbtest::strict::Keyed keyed;
    // The death check runs its statement in a child process, so keyed is still usable afterwards
    // and encodes once its key is set.
    EXPECT_DEATH(keyed.data(), "Keyed: key: required field is absent");
    keyed.setKey("a");
    EXPECT_EQ(hexString(keyed.data()), "0A 01 61");

    pbtest::strict::Placed placed;
    EXPECT_DEATH(placed.data(), "Placed: where: required field is absent");
    placed.setWhere(point(1, 0));
    placed.setMode(CaptureMode::Video);
    // The outer 0A 04 announces the four bytes of the point, 08 01 10 00. Its y is written
    // although it is 0, because it was set. The final 10 01 is the mode, Video being 1.
    EXPECT_EQ(hexString(placed.data()), "0A 04 08 01 10 00 10 01");
    EXPECT_EQ(*placed.dictionaryRepresentation().stringAt("mode"), "Video");
}

TEST(GeneratedMessageTest, NestedRecordEndingInEndOfGroup) {
    // The record's four bytes are 08 01 0C 10. 0C carries wire type 4, end of group, so the 10
    // behind it is not taken as the tag of y. Decoding resumes after the whole record, where 08 05
    // sets the revision.
    Sample sample;
    // The origin's reader stops at its end of group; the outer reader goes on after the record.
    ASSERT_TRUE(decodeInto(sample, "6A 04 08 01 0C 10 08 05"));
    EXPECT_EQ(sample.origin()->x(), 1);
    EXPECT_FALSE(sample.origin()->hasY());
    EXPECT_EQ(sample.revision(), 5u);
}

TEST(GeneratedMessageTest, DecodingIntoSingleNestedFieldReplacesIt) {
    Sample sample;
    // The first record sets only x, the second only y. The second starts from a fresh point, so
    // the x of the first is gone instead of being merged.
    ASSERT_TRUE(decodeInto(sample, "6A 02 08 01 6A 02 10 02"));
    EXPECT_FALSE(sample.origin()->hasX());
    EXPECT_EQ(sample.origin()->y(), 2);

    Sample failing;
    // The record holds the tag of x without a value. Decoding fails, but x already counts as
    // present, so presence in a failed message does not prove that a value was read.
    EXPECT_FALSE(decodeInto(failing, "6A 01 08"));
    ASSERT_NE(failing.origin(), nullptr);  // kept as decoded so far
    EXPECT_TRUE(failing.origin()->hasX());
}

TEST(GeneratedMessageTest, TextListElementsNeedAValue) {
    Sample sample;
    // The first record adds "a". The second announces five bytes with only one left, so decoding
    // fails without adding a label.
    EXPECT_FALSE(decodeInto(sample, "5A 01 61 5A 05 62"));
    EXPECT_EQ(sample.labelsCount(), 1u);
}

TEST(GeneratedMessageTest, MergeOfSingleNestedMessages) {
    Sample target, source;
    target.setOrigin(point(1, 2));
    auto other = std::make_shared<SamplePoint>();
    other->setY(9);
    source.setOrigin(other);
    // Holding the pointer lets the check after the merge tell an updated point from a replaced
    // one.
    const auto kept = target.origin();
    target.mergeFrom(source);
    EXPECT_EQ(target.origin(), kept);  // merged into, not replaced
    EXPECT_EQ(target.origin()->x(), 1);
    EXPECT_EQ(target.origin()->y(), 9);

    Sample empty;
    // With no origin of its own, the target shares the source's point, so a later change through
    // either message shows in both.
    empty.mergeFrom(source);
    EXPECT_EQ(empty.origin(), other);  // taken by reference

    source.addSize(1);
    source.addLabel("a");
    // Both messages now hold the same point, so these merges have one object on both sides. The
    // lists grow by one element per merge, which makes two.
    empty.mergeFrom(source);
    empty.mergeFrom(source);
    EXPECT_EQ(empty.sizesCount(), 2u);
    EXPECT_EQ(empty.labelsCount(), 2u);
}

TEST(GeneratedMessageTest, EqualityOfScalarsAndReferences) {
    // Applies one setup to each of two new samples and compares them, so each case below shows
    // just the difference under test.
    const auto equal = [](const std::function<void(Sample&)>& a, const std::function<void(Sample&)>& b) {
        Sample first, second;
        a(first);
        b(second);
        return first.isEqual(second);
    };
    const auto nothing = [](Sample&) {};
    // Presence is compared apart from the value: a field marked present differs from an absent
    // one, while the 4 left behind a cleared flag is ignored.
    EXPECT_FALSE(equal([](Sample& s) { s.setHasDelta(true); }, nothing));
    EXPECT_TRUE(equal([](Sample& s) { s.setDelta(4); s.setHasDelta(false); }, nothing));
    // Ratios compare by floating-point equality: NaN is unequal even to NaN, and 0.0 equals -0.0.
    EXPECT_FALSE(equal([](Sample& s) { s.setRatio(NAN); }, [](Sample& s) { s.setRatio(NAN); }));
    EXPECT_TRUE(equal([](Sample& s) { s.setRatio(0.0); }, [](Sample& s) { s.setRatio(-0.0); }));
    // Present but empty is not the same as absent, neither for bytes nor for a nested message
    // whose coordinates are 0.
    EXPECT_FALSE(equal([](Sample& s) { s.setPayload(common::Bytes{}); }, nothing));
    EXPECT_FALSE(equal([](Sample& s) { s.setOrigin(point(0, 0)); }, nothing));
    // The two points are separate objects, so nested messages must be compared by content and not
    // by address.
    EXPECT_TRUE(equal([](Sample& s) { s.setOrigin(point(1, 0)); }, [](Sample& s) { s.setOrigin(point(1, 0)); }));
    EXPECT_FALSE(Empty().isEqual(OtherEmpty()));
    EXPECT_TRUE(Empty().isEqual(Empty()));

    // Equal messages must have equal hashes. The two zeros differ in their bits, so a hash of the
    // raw bits would break this.
    Sample same;
    same.setRatio(-0.0);
    Sample zero;
    zero.setRatio(0.0);
    EXPECT_EQ(same.hash(), zero.hash());
}

TEST(GeneratedMessageTest, BaseClassOperationsNeedTheSameClass) {
    Sample sample;
    Empty empty;
    // Seen as a Message, the argument's class is known only at run time, so the operation has to
    // check it itself.
    platform::pb::Message& asBase = empty;
    EXPECT_DEATH(sample.copyTo(asBase), "Sample: given an instance of another class");
    EXPECT_DEATH(sample.mergeFrom(static_cast<const platform::pb::Message&>(empty)), "another class");
    // Comparing message lists dereferences the elements without a null test, so a null has to be
    // stopped when it is added.
    EXPECT_DEATH(sample.addCorners(nullptr), "corners: null list element");

    Sample other;
    other.setDelta(3);
    platform::pb::Message& base = sample;
    // A base reference is accepted when the object behind it is of the same class.
    other.copyTo(base);
    EXPECT_EQ(sample.delta(), 3);
    const std::shared_ptr<platform::pb::Message> copy = sample.copyMessage();
    EXPECT_TRUE(copy->isEqual(sample));
}

}  // namespace
}  // namespace pbtest
