/*
 * Registers KaldoMigrator with the migrator loader under the name "KaldoMigrator".
 */
#include "platform/migration/DataClassMigratorLoader.h"
#include "plugins/migrator/KaldoMigrator/KaldoMigrator.h"

WRIST_REGISTER_MIGRATOR(KaldoMigrator, "KaldoMigrator");
