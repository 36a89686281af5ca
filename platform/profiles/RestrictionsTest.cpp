// The framework's combination of restriction sources and its effective settings.

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/testing/EffectiveSettings.h"
#include "platform/profiles/Restrictions.h"

namespace platform::profiles {
namespace {

using common::Array;
using common::Dictionary;
using common::Value;

Dictionary boolRestriction(std::string_view feature, bool value) {
    return {{std::string(kRestrictedBoolKey), Value(Dictionary{{std::string(feature), Value(Dictionary{{"value", value}})}})}};
}
Dictionary valueRestriction(std::string_view feature, std::int64_t value) {
    return {{std::string(kRestrictedValueKey), Value(Dictionary{{std::string(feature), Value(Dictionary{{"value", Value::int64(value)}})}})}};
}
Dictionary valuesRestriction(Category category, std::string_view feature, Array values) {
    return {{std::string(categoryKey(category)), Value(Dictionary{{std::string(feature), Value(Dictionary{{"values", Value(std::move(values))}})}})}};
}
Dictionary client(Dictionary truth) { return {{"UUID-1", Value(Dictionary{{std::string(kClientRestrictionsTruth), Value(std::move(truth))}})}}; }

Dictionary combined(const Dictionary& a, const Dictionary& b) {
    auto result = restrictionsWithCurrentRestrictions({}, a, {}, client(b), {});
    EXPECT_TRUE(result) << (result ? std::string() : result.error().description());
    return result ? result->restrictions : Dictionary{};
}

TEST(RestrictionCombinationTest, TheRestrictiveSideWinsForEveryKindOfFeature) {
    // A profile allows the camera, a client forbids it: forbidden either way round.
    EXPECT_EQ(restrictedBoolState(combined(boolRestriction(kFeatureCameraAllowed, true), boolRestriction(kFeatureCameraAllowed, false)),
                                  kFeatureCameraAllowed), 2);
    EXPECT_EQ(restrictedBoolState(combined(boolRestriction(kFeatureCameraAllowed, false), boolRestriction(kFeatureCameraAllowed, true)),
                                  kFeatureCameraAllowed), 2);
    // A passcode required by one source is required.
    EXPECT_EQ(restrictedBoolState(combined(boolRestriction(kFeaturePasscodeRequired, false), boolRestriction(kFeaturePasscodeRequired, true)),
                                  kFeaturePasscodeRequired), 1);
    // Minimum length: the larger; failed attempts: the smaller.
    EXPECT_EQ(restrictedValue(combined(valueRestriction("TGFeaturePasscodeMinimumLength", 4), valueRestriction("TGFeaturePasscodeMinimumLength", 6)),
                              "TGFeaturePasscodeMinimumLength"), Value::int64(6));
    EXPECT_EQ(restrictedValue(combined(valueRestriction("TGFeaturePasscodeMaximumFailedAttempts", 4),
                                       valueRestriction("TGFeaturePasscodeMaximumFailedAttempts", 8)),
                              "TGFeaturePasscodeMaximumFailedAttempts"), Value::int64(4));
    const Array ab{Value("a"), Value("b")}, bc{Value("b"), Value("c")};
    EXPECT_EQ(featureValues(combined(valuesRestriction(Category::Intersection, kFeatureWebContentFilterWhitelistedURLs, ab),
                                     valuesRestriction(Category::Intersection, kFeatureWebContentFilterWhitelistedURLs, bc)),
                            Category::Intersection, kFeatureWebContentFilterWhitelistedURLs),
              (Array{Value("b")}));
    for (std::string_view feature : {kFeatureRemovedSystemAppBundleIDs, kFeatureBlacklistedAppBundleIDs}) {
        EXPECT_EQ(featureValues(combined(valuesRestriction(Category::Union, feature, ab), valuesRestriction(Category::Union, feature, bc)),
                                Category::Union, feature),
                  (Array{Value("a"), Value("b"), Value("c")}))
            << feature;
    }
}

TEST(RestrictionCombinationTest, MalformedSourcesFailAndAnUnchangedResultIsReported) {
    struct Case {
        const char* name;
        Dictionary source;
    };
    const std::vector<Case> bad{
        {"unknown feature", boolRestriction("TGFeatureNoSuchThing", false)},
        {"feature in the wrong category", valueRestriction(kFeatureCameraAllowed, 1)},
        {"bool without a boolean", {{std::string(kRestrictedBoolKey), Value(Dictionary{{std::string(kFeatureCameraAllowed), Value(Dictionary{{"value", "no"}})}})}}},
        {"category not a dictionary", {{std::string(kUnionKey), Value("x")}}},
    };
    for (const Case& c : bad) EXPECT_FALSE(restrictionsWithCurrentRestrictions({}, c.source, {}, {}, {})) << c.name;
    auto first = restrictionsWithCurrentRestrictions({}, boolRestriction(kFeatureCameraAllowed, false), {}, {}, {});
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->changed);
    auto again = restrictionsWithCurrentRestrictions(first->restrictions, boolRestriction(kFeatureCameraAllowed, false), {}, {}, {});
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->changed);
}

