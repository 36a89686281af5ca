#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "common/prefs/Preferences.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXTestSupport.h"
#include "platform/device/CodeSigningStatus.h"

namespace kestor {
namespace {

using common::Value;

struct PreferenceCase {
    const char* name;
    common::Dictionary preferences;
    std::uint32_t qos;
    std::int32_t installations;
    bool skipFamily, skipThinning;
    const char* errorLine;  // the one error line expected, or none
};

class KXPreferenceTest : public testing::InstallationLibraryTest, public ::testing::WithParamInterface<PreferenceCase> {};

TEST_P(KXPreferenceTest, PreferencesGiveTheirSwitchesAndBadValuesTheDefaults) {
    auto prefs = common::prefs::Preferences::forDomain(kPreferencesDomain, common::prefs::User::Root);
    ASSERT_TRUE(prefs);
    ASSERT_TRUE(prefs->setValues(GetParam().preferences));
    common::log::Capture capture;
    const auto config = KXGlobalConfiguration::createForTesting();
    EXPECT_EQ(config->installQOSOverride(), GetParam().qos);
    EXPECT_EQ(config->nSimultaneousInstallations(), GetParam().installations);
    EXPECT_EQ(config->skipDeviceFamilyCheck(), GetParam().skipFamily);
    EXPECT_EQ(config->skipThinningCheck(), GetParam().skipThinning);
    const std::size_t errors = capture.count({.level = common::log::Level::Error});
    if (GetParam().errorLine) {
        EXPECT_EQ(errors, 1u) << capture.dump();
        EXPECT_TRUE(capture.contains(GetParam().errorLine)) << capture.dump();
    } else {
        EXPECT_EQ(errors, 0u) << capture.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KXPreferenceTest,
    ::testing::Values(
        PreferenceCase{"None", {}, 0, 4, false, false, nullptr},
        PreferenceCase{"ZeroInstallsKeepsFour", {{"SimultaneousInstallsNumber", Value(0)}}, 0, 4, false, false, nullptr},
        PreferenceCase{"NegativeInstallsKeepsFour", {{"SimultaneousInstallsNumber", Value(-3)}}, 0, 4, false, false, nullptr},
        PreferenceCase{"OneInstall", {{"SimultaneousInstallsNumber", Value(1)}}, 0, 1, false, false, nullptr},
        PreferenceCase{"UnknownQos", {{"InstallQOSOverride", Value("fast")}}, 0, 4, false, false,
                       "Unknown QOS class value specified: fast; ignoring"},
        PreferenceCase{"Unspecified", {{"InstallQOSOverride", Value("unspecified")}}, 0, 4, false, false, nullptr},
        PreferenceCase{"Utility", {{"InstallQOSOverride", Value("utility")}}, 17, 4, false, false,
                       "InstallQOSOverride pref set: installations will always occur at QOS_CLASS_UTILITY"},
        PreferenceCase{"Interactive", {{"InstallQOSOverride", Value("interactive")}}, 33, 4, false, false,
                       "QOS_CLASS_USER_INTERACTIVE"},
        PreferenceCase{"Skips", {{"SkipDeviceFamilyCheck", Value(true)}, {"SkipThinningCheck", Value(1)}}, 0, 4, true, true, nullptr},
        PreferenceCase{"SkipAsTextIsNoSkip", {{"SkipDeviceFamilyCheck", Value("YES")}}, 0, 4, false, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

class KXConfigurationTest : public testing::InstallationLibraryTest {};

TEST_F(KXConfigurationTest, CodeSigningEnforcementIsOffOnlyWhenTheDeviceSaysSoAndNoPreferenceNarrowsIt) {
    EXPECT_FALSE(KXGlobalConfiguration::createForTesting()->codeSigningEnforcementIsDisabled());
    ASSERT_TRUE(device().setProperties({{std::string(platform::device::kCodeSigningStatusProperty), Value::uint64(0)}}));
    EXPECT_TRUE(KXGlobalConfiguration::createForTesting()->codeSigningEnforcementIsDisabled());
    auto prefs = common::prefs::Preferences::forDomain(kPreferencesDomain, common::prefs::User::Root);
    ASSERT_TRUE(prefs && prefs->setValue("FakeCodeSigningNotDisabled", Value(true)));
    EXPECT_FALSE(KXGlobalConfiguration::createForTesting()->codeSigningEnforcementIsDisabled());
}

}  // namespace
}  // namespace kestor
