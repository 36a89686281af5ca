#include "platform/migration/DataClassMigratorLoader.h"
#include "plugins/migrator/WirelessNetworkMigrator/WirelessNetworkMigrator.h"

WRIST_REGISTER_MIGRATOR(WirelessNetworkMigrator, "WirelessNetworkMigrator");