TEST(EffectiveSettingsTest, AnAppLockListIsEnforcedOnlyWhenARestrictionNamesIt) {
    const Dictionary list = valuesRestriction(Category::Intersection, "TGFeatureAppLockBundleIDs", Array{Value("com.example.kiosk")});
    const Dictionary none = valuesRestriction(Category::Intersection, "TGFeatureAppLockBundleIDs", Array{});
    EXPECT_EQ(appWhitelistStateWithSettingsDictionary({}, list), AppWhitelistState::None);
    EXPECT_EQ(appWhitelistStateWithSettingsDictionary(none, list), AppWhitelistState::None);
    EXPECT_EQ(appWhitelistStateWithSettingsDictionary(list, {}), AppWhitelistState::UserChosen);
    EXPECT_EQ(appWhitelistStateWithSettingsDictionary(list, list), AppWhitelistState::Enforced);

    // The app-lock switches of the settings tell the kinds of a list apart.
    const auto with = [&](std::initializer_list<std::string_view> on) {
        Dictionary settings = list;
        for (std::string_view feature : on) settings = *combineRestrictionDictionaries({settings, boolRestriction(feature, true)});
        return settings;
    };
    const struct {
        const char* name;
        std::initializer_list<std::string_view> on;
        AppWhitelistState user, enforced;
    } cases[] = {
        {"no switch", {}, AppWhitelistState::UserChosen, AppWhitelistState::Enforced},
        {"several apps", {kFeatureAppLockMultipleAppsAllowed}, AppWhitelistState::UserChosenMultipleApps, AppWhitelistState::EnforcedMultipleApps},
        {"no passcode", {kFeatureAppLockAccessWithoutPasscodeAllowed}, AppWhitelistState::UserChosen, AppWhitelistState::EnforcedWithoutPasscode},
        {"both", {kFeatureAppLockMultipleAppsAllowed, kFeatureAppLockAccessWithoutPasscodeAllowed}, AppWhitelistState::UserChosenMultipleApps,
         AppWhitelistState::EnforcedWithoutPasscode},
        {"supervisor access", {kFeatureAppLockGrantSupervisorAccessForced}, AppWhitelistState::UserChosen, AppWhitelistState::Enforced},
    };
    for (const auto& c : cases) {
        const Dictionary settings = with(c.on);
        EXPECT_EQ(appWhitelistStateWithSettingsDictionary(settings, {}), c.user) << c.name;
        EXPECT_EQ(appWhitelistStateWithSettingsDictionary(settings, list), c.enforced) << c.name;
    }
}

TEST(EffectiveSettingsTest, ThePublicCopyKeepsTheSwitchesAndNumbersButNoLists) {
    const Dictionary effective = newEffectiveSettingsByApplyingRestrictions(
        {}, valuesRestriction(Category::Intersection, kFeatureWebContentFilterWhitelistedURLs, Array{Value("https://private.example")}));
    ASSERT_TRUE(featureValues(effective, Category::Intersection, kFeatureWebContentFilterWhitelistedURLs));
    const Dictionary open = filterUserSettingsForPublicUse(effective);
    EXPECT_EQ(restrictedBoolState(open, kFeaturePredictiveKeyboardAllowed), 1);
    EXPECT_EQ(restrictedValue(open, "TGFeaturePasscodeMinimumLength"), restrictedValue(effective, "TGFeaturePasscodeMinimumLength"));
    EXPECT_EQ(open.count(std::string(categoryKey(Category::Intersection))), 0u);
    EXPECT_EQ(open.count(std::string(categoryKey(Category::Union))), 0u);
}

