#pragma once
// The media-library migrator. Every call into the media frameworks may fail; each failure is
// logged and the run goes on with a defined result.

#include <memory>

#include "platform/medialibrary/MediaLibrary.h"
#include "platform/migration/DataClassMigrator.h"

class QMMMediaLibraryMigrator final : public platform::migration::DataClassMigrator {
public:
    QMMMediaLibraryMigrator();

    std::string dataClassName() const override { return "MediaLibrary"; }
    // Seconds: 1/200 s per database version still to go, 1.0 for a library at version 0 or
    // none; never below 0, also for a database newer than this build knows.
    float estimatedDuration() const override;
    float migrationProgress() const override { return migrated_ ? 1.0f : 0.0f; }
    // The result of the database validation.
    bool performMigration() override;

private:
    std::shared_ptr<platform::medialibrary::MediaLibrary> library_;
    bool migrated_ = false;
};
