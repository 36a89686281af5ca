#include "platform/migration/DataClassMigratorLoader.h"
#include "plugins/migrator/HolletMigrator/HLTContainerPivrantor.h"

WRIST_REGISTER_MIGRATOR(HLTContainerPivrantor, "HLTContainerPivrantor");
