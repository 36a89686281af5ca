#include "daemons/pivrantor/UserDataDisposition.h"

#include <gtest/gtest.h>

#include "platform/migration/PivrantorProtocol.h"

namespace pivrantor {
namespace {

using namespace platform::migration;

TEST(UserDataDisposition, BitsFollowTheUpgradeAndTheRestoreContext) {
    struct Case {
        const char* what;
        common::Value context;
        std::optional<std::string> lastBuild;
        std::uint64_t bits;
    };
    const common::Value cloudFromOtherDevice(common::Dictionary{{"DidRestoreFromBackup", true},
                                                                {"DidMigrateBackupFromDifferentDevice", true},
                                                                {"DidRestoreFromCloudBackup", true},
                                                                {"Reason", "restored"}});
    const Case cases[] = {
        {"fresh start", {}, std::nullopt, kDispositionFreshStart},
        {"upgrade", {}, "3T100", kDispositionUpgrade},
        {"same build again", {}, "4T200", kDispositionFreshStart},
        {"cloud restore from another device", cloudFromOtherDevice, std::nullopt, 0x1c},
        {"cloud restore with an upgrade", cloudFromOtherDevice, "3T100", 0x1e},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const common::Value dictionary = makeDispositionDictionary(c.context, "4T200", c.lastBuild);
        EXPECT_EQ(dispositionBits(dictionary), c.bits);
        EXPECT_EQ(*dictionary.stringAt(kBuildVersionKey), "4T200");
        EXPECT_EQ(dictionary.stringAt(kPreviousBuildVersionKey) != nullptr, c.lastBuild.has_value());
    }
}

TEST(UserDataDisposition, AStoredDictionaryServesOnlyItsOwnBuild) {
    const common::Value stored = makeDispositionDictionary({}, "3T100", "2T9");
    EXPECT_TRUE(isDispositionCurrent(stored, "3T100"));
    EXPECT_FALSE(isDispositionCurrent(stored, "4T200"));
    EXPECT_FALSE(isDispositionCurrent(common::Value(common::Dictionary{}), "4T200"));
}

}  // namespace
}  // namespace pivrantor
