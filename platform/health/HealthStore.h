#pragma once
// The health data store, as a stand-in: its state is one property-list dictionary at
// kStoreFile, which tests load from a fixture and read back. The store exists only on devices
// that support health data (those that have its folder). Completions run on a global queue,
// as the framework's do; each call is a read-modify-write of the file under a process lock.
//
// Keys of the file: "DatabaseMigrations" (integer, migrations done), "PreferredUnits"
// (quantity type -> unit), "AssetServerURLs" (asset type -> URL), and, set by a fixture,
// "MigrationFailure" (text: the migration fails with that description).

#include <string>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/log/Log.h"
#include "common/value/Value.h"

namespace platform::health {

inline constexpr const char* kStoreDirectory = "/private/var/mobile/Library/Health";
inline constexpr const char* kStoreFile = "/private/var/mobile/Library/Health/HealthStore.plist";

inline constexpr std::string_view kQuantityTypeDistanceWalkingRunning = "MZQuantityTypeIdentifierDistanceWalkingRunning";
inline constexpr std::string_view kQuantityTypeDistanceCycling = "MZQuantityTypeIdentifierDistanceCycling";

inline constexpr common::Log kHealthLogDefault{"com.tamsor.health", "default"};
inline constexpr common::Log kHealthLogWorkouts{"com.tamsor.health", "workouts"};
inline constexpr common::Log kHealthLogBreathing{"com.tamsor.health", "breathing"};
inline constexpr common::Log kHealthLogCoaching{"com.tamsor.health", "coaching"};

class HealthStore {
public:
    virtual ~HealthStore() = default;

    static bool isHealthDataAvailable();

    // Brings the store's database up to this build.
    virtual void performMigration(common::Completion<void> completion);
    virtual void setPreferredUnit(std::string unit, std::string quantityType, common::Completion<void> completion);
    virtual void setServerURL(std::string url, std::string assetType, common::Completion<void> completion);

    // The store's file as it stands; an empty dictionary when there is none.
    static common::Result<common::Dictionary> storedState();
};

}  // namespace platform::health
