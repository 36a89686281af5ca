/*
 * Checks, with preference files in a temporary device root, that an environment table takes its
 * debug host from root's domain and not from the mobile user's, and that a message size set
 * through one table is seen by the next.
 */
#include "daemons/zepd/config/DomainPreferences.h"

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"

namespace zepd {
namespace {

// The device's real preference files in a fresh device root.
TEST(DomainPreferencesTest, OverridesComeFromRootsFileAndSizesPersistInTheDaemonsOwn) {
    // Declared first so that it outlives the preferences objects opened under it.
    common::testing::TempDeviceRoot root;
    auto mobile = DomainPreferences::forDomain(kZEPPreferencesDomain, common::prefs::User::Mobile);
    auto system = DomainPreferences::forDomain(kZEPPreferencesDomain, common::prefs::User::Root);
    ASSERT_TRUE(mobile && system);
    mobile->setValue("ZEPDebugProductionHost", common::Value("mobile.example"));
    auto internal = [] { return true; };
    const EnvironmentEndpoints endpoints{"http://a/bag", "http://b/bag", "http://c/bag", "a", "b", "c"};
    {
        // The inner scope destroys this table, so the second one can learn of 4096 only through
        // the preferences they share.
        ZEPEnvironmentTable table(*mobile, *system, internal, endpoints);
        EXPECT_FALSE(table.environmentForName(ZEPEnvironmentProduction)->debugHostname());
        table.environmentForName(ZEPEnvironmentProduction)->setMessageSize(4096);
    }
    system->setValue("ZEPDebugProductionHost", common::Value("root.example"));
    ZEPEnvironmentTable table(*mobile, *system, internal, endpoints);
    ZEPEnvironment* production = table.environmentForName(ZEPEnvironmentProduction);
    EXPECT_EQ(production->hostname(), "root.example");
    EXPECT_EQ(production->messageSize(), 4096u);  // read back from the file
    // Passing nullopt removes the key, so the read after it finds nothing.
    mobile->setValue("ZEPDebugProductionHost", std::nullopt);
    EXPECT_FALSE(mobile->value("ZEPDebugProductionHost"));
}

}  // namespace
}  // namespace zepd
