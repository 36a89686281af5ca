#include "platform/migration/DataClassMigratorLoader.h"
#include "plugins/migrator/OsmerelMigrator/OsmerelMigrator.h"

WRIST_REGISTER_MIGRATOR(OsmerelMigrator, "OsmerelMigrator");
