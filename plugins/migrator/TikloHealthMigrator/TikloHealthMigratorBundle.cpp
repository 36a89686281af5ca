#include "platform/migration/DataClassMigratorLoader.h"
#include "plugins/migrator/TikloHealthMigrator/TikloHealthMigrator.h"

WRIST_REGISTER_MIGRATOR(TikloHealthMigrator, "TikloHealthMigrator");
