// The dictionary operations the restriction and settings code shares.

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/testing/TempDeviceRoot.h"
#include "daemons/tavrind/writers/TGDictionaryUtilities.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/Restrictions.h"

namespace tavrind {
namespace {

using common::Array;
using common::Dictionary;
using common::Value;
namespace profiles = platform::profiles;

TEST(DictionaryUtilitiesTest, MergesSayWhichSideWins) {
    Dictionary receiver{{"a", Value(Dictionary{{"x", 1}, {"y", 1}})}, {"b", "kept"}, {"c", Value(Array{Value(1)})}};
    const Dictionary source{{"a", Value(Dictionary{{"y", 2}, {"z", 2}})}, {"b", Value(Dictionary{{"n", 1}})}, {"d", 4}};
    Dictionary missing = receiver;
    deepCopyEntriesFromDictionary(receiver, source);
    EXPECT_EQ(receiver.at("a"), Value(Dictionary{{"x", 1}, {"y", 2}, {"z", 2}}));
    EXPECT_EQ(receiver.at("b"), Value(Dictionary{{"n", 1}}));
    EXPECT_EQ(receiver.at("d"), Value(4));
    // Only what the receiver lacks, even when the types differ.
    deepCopyMissingEntriesFromDictionary(missing, source);
    EXPECT_EQ(missing.at("a"), Value(Dictionary{{"x", 1}, {"y", 1}, {"z", 2}}));
    EXPECT_EQ(missing.at("b"), Value("kept"));
    EXPECT_EQ(missing.at("d"), Value(4));

    Dictionary target{{"k", "old"}};
    setObjectIfNotNil(target, nullptr, "k");
    EXPECT_EQ(target.at("k"), Value("old"));
    const Dictionary empty;
    const Dictionary one{{"k", 1}};
    EXPECT_TRUE(equalDictionaries(nullptr, &empty));
    EXPECT_FALSE(equalDictionaries(&empty, &one));
    EXPECT_TRUE(equalDictionaries(&one, &one));
}

TEST(DictionaryUtilitiesTest, TypedExtractionReportsMissingAndInvalidValues) {
    const ExtractionErrors errors{"TGTestErrorDomain", 1, "MISSING", 2, "INVALID"};
    const Dictionary d{{"name", "x"}, {"empty", ""}, {"number", 3}};
    std::optional<common::Error> error;
    EXPECT_NE(retainRequiredNonZeroLengthString(d, "name", errors, &error), nullptr);
    EXPECT_FALSE(error);
    EXPECT_EQ(retainRequiredNonZeroLengthString(d, "empty", errors, &error), nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 1);
    error.reset();
    EXPECT_EQ(retainOptionalNonZeroLengthString(d, "empty", errors, &error), nullptr);
    EXPECT_FALSE(error);
    EXPECT_EQ(retainOptionalNonZeroLengthString(d, "number", errors, &error), nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 2);
    error.reset();
    EXPECT_EQ(retainRequiredObject(d, "absent", Value::Type::String, errors, &error), nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(*error->details().at(std::string(profiles::kErrorArgumentsKey)).array(), Array{Value("absent")});
    error.reset();
    EXPECT_EQ(retainOptionalObject(d, "absent", Value::Type::String, errors, &error), nullptr);
    EXPECT_FALSE(error);
}

TEST(DictionaryUtilitiesTest, ShortenedDescriptionsShowSmallDataWholeAndLargeDataByItsEnds) {
    const common::Bytes sixteen(16, 0xab), seventeen(17, 0xcd);
    const std::string small = shortenedPlistDescription(Value(Dictionary{{"d", Value(sixteen)}}));
    EXPECT_NE(small.find("Data { length = 16, bytes = 0xabababababababababababababababab }"), std::string::npos) << small;
    const std::string large = shortenedPlistDescription(Value(Array{Value(seventeen)}));
    EXPECT_NE(large.find("Data { length = 17, bytes = 0xcdcdcdcdcdcdcdcd ... 0xcdcdcdcdcdcdcdcd }"), std::string::npos) << large;
    EXPECT_NE(shortenedPlistDescription(Value(common::Bytes{})).find("<empty>"), std::string::npos);
}

TEST(DictionaryUtilitiesTest, RestrictionSettersKeepTheCanonicalShapeAndRefuseTheWrongKind) {
    Dictionary d;
    setBoolRestriction(d, profiles::kFeatureCameraAllowed, false);
    EXPECT_EQ(profiles::restrictedBoolState(d, profiles::kFeatureCameraAllowed), 2);
    EXPECT_THROW(setBoolRestriction(d, "TGFeaturePasscodeMinimumLength", true), std::invalid_argument);
    const Value six = Value::int64(6);
    setValueRestriction(d, "TGFeaturePasscodeMinimumLength", &six);
    EXPECT_EQ(profiles::restrictedValue(d, "TGFeaturePasscodeMinimumLength"), six);
    // Removal needs no validation.
    setValueRestriction(d, profiles::kFeatureCameraAllowed, nullptr);
    setValueRestriction(d, "TGFeaturePasscodeMinimumLength", nullptr);
    EXPECT_EQ(profiles::restrictedValue(d, "TGFeaturePasscodeMinimumLength"), std::nullopt);
    const Array urls{Value("https://a.example")};
    EXPECT_THROW(setUnionRestriction(d, profiles::kFeatureWebContentFilterWhitelistedURLs, &urls), std::invalid_argument);
    setIntersectionRestriction(d, profiles::kFeatureWebContentFilterWhitelistedURLs, &urls);
    EXPECT_EQ(profiles::featureValues(d, profiles::Category::Intersection, profiles::kFeatureWebContentFilterWhitelistedURLs), urls);

    Dictionary keys{{"restrictedBool", Value(Array{Value("a"), Value("b"), Value("b")})}, {"union", Value(Array{Value("u")})}};
    filterRestrictionPayloadKeys(keys, {{"restrictedBool", Value(Array{Value("b"), Value("c")})}});
    EXPECT_EQ(keys.at("restrictedBool"), Value(Array{Value("b")}));
    EXPECT_EQ(keys.at("union"), Value(Array{Value("u")}));
}

TEST(DictionaryUtilitiesTest, ABinaryWriteThatCannotSerialiseLeavesTheFileAlone) {
    common::testing::TempDeviceRoot root;
    ASSERT_TRUE(writeToBinaryFile({{"k", 1}}, "/private/var/tmp/store.plist"));
    EXPECT_EQ(readDictionaryFile("/private/var/tmp/store.plist"), (Dictionary{{"k", 1}}));
    EXPECT_FALSE(writeToBinaryFile({{"k", common::Uuid::random()}}, "/private/var/tmp/store.plist"));
    EXPECT_EQ(readDictionaryFile("/private/var/tmp/store.plist"), (Dictionary{{"k", 1}}));
}

}  // namespace
}  // namespace tavrind
