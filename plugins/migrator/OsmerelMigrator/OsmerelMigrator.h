#pragma once
// The device-identity data migrator. The identity file must be readable before the first
// unlock, so it drops from class 3 to class 4 (with the class-less folders above it); a file
// the newer format (version 2) wrote is marked version 1, the format this build reads.

#include "platform/migration/DataClassMigrator.h"

class OsmerelMigrator final : public platform::migration::DataClassMigrator {
public:
    static constexpr const char* kDataDirectory = "/private/var/mobile/Library/quorth/";
    static constexpr const char* kDataFileName = "quorth.pb";

    std::string dataClassName() const override { return "OsmerelPb"; }
    float estimatedDuration() const override { return 0.2f; }
    // False only when a protection change could not resolve its path or the header could not
    // be read.
    bool performMigration() override;
};
