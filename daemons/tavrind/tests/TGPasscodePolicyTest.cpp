// The passcode policy a restriction dictionary sets: which passcodes meet it, and which changes
// of it call for the passcode-policy notification.

#include <gtest/gtest.h>

#include "daemons/tavrind/tavrind/TGCompliancePrompt.h"
#include "daemons/tavrind/writers/TGPasscodeManagerWriter.h"
#include "platform/profiles/PasscodeCharacteristics.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/Restrictions.h"

namespace tavrind {
namespace {

namespace profiles = platform::profiles;
using common::Dictionary;
using common::Value;

// Nests one value three levels deep, category, then feature, then "value".
// policy(kRestrictedValueKey, kFeaturePasscodeMinimumLength, 6) gives {kRestrictedValueKey:
// {kFeaturePasscodeMinimumLength: {"value": 6}}}. One call sets one feature, so a case built from
// it tests one rule on its own.
Dictionary policy(std::string_view category, std::string_view feature, Value value) {
    return {{std::string(category), Dictionary{{std::string(feature), Dictionary{{"value", std::move(value)}}}}}};
}

// Worked cases: "1234" has 4 characters against a minimum of 6 and is too short, while "135790"
// has exactly 6 and passes, so the minimum is inclusive. "3456" rises by one throughout and counts
// as simple; in "3457" the step from 5 to 7 breaks the run. With two complex characters required,
// "ab#1" has just the "#", while "a#!1" has two.
TEST(TGPasscodePolicyTest, APasscodeMeetsThePolicyOnlyWhenItHasEveryRequiredTrait) {
    struct Case {
        const char* name;
        std::optional<std::string> passcode;
        Dictionary restrictions;
        std::optional<std::string> missing;  // the localisation key of the first requirement missed
    } cases[] = {
        {"no passcode, none required", std::nullopt, {}, std::nullopt},
        {"no passcode, one required", std::nullopt, policy(profiles::kRestrictedBoolKey, profiles::kFeaturePasscodeRequired, Value(true)),
         "PASSCODE_ERROR_REQUIRED"},
        {"a minimum length implies a passcode", std::nullopt,
         policy(profiles::kRestrictedValueKey, profiles::kFeaturePasscodeMinimumLength, Value::int64(4)), "PASSCODE_ERROR_REQUIRED"},
        {"too short", "1234", policy(profiles::kRestrictedValueKey, profiles::kFeaturePasscodeMinimumLength, Value::int64(6)),
         "PASSCODE_ERROR_TOO_SHORT_P_LENGTH"},
        {"long enough", "135790", policy(profiles::kRestrictedValueKey, profiles::kFeaturePasscodeMinimumLength, Value::int64(6)), std::nullopt},
        {"digits where letters are required", "135790",
         policy(profiles::kRestrictedBoolKey, profiles::kFeatureAlphanumericPasscodeRequired, Value(true)), "PASSCODE_ERROR_NOT_ALPHANUMERIC"},
        {"letters", "abc123", policy(profiles::kRestrictedBoolKey, profiles::kFeatureAlphanumericPasscodeRequired, Value(true)), std::nullopt},
        {"a rising run while simple ones are refused", "3456",
         policy(profiles::kRestrictedBoolKey, profiles::kFeatureSimplePasscodeAllowed, Value(false)), "PASSCODE_ERROR_TOO_SIMPLE"},
        {"a repeated digit while simple ones are refused", "7777",
         policy(profiles::kRestrictedBoolKey, profiles::kFeatureSimplePasscodeAllowed, Value(false)), "PASSCODE_ERROR_TOO_SIMPLE"},
        {"not a run", "3457", policy(profiles::kRestrictedBoolKey, profiles::kFeatureSimplePasscodeAllowed, Value(false)), std::nullopt},
        {"too few symbols", "ab#1", policy(profiles::kRestrictedValueKey, profiles::kFeaturePasscodeMinimumComplexCharacters, Value::int64(2)),
         "PASSCODE_ERROR_TOO_FEW_COMPLEX_P_COUNT"},
        {"enough symbols", "a#!1", policy(profiles::kRestrictedValueKey, profiles::kFeaturePasscodeMinimumComplexCharacters, Value::int64(2)),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The compliance check sees the characteristics derived from a passcode, not the passcode.
        // An absent passcode therefore has to stay an absent optional: deriving characteristics
        // from an empty string instead would test a different input.
        const auto characteristics = c.passcode ? std::optional(profiles::characteristicsDictionaryFromPasscode(*c.passcode)) : std::nullopt;
        const auto error = profiles::passcodeComplianceError(characteristics, c.restrictions);
        // A fatal assertion, because the lines below dereference c.missing whenever there is an
        // error. Once both sides agree, an error implies that a key is expected.
        ASSERT_EQ(error.has_value(), c.missing.has_value());
        if (error) {
            EXPECT_EQ(error->domain(), profiles::kPasscodeErrorDomain);
            // The localisation key tells the requirements apart; the domain is the same for all of
            // these errors.
            EXPECT_EQ(*error->details().at(std::string(profiles::kErrorLocalizationKey)).string(), *c.missing);
        }
    }
}

// Compares a fixed dictionary with a changed one. A case expects true when a feature of the
// passcode policy differs, and the auto-lock time and the grace time count as such features.
TEST(TGPasscodePolicyTest, OnlyAChangeOfThePasscodePolicyCallsForItsNotification) {
    // The starting state already holds one policy feature, so that the cases can change it, add
    // beside it, or leave it alone.
    const Dictionary base = policy(profiles::kRestrictedValueKey, profiles::kFeatureAutoLockTime, Value::int64(60));
    struct Case {
        const char* name;
        Dictionary after;
        bool notified;
    } cases[] = {
        {"identical", base, false},
        {"only the auto-lock time", policy(profiles::kRestrictedValueKey, profiles::kFeatureAutoLockTime, Value::int64(120)), true},
        {"the grace time", [&] {
             // Works on a copy, since base is captured by reference and is also the "before" side
             // of the comparison for all cases.
             Dictionary d = base;
             // Adds to the category's existing dictionary. Assigning a new dictionary here, as the
             // cases below do for another category, would drop the auto-lock time and make this a
             // test of two changes at once.
             d[std::string(profiles::kRestrictedValueKey)].dictionary()->emplace(std::string(profiles::kFeaturePasscodeLockGraceTime),
                                                                                Value(Dictionary{{"value", Value::int64(5)}}));
             return d;
         }(), true},
        {"a passcode requirement", [&] {
             Dictionary d = base;
             // The base has no entry for this category, so assigning the whole dictionary loses
             // nothing and the auto-lock time stays as it was.
             d[std::string(profiles::kRestrictedBoolKey)] = Value(Dictionary{
                 {std::string(profiles::kFeaturePasscodeRequired), Value(Dictionary{{"value", true}})}});
             return d;
         }(), true},
        {"a feature outside the policy", [&] {
             Dictionary d = base;
             // Uses the same category as the passcode requirement above but expects no
             // notification: the feature decides, not the category it stands in.
             d[std::string(profiles::kRestrictedBoolKey)] = Value(Dictionary{
                 {std::string(profiles::kFeatureCameraAllowed), Value(Dictionary{{"value", false}})}});
             return d;
         }(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TGPasscodeManagerWriter::sendPasscodeRestrictionChangeNotificationIfNeeded(base, c.after), c.notified);
    }
}

// The stricter need wins the field type: no restrictions give 4, a minimum length of 6 gives 7,
// and a minimum of 8 gives 5. Refusing simple passcodes gives 5 even without a minimum length, and
// requiring letters gives 3.
TEST(TGPasscodePolicyTest, TheNewPasscodePromptAsksForTheKindOfPasscodeThePolicyNeeds) {
    const struct {
        const char* name;
        Dictionary restrictions;
        std::int64_t fieldType;
    } cases[] = {
        {"four simple digits", {}, 4},
        {"six simple digits", policy(profiles::kRestrictedValueKey, profiles::kFeaturePasscodeMinimumLength, Value::int64(6)), 7},
        {"more than six digits", policy(profiles::kRestrictedValueKey, profiles::kFeaturePasscodeMinimumLength, Value::int64(8)), 5},
        {"no simple passcode", policy(profiles::kRestrictedBoolKey, profiles::kFeatureSimplePasscodeAllowed, Value(false)), 5},
        {"letters and digits", policy(profiles::kRestrictedBoolKey, profiles::kFeatureAlphanumericPasscodeRequired, Value(true)), 3},
    };
    // A mismatch doesn't end the loop, so one run reports all the cases that differ, each by its
    // name.
    for (const auto& c : cases) EXPECT_EQ(compliancePromptFieldType(c.restrictions), c.fieldType) << c.name;
}

}  // namespace
}  // namespace tavrind
