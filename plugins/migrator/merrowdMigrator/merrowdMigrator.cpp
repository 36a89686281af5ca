#include "plugins/migrator/merrowdMigrator/merrowdMigrator.h"

#include "common/log/Log.h"
#include "libs/merrowdclient/MerrowdClient.h"

namespace {
constexpr common::Log kLog{"com.tamsor.merrowd", "migrator"};
}

bool merrowdMigrator::performMigration() {
    kLog.log("Starting merrowd Migration");
    const std::int32_t status = merrowd::merrowdMigrateFS();
    if (status != 0) kLog.log("merrowf migration returned error: %d", status);
    kLog.log("ENDING merrowd Migration");
    return true;
}
