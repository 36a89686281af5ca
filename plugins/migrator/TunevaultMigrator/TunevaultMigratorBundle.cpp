#include "platform/migration/DataClassMigratorLoader.h"
#include "plugins/migrator/TunevaultMigrator/QMMMediaLibraryMigrator.h"

WRIST_REGISTER_MIGRATOR(QMMMediaLibraryMigrator, "QMMMediaLibraryMigrator");
