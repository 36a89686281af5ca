#include "platform/migration/DataClassMigratorLoader.h"
#include "plugins/migrator/MedrixMigrator/MedrixMigrator.h"

WRIST_REGISTER_MIGRATOR(MedrixMigrator, "MedrixMigrator");
