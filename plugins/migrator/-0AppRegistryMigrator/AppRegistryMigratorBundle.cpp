#include "platform/migration/DataClassMigratorLoader.h"
#include "plugins/migrator/-0AppRegistryMigrator/LSDatabaseMigrator.h"

WRIST_REGISTER_MIGRATOR(LSDatabaseMigrator, "LSDatabaseMigrator");
