#include "platform/migration/DataClassMigratorLoader.h"
#include "plugins/migrator/merrowdMigrator/merrowdMigrator.h"

WRIST_REGISTER_MIGRATOR(merrowdMigrator, "merrowdMigrator");