TEST(EffectiveSettingsTest, UserSettingsHoldWhereRestrictionsLeaveThemFree) {
    const Dictionary userOff = boolRestriction(kFeaturePredictiveKeyboardAllowed, false);
    // No restriction: the default, or the user's choice.
    EXPECT_EQ(restrictedBoolState(newEffectiveSettingsByApplyingRestrictions({}, {}), kFeaturePredictiveKeyboardAllowed), 1);
    EXPECT_EQ(restrictedBoolState(newEffectiveSettingsByApplyingRestrictions({}, userOff), kFeaturePredictiveKeyboardAllowed), 2);
    // A permissive restriction leaves the user's choice; a restrictive one overrides it.
    auto allow = restrictionsWithCurrentRestrictions({}, boolRestriction(kFeaturePredictiveKeyboardAllowed, true), {}, {}, {});
    auto forbid = restrictionsWithCurrentRestrictions({}, boolRestriction(kFeatureCameraAllowed, false), {}, {}, {});
    ASSERT_TRUE(allow && forbid);
    EXPECT_EQ(restrictedBoolState(newEffectiveSettingsByApplyingRestrictions(allow->restrictions, userOff), kFeaturePredictiveKeyboardAllowed), 2);
    EXPECT_EQ(restrictedBoolState(newEffectiveSettingsByApplyingRestrictions(forbid->restrictions, boolRestriction(kFeatureCameraAllowed, true)),
                                  kFeatureCameraAllowed), 2);
    // A value restriction clamps the user's value on its side only.
    auto minimum = restrictionsWithCurrentRestrictions({}, valueRestriction("TGFeaturePasscodeMinimumLength", 6), {}, {}, {});
    ASSERT_TRUE(minimum);
    EXPECT_EQ(restrictedValue(newEffectiveSettingsByApplyingRestrictions(minimum->restrictions, valueRestriction("TGFeaturePasscodeMinimumLength", 4)),
                              "TGFeaturePasscodeMinimumLength"), Value::int64(6));
    EXPECT_EQ(restrictedValue(newEffectiveSettingsByApplyingRestrictions(minimum->restrictions, valueRestriction("TGFeaturePasscodeMinimumLength", 8)),
                              "TGFeaturePasscodeMinimumLength"), Value::int64(8));
}

TEST(EffectiveSettingsTest, TheReaderAnswersFromTheEffectiveSettingsStore) {
    common::testing::TempDeviceRoot root;
    auto& manager = RestrictionManager::shared();
    EXPECT_EQ(manager.effectiveRestrictedBoolForSetting(kFeatureCameraAllowed), RestrictionManager::kUnset);
    ASSERT_TRUE(testing::writeEffectiveBool(kFeatureCameraAllowed, false));
    ASSERT_TRUE(testing::writeEffectiveValue(kFeaturePasscodeKeyboardComplexity, Value::int64(1)));
    EXPECT_EQ(manager.effectiveRestrictedBoolForSetting(kFeatureCameraAllowed), RestrictionManager::kNo);
    EXPECT_EQ(manager.effectiveValueForSetting(kFeaturePasscodeKeyboardComplexity), Value::int64(1));
    EXPECT_EQ(manager.effectiveValueForSetting(kFeatureCameraAllowed), std::nullopt);
}

// Diagnostics submission off, from whichever source, takes app analytics with it.
TEST(ImpliedSettingsTest, AppAnalyticsGoesOffWithDiagnosticsSubmissionFromAnySource) {
    const Dictionary off = boolRestriction(kFeatureDiagnosticsSubmissionAllowed, false), on = boolRestriction(kFeatureDiagnosticsSubmissionAllowed, true);
    const struct {
        const char* what;
        Dictionary settings, current, restrictions;
        bool implied;
    } cases[] = {
        {"the settings given", off, {}, {}, true},
        {"the current settings", {}, off, {}, true},
        {"a restriction", on, on, off, true},
        {"the given settings win over the current ones", on, off, {}, false},
        {"nothing says so", {}, {}, {}, false},
        {"app analytics off already", [&] { Dictionary d = off; d[std::string(kRestrictedBoolKey)].set("TGFeatureAppAnalyticsAllowed", Value(Dictionary{{"value", false}})); return d; }(), {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Dictionary settings = c.settings;
        EXPECT_EQ(applyImpliedSettings(settings, c.current, c.restrictions), c.implied);
        EXPECT_EQ(restrictedBoolState(settings, "TGFeatureAppAnalyticsAllowed"), c.implied || restrictedBoolState(c.settings, "TGFeatureAppAnalyticsAllowed") == 2 ? 2 : 0);
    }
}

}  // namespace
}  // namespace platform::profiles
