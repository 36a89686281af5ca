#include "platform/migration/DataClassMigratorLoader.h"
#include "plugins/migrator/TamsorAccountMigrator/TamsorAccountMigrator.h"

WRIST_REGISTER_MIGRATOR(TamsorAccountMigrator, "TamsorAccountMigrator");
