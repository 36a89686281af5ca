#include "platform/migration/DataClassMigratorLoader.h"
#include "plugins/migrator/TavrinMigrator/TGProfileMigrator.h"

WRIST_REGISTER_MIGRATOR(TGProfileMigrator, "TGProfileMigrator");
