#include "platform/migration/DataClassMigratorLoader.h"
#include "plugins/migrator/KestorAppMigrator/KXAppMigrator.h"

// Registered by hand rather than with WRIST_REGISTER_MIGRATOR: making the migrator can fail.
static platform::runtime::Class& kxAppMigratorClass = platform::runtime::Registry::shared().registerClass(
    "KXAppMigrator", platform::migration::dataClassMigratorClass().name(), [] { return KXAppMigrator::create(); });
