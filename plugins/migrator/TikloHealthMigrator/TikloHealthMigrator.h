#pragma once
// The wrist health-settings migrator. Each step converts and removes its old key, so a
// second run finds nothing to convert.

#include <chrono>
#include <string_view>

#include "platform/migration/DataClassMigrator.h"

class TikloHealthMigrator final : public platform::migration::DataClassMigrator {
public:
    static constexpr std::string_view kStridelogDomain = "com.tamsor.StridelogApp";
    static constexpr std::string_view kLifestyleDomain = "com.tamsor.tiklolifestyle";
    static constexpr std::string_view kBreathwellDomain = "com.tamsor.Breathwell";
    // The asset server of activity challenges on internal builds.
    static constexpr const char* kAssetServerURL = "https://activity-assets.tamsor.com/assets/";
    static constexpr std::chrono::seconds kPreferredUnitWait{1};

    std::string dataClassName() const override { return "TikloHealth"; }
    // Always true: failures are only logged.
    bool performMigration() override;
};
