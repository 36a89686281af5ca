#pragma once
// The Wi-Fi data migrator. The Wi-Fi manager keeps a preferences version; every upgrade step
// from that version onward runs, each raising it by one, so a device that skipped builds gets
// every missing step in order. The version is written once, after all steps: an interrupted
// run repeats its steps next time.

#include "platform/migration/DataClassMigrator.h"
#include "platform/wifi/WiFiManagerClient.h"

class WirelessNetworkMigrator final : public platform::migration::DataClassMigrator {
public:
    static constexpr int kCurrentPreferencesVersion = 9;

    std::string dataClassName() const override { return "WiFiManager"; }
    float estimatedDuration() const override { return 10.0f; }
    // Always true: nothing fails the migration.
    bool performMigration() override;

    // The product types of the wrist models without WAPI support.
    static bool lacksWAPISupport(std::string_view productType);
};
