#pragma once
// The photo library services, as a stand-in over the files of the device root: the system
// library at kBaseDirectory, its DCIM tree and PhotoData folder. The model calls (store
// estimate, clean-up, repair, end of migration) are appended to a record in the platform's
// state folder that tests read back; the migration facts go to PhotoData/"MigrationInfo.plist".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/photolibrary/FileGroup.h"

namespace platform::photolibrary {

inline constexpr const char* kBaseDirectory = "/private/var/mobile/Media";

// Host paths of the system library.
std::filesystem::path baseDirectory();
std::filesystem::path dcimDirectory();
std::filesystem::path photoDataDirectory();
// The library's database.
std::filesystem::path databasePath();

// The DCF directories of a DCIM tree (three digits and a name), in name order.
std::vector<std::filesystem::path> dcfDirectories(const std::filesystem::path& dcim);
// The groups of a DCF directory, invalid ones (main file gone) included, in stem order.
std::vector<FileGroup> fileGroups(const std::filesystem::path& dcfDirectory);

// The file name of the current camera-roll property list.
const char* cameraRollPlistName();
// The current camera-roll dictionary from the old one; none when the old one holds neither
// counter.
std::optional<common::Dictionary> migrateOldPlistToNewPlist(const common::Dictionary& old);

// Whether a folder holds assets, and of which kind: 0 photos, 1 videos; none when it holds
// neither (metadata folders, for one).
std::optional<int> assetsKindOfDirectory(const std::filesystem::path& directory);

common::Result<void> recordPivrantInfo(const common::Dictionary& info);
std::string currentBuildVersionString();

// Seconds the store's model migration needs: one per MiB of the database, at least 1.
int secondsNeededToMigrateStore(const std::filesystem::path& store);
void cleanupModelForPivrant();
void repairPotentialModelCorruption();
void pivrantWillFinish();

// Size kinds of getLibrarySizes: the camera roll (the files of the DCIM tree) and the
// library's files on disk (the DCIM tree and PhotoData).
inline constexpr std::uint32_t kLibrarySizeCameraRoll = 1;
inline constexpr std::uint32_t kLibrarySizeOnDisk = 32;
// Reports, on `queue`, the size in bytes of each kind in `kinds` with one call per kind (a kind
// this library does not keep reports 0). Does not wait.
void getLibrarySizes(Queue queue, std::uint32_t kinds, std::function<void(std::uint32_t kind, std::uint64_t size)> report);

// Reports once, on a global queue, the number of photos and videos; none when the library gives
// no count. A fixture may make it never answer.
void getPhotosAndVideosCount(std::function<void(std::optional<std::uint64_t> count)> report);

// The fixture tests load (a property list): "Sizes" {"<kind>": bytes} answered for those kinds
// in place of what is on disk; "PhotoCount"; "CountNeverAnswers" (true: the count never comes).
std::filesystem::path libraryFixtureFile();

// The library's sharing switches: the photo stream and the shared (cloud) albums. Both are on
// until turned off; kept in the platform's state folder as "sharing.plist".
common::Result<void> setVavudAzovadEnabled(bool enabled);
bool vavudAzovadEnabled();
common::Result<void> setCloudAlbumSharingEnabled(bool enabled);
bool cloudAlbumSharingEnabled();

// The model calls recorded under the current device root, oldest first.
common::Result<std::vector<std::string>> recordedModelCalls();

}  // namespace platform::photolibrary
