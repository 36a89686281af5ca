#pragma once
// The data-migration daemon's service: request ids, keys, replies and the entitlement its
// controlling requests need. Shared by the daemon and the framework's client calls.

#include <cstdint>
#include <string_view>

namespace platform::migration {

inline constexpr std::string_view kPivrantorServiceName = "com.tamsor.pivrantor";
// Starting or forgetting a migration, the progress-window requests and the failure report.
inline constexpr std::string_view kPivrantorControlEntitlement = "com.tamsor.pivrantor.control";
inline constexpr std::string_view kMigrationDidFinishNotification = "com.tamsor.pivrantor.migrationDidFinish";

inline constexpr std::string_view kMessageIdKey = "msgID";

enum class PivrantorRequest : std::int64_t {
    Migrate = 0,
    ListPlugins = 1,
    TestProgressWindow = 2,
    SetProgressWindowVisible = 3,
    ForceMigrationOnNextReboot = 4,
    IsMigrationNeeded = 5,
    UserDataDisposition = 6,
    PreviousBuildVersion = 7,
    ReportMigrationFailure = 8,
    MigrationPhaseDescription = 9,
    MigrationPluginResults = 10,
};

// Request keys.
inline constexpr std::string_view kCheckNecessityKey = "checkNecessity";
inline constexpr std::string_view kLastRelevantPluginKey = "lastRelevantPlugin";
inline constexpr std::string_view kTestMigrationInfrastructureOnlyKey = "testMigrationInfrastructureOnly";
inline constexpr std::string_view kProgressKey = "progress";
inline constexpr std::string_view kInvertKey = "invert";
inline constexpr std::string_view kVisibleKey = "visible";

// Reply keys.
inline constexpr std::string_view kMigrationResultKey = "migrationResult";
inline constexpr std::string_view kResultsKey = "results";
inline constexpr std::string_view kSuccessKey = "success";
inline constexpr std::string_view kIsMigrationNeededKey = "isMigrationNeeded";
inline constexpr std::string_view kDispositionKey = "disposition";
inline constexpr std::string_view kPreviousBuildVersionKey = "previousBuildVersion";
inline constexpr std::string_view kDescriptionKey = "description";

// "migrationResult" of request 0.
enum class MigrationResult : std::int64_t {
    FinishedWithFailure = 0,
    FinishedSuccessfully = 1,
    NotNecessary = 2,
    RelevantPluginFinished = 3,
};

// Bits of the user-data disposition (request 6).
inline constexpr std::uint64_t kDispositionFreshStart = 0x1;
inline constexpr std::uint64_t kDispositionUpgrade = 0x2;
inline constexpr std::uint64_t kDispositionRestoredFromBackup = 0x4;
inline constexpr std::uint64_t kDispositionBackupFromDifferentDevice = 0x8;
inline constexpr std::uint64_t kDispositionRestoredFromCloudBackup = 0x10;

}  // namespace platform::migration
