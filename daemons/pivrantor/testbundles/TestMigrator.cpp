// A trivial migrator for the daemon's tests; its behaviour is chosen when it is built
// (TEST_MIGRATOR_BEHAVIOUR): succeed, return false, crash, crash on the first run only, hang, or
// succeed once the test opens its gate ("/private/var/tmp/<bundle folder name>.gate" exists).
// Every run appends "<bundle folder name> <six context flags as 0/1>" to
// "/private/var/tmp/test-migrator-runs.log", so tests see the run order and the context.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "platform/migration/DataClassMigratorLoader.h"

namespace {

enum class Behaviour { Succeed, ReturnFalse, Crash, CrashOnce, Hang, WaitForGate };
constexpr Behaviour kBehaviour = Behaviour::TEST_MIGRATOR_BEHAVIOUR;

int anchor;

// The folder this bundle was loaded from ("X.migrator"): clones share the code, not the name.
std::string bundleName() {
    Dl_info info{};
    if (::dladdr(&anchor, &info) == 0 || !info.dli_fname) return "?";
    return std::filesystem::path(info.dli_fname).parent_path().filename().string();
}

class TestMigrator final : public platform::migration::DataClassMigrator {
public:
    std::string dataClassName() const override { return "TestMigrator"; }

    bool performMigration() override {
        const std::string name = bundleName();
        std::ofstream(common::fs::hostPath("/private/var/tmp/test-migrator-runs.log"), std::ios::app)
            << name << " " << didUpgrade() << didRestoreFromBackup() << didMigrateBackupFromDifferentDevice()
            << didRestoreFromCloudBackup() << shouldPreserveSettingsAfterRestore() << wasPasscodeSetInBackup() << "\n";
        switch (kBehaviour) {
        case Behaviour::Succeed:
            return true;
        case Behaviour::ReturnFalse:
            return false;
        case Behaviour::Crash:
            std::abort();
        case Behaviour::CrashOnce: {
            const auto marker = common::fs::hostPath("/private/var/tmp/" + name + ".crashed");
            if (std::filesystem::exists(marker)) return true;
            std::ofstream{marker};
            std::abort();
        }
        case Behaviour::Hang:
            for (;;) ::pause();
        case Behaviour::WaitForGate:
            while (!std::filesystem::exists(common::fs::hostPath("/private/var/tmp/" + name + ".gate"))) ::usleep(10000);
            return true;
        }
        return false;
    }
};

}  // namespace

WRIST_REGISTER_MIGRATOR(TestMigrator, "TestMigrator");
