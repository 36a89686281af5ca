// Each migrator bundle loads in the real plug-in wrapper: its executable resolves against the
// wrapper and its principal class is found and takes the run's context.

#include <sstream>

#include "platform/migration/testing/MigrationTestSupport.h"

namespace {

using namespace platform::migration;
using namespace platform::migration::testing;
using MigratorBundlesTest = MigrationDeviceTest;

std::vector<std::string> bundles() {
    std::vector<std::string> names;
    std::istringstream list(MIGRATOR_BUNDLES);
    for (std::string name; std::getline(list, name, ',');) names.push_back(name);
    return names;
}

TEST_F(MigratorBundlesTest, EveryBundleLoadsInTheWrapper) {
    boot(bundles());
    setBuilds(kBuildA, kBuildB);
    EXPECT_EQ(migrate({{std::string(kCheckNecessityKey), true}, {std::string(kTestMigrationInfrastructureOnlyKey), true}}),
              static_cast<std::int64_t>(MigrationResult::FinishedSuccessfully));
    for (const char* identifier :
         {"com.tamsor.Framelby", "com.tamsor.TamsorAccountMigrator", "com.tamsor.KaldoMigrator", "com.tamsor.WirelessNetworkMigrator",
          "com.tamsor.TikloHealthMigrator", "com.tamsor.-0AppRegistryMigrator", "com.tamsor.TavrinMigrator",
          "com.tamsor.TunevaultMigrator", "com.tamsor.merrowdMigrator", "com.tamsor.OsmerelMigrator", "com.tamsor.MedrixMigrator",
          "com.tamsor.Hollet.HolletMigrator"}) {
        EXPECT_EQ(logCount(std::string("... completed migration for ") + identifier), 1u) << identifier;
    }
}

}  // namespace
