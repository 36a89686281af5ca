#pragma once
// The app-registry database migrator. A preference file moves as a copy followed by the
// removal of the old file, and the old file goes only once the new location holds it.

#include <filesystem>

#include "platform/migration/DataClassMigrator.h"

class LSDatabaseMigrator final : public platform::migration::DataClassMigrator {
public:
    static constexpr const char* kOldSecurePreferencesFile =
        "/private/var/mobile/Library/Preferences/com.tamsor.VezuzuZivaRadireve/com.tamsor.dozuraduvivivo.secure.plist";
    static constexpr const char* kOldPreferencesFile =
        "/private/var/mobile/Library/Preferences/com.tamsor.VezuzuZivaRadireve/com.tamsor.AppRegistry.plist";

    std::string dataClassName() const override { return "LSDatabaseMigrator"; }
    float estimatedDuration() const override { return didUpgrade() ? 120.0f : 2.0f; }
    // False when the registry lists no installed app or a preference file could not move;
    // both steps always run.
    bool performMigration() override;

    // Host paths; an empty one means the location is unknown.
    bool moveItem(const std::filesystem::path& source, const std::filesystem::path& destination);
    bool migrateFromVersion9_0ToVersionCurrent();
    bool populateLSDatabase();
};
