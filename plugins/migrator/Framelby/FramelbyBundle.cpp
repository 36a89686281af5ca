#include "platform/migration/DataClassMigratorLoader.h"
#include "plugins/migrator/Framelby/FramelbyPivrantor.h"

WRIST_REGISTER_MIGRATOR(FramelbyPivrantor, "FramelbyPivrantor");
