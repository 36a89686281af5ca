#pragma once
// The photos migrator. Moves are safe against loss: a destination that is replaced is set
// aside and put back when the move fails, and a folder filled earlier in the same pass is
// never removed to make room.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/migration/DataClassMigrator.h"
#include "platform/photolibrary/FileGroup.h"

class FramelbyPivrantor final : public platform::migration::DataClassMigrator {
public:
    static constexpr int kObsoleteFiles = 0x10;
    static constexpr int kMainFileMissing = 0x20;
    static constexpr std::int32_t kNoEstimate = 0x7FFFFFFF;

    // Builds the file-group lists.
    FramelbyPivrantor();

    std::string dataClassName() const override { return "Framelby"; }
    float estimatedDuration() const override;
    float migrationProgress() const override { return 0.0f; }
    // False when camera metadata could not move or the video metadata folder could not be
    // made ready.
    bool performMigration() override;

    const std::vector<platform::photolibrary::FileGroup>& fileGroupsToMigrate() const { return fileGroupsToMigrate_; }
    const std::vector<int>& fileGroupProcessingOptions() const { return fileGroupProcessingOptions_; }
    const std::vector<platform::photolibrary::FileGroup>& strayFileGroups() const { return strayFileGroups_; }

private:
    void generateMigrationFileGroupsAndOptions();
    void setOTARestoreTokenIfNeeded() const;
    void recordPivrantInfo() const;
    void migratePictordPrefs() const;
    void migrateCameraRollFiles();
    bool migrateMetadataFilesToPhotoData() const;
    void removeOldLargeThumbnails() const;
    std::int32_t secondsToCleanupModel() const;

    std::vector<platform::photolibrary::FileGroup> fileGroupsToMigrate_;
    std::vector<int> fileGroupProcessingOptions_;
    std::vector<platform::photolibrary::FileGroup> strayFileGroups_;
    mutable std::int32_t secondsToCleanupModel_ = kNoEstimate;
    mutable bool didSetOTARestoreToken_ = false;
};
