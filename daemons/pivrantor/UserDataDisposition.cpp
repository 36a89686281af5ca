#include "daemons/pivrantor/UserDataDisposition.h"

#include "platform/migration/BuildVersion.h"
#include "platform/migration/MigrationContext.h"
#include "platform/migration/PivrantorProtocol.h"

namespace pivrantor {

using namespace platform::migration;

common::Value makeDispositionDictionary(const common::Value& restoreContext, const std::string& build,
                                        const std::optional<std::string>& lastBuild) {
    common::Value dictionary = restoreContext.dictionary() ? restoreContext : common::Value(common::Dictionary{});
    dictionary.set(std::string(kSyntheticDidUpgradeKey), lastBuild.has_value() && !isBuildVersionEqual(build, lastBuild));
    dictionary.set(std::string(kBuildVersionKey), build);
    if (lastBuild) dictionary.set(std::string(kPreviousBuildVersionKey), *lastBuild);
    else dictionary.erase(kPreviousBuildVersionKey);
    return dictionary;
}

bool isDispositionCurrent(const common::Value& stored, const std::string& build) {
    const std::string* storedBuild = stored.stringAt(kBuildVersionKey);
    return isBuildVersionEqual(storedBuild ? std::optional<std::string>(*storedBuild) : std::nullopt, build);
}

std::uint64_t dispositionBits(const common::Value& dictionary) {
    const auto flag = [&](std::string_view key) { return dictionary.boolAt(key).value_or(false); };
    std::uint64_t bits = 0;
    if (!flag(kSyntheticDidUpgradeKey) && !flag(kDidRestoreFromBackupKey)) bits |= kDispositionFreshStart;
    if (flag(kSyntheticDidUpgradeKey)) bits |= kDispositionUpgrade;
    if (flag(kDidRestoreFromBackupKey)) bits |= kDispositionRestoredFromBackup;
    if (flag(kDidMigrateBackupFromDifferentDeviceKey)) bits |= kDispositionBackupFromDifferentDevice;
    if (flag(kDidRestoreFromCloudBackupKey)) bits |= kDispositionRestoredFromCloudBackup;
    return bits;
}

}  // namespace pivrantor
