#include "plugins/migrator/Framelby/FramelbyPivrantor.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "common/core/Fd.h"
#include "common/core/Time.h"
#include "common/fs/Protection.h"
#include "common/fs/StateFile.h"
#include "common/fs/Users.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "plugins/migrator/Framelby/PostProcessingToken.h"
#include "plugins/migrator/support/SetAside.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kPreviousSuffix = ".migration-previous";
namespace photos = platform::photolibrary;
using photos::FileGroup;
using migrator::SetAside;

constexpr common::Log kLog{"com.tamsor.photos", "migration"};

std::string text(const fs::path& p) { return p.string(); }
std::string text(const std::error_code& ec) { return ec.message(); }

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

bool isDirectory(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(p, ec));
}

// The class for files read before the first unlock; the item itself, never through a link.
// A missing item is silent.
void assignUntilFirstUnlock(const fs::path& item) {
    common::UniqueFd fd(::open(item.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno != ENOENT) kLog.error("Unable to assign data protection to \"%@\": %{errno}d", text(item), errno);
        return;
    }
    auto set = common::fs::setProtectionClass(fd.borrow(), common::fs::ProtectionClass::UntilFirstUnlock);
    if (!set) kLog.error("Unable to assign data protection to \"%@\": %@", text(item), set.error());
}

// A rename, or across volumes a copy then the removal of the source once the copy is whole.
std::error_code moveItem(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec != std::errc::cross_device_link) return ec;
    ec.clear();
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(to, ignored);
        return ec;
    }
    fs::remove_all(from, ec);
    return {};
}

bool isSkippedMiscEntry(const std::string& name) {
    static const std::set<std::string> kSkipped{"Incoming", "Timelapse", "LastTimelapse", "Flickra", "ostrendkeepalive"};
    return kSkipped.count(name) != 0;
}

void changeOwnerToMobile(const fs::path& file) {
    auto mobile = common::fs::userNamed("mobile");
    if (!mobile || ::lchown(file.c_str(), mobile->uid, mobile->gid) != 0)
        kLog.error("FramelbyPivrantor: Unable to change owner of file at path: %@, reason: %{errno}d", text(file), errno);
}

void moveOldMisc(const fs::path& oldMisc, const fs::path& newMisc) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(oldMisc, ec)) entries.push_back(entry.path());
    if (entries.empty()) {
        if (ec) kLog.error("Failed to enumerate %@. Its files won't be moved to %@. Error %@", text(oldMisc), text(newMisc), text(ec));
        return;
    }
    fs::create_directories(newMisc, ec);
    if (ec) kLog.error("Failed to create directory %@ Error: %@", text(newMisc), text(ec));
    for (const fs::path& entry : entries) {
        const std::string name = entry.filename().string();
        if (isSkippedMiscEntry(name)) continue;
        if (name == "Info.plist" && entries.size() == 1 && present(newMisc / name)) continue;
        if (auto failed = moveItem(entry, newMisc / name))
            kLog.error("Failed to move %@ to %@ [Migration will continue.] Error: %@", text(entry), text(newMisc / name), text(failed));
    }
}

// False when a camera directory's metadata could not move.
bool moveCameraDirectories(const fs::path& dcim, const fs::path& photoData) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(dcim, ec)) entries.push_back(entry.path());
    if (ec) {
        kLog.error("Failed to enumerate %@. No *TAMSOR or *IMPRT directories will be migrated.", text(dcim));
        return true;
    }
    for (const fs::path& entry : entries) {
        const std::string name = entry.filename().string();
        if (name.find("TAMSOR") == std::string::npos && name.find("IMPRT") == std::string::npos) continue;
        const fs::path source = entry / ".MISC";
        const fs::path destination = photoData / name;
        if (!isDirectory(source) || fs::is_empty(source, ec)) {
            if (present(source) && !fs::remove_all(source, ec) && ec)
                kLog.error("Failed to remove empty %@. Error: %@", text(source), text(ec));
            continue;
        }
        SetAside previous(destination, kPreviousSuffix);
        if (present(destination)) {
            if (auto failed = previous.take()) {
                kLog.error("Failed to delete existing %@ [Migration will skip %@.] Error: %@", text(destination), text(source), text(failed));
                continue;
            }
        }
        assignUntilFirstUnlock(source);
        if (auto failed = moveItem(source, destination)) {
            kLog.error("Failed to move %@ to %@ [Migration will fail.] Error: %@", text(source), text(destination), text(failed));
            previous.restore();
            return false;
        }
        previous.discard();
    }
    return true;
}

void convertCameraRollPlist(const fs::path& newMisc) {
    const fs::path old = newMisc / "Info.plist";
    if (!present(old)) return;
    const fs::path current = newMisc / photos::cameraRollPlistName();
    if (!present(current)) {
        auto value = common::plist::readFile(old);
        auto converted = value && value->dictionary() ? photos::migrateOldPlistToNewPlist(*value->dictionary()) : std::nullopt;
        if (converted) {
            auto bytes = common::plist::writeXml(common::Value(*converted));
            // The old list stays when its converted copy could not be written.
            if (!bytes || !common::fs::writeFileAtomically(current, *bytes, 0644, common::fs::ProtectionClass::UntilFirstUnlock)) {
                kLog.error("FramelbyPivrantor: Unable to write %@", text(current));
                return;
            }
            changeOwnerToMobile(current);
        }
    }
    std::error_code ec;
    fs::remove(old, ec);
}

// Old video metadata ("*.MISC" folders below the old videos folder) into the new one.
bool moveOldVideoMetadata(const fs::path& oldVideos, const fs::path& newVideos) {
    std::error_code ec;
    std::vector<fs::path> subpaths;
    for (auto it = fs::recursive_directory_iterator(oldVideos, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        subpaths.push_back(fs::relative(it->path(), oldVideos));
    if (ec) {
        kLog.error("Failed to enumerate old Melodra videos paths at %@ [Migration will continue.] Error: %@", text(oldVideos), text(ec));
        return true;
    }
    // Parents filled in this pass already hold moved metadata: they are never replaced.
    std::set<fs::path> filledThisPass;
    for (const fs::path& subpath : subpaths) {
        const fs::path source = oldVideos / subpath;
        if (!isDirectory(source) || source.extension() != ".MISC") continue;
        const fs::path destination = newVideos / subpath;
        const fs::path parent = destination.parent_path();
        SetAside previous(parent, kPreviousSuffix);
        if (!filledThisPass.count(parent) && present(parent)) {
            if (auto failed = previous.take()) {
                kLog.error("Failed to remove %@ to replace it with the current version [Migration will fail.] Error: %@", text(parent), text(failed));
                return false;
            }
        }
        fs::create_directories(parent, ec);
        if (ec) {
            kLog.error("Failed to create %@ to hold the video's metadata [Migration will fail.] Error: %@", text(parent), text(ec));
            previous.restore();
            return false;
        }
        assignUntilFirstUnlock(source);
        if (auto failed = moveItem(source, destination)) {
            kLog.error("Failed to move %@ to %@ [Migration will continue.] Error: %@", text(source), text(destination), text(failed));
            if (!filledThisPass.count(parent)) previous.restore();
            continue;
        }
        previous.discard();
        filledThisPass.insert(parent);
    }
    return true;
}

}  // namespace

FramelbyPivrantor::FramelbyPivrantor() { generateMigrationFileGroupsAndOptions(); }

void FramelbyPivrantor::generateMigrationFileGroupsAndOptions() {
    if (!isDirectory(photos::dcimDirectory())) return;
    for (const fs::path& dcf : photos::dcfDirectories(photos::dcimDirectory())) {
        for (FileGroup& group : photos::fileGroups(dcf)) {
            const fs::path main = group.hasVideoFile() ? group.pathForVideoFile() : group.pathForFullSizeImage();
            const bool mainExists = present(main);
            const bool obsolete = group.hasObsoleteFiles();
            group.setWriteIsPending(true);
            if (!obsolete && !mainExists) {
                strayFileGroups_.push_back(std::move(group));
                continue;
            }
            const int options = (obsolete ? kObsoleteFiles : 0) | (mainExists ? 0 : kMainFileMissing);
            if (group.hasVideoFile() && !present(group.pathForVideoPreviewFile())) continue;
            fileGroupsToMigrate_.push_back(std::move(group));
            fileGroupProcessingOptions_.push_back(options);
        }
    }
}

void FramelbyPivrantor::setOTARestoreTokenIfNeeded() const {
    if (didSetOTARestoreToken_ || !didRestoreFromCloudBackup()) return;
    didSetOTARestoreToken_ = true;
    PLSetMigrationPostProcessingToken();
}

std::int32_t FramelbyPivrantor::secondsToCleanupModel() const {
    if (secondsToCleanupModel_ == kNoEstimate) secondsToCleanupModel_ = photos::secondsNeededToMigrateStore(photos::databasePath());
    return secondsToCleanupModel_;
}

float FramelbyPivrantor::estimatedDuration() const {
    setOTARestoreTokenIfNeeded();
    return static_cast<float>(secondsToCleanupModel());
}

void FramelbyPivrantor::recordPivrantInfo() const {
    const common::Dictionary info{
        {"PLPivrantDidUpgrade", didUpgrade()},
        {"PLPivrantDidRestoreFromBackup", didRestoreFromBackup()},
        {"PLPivrantDidMigrateBackupFromDifferentDevice", didMigrateBackupFromDifferentDevice()},
        {"PLPivrantDidRestoreFromCloudBackup", didRestoreFromCloudBackup()},
        {"PLPivrantBuildVersion", photos::currentBuildVersionString()},
        {"PLPivrantDate", common::formatIso8601(common::now())},
    };
    if (auto recorded = photos::recordPivrantInfo(info); !recorded) kLog.error("recording the migration facts failed: %@", recorded.error());
}

void FramelbyPivrantor::migratePictordPrefs() const {
    auto old = common::prefs::Preferences::forDomain("pictord");
    auto current = common::prefs::Preferences::forDomain("com.tamsor.pictord");
    if (!old || !current) return;
    auto number = old->copyValue("DCFLastDirectoryNumber");
    if (!number) return;
    // The old key goes only once the new domain holds it.
    if (!current->setValue("DCFLastDirectoryNumber", *number) || !current->synchronize()) return;
    (void)old->removeValue("DCFLastDirectoryNumber");
    (void)old->synchronize();
}

void FramelbyPivrantor::migrateCameraRollFiles() {
    for (std::size_t i = 0; i < fileGroupsToMigrate_.size(); ++i) {
        FileGroup& group = fileGroupsToMigrate_[i];
        group.createMetadataDirectoryIfNecessary();
        const fs::path oldThumbnail = group.pathForContainingDirectory() / group.thumbnailFilename();
        assignUntilFirstUnlock(oldThumbnail);
        if (present(oldThumbnail)) (void)moveItem(oldThumbnail, group.pathForThumbnailFile());
        const int options = fileGroupProcessingOptions_[i];
        if (options & kObsoleteFiles) group.deleteObsoleteFiles();
        if (options & kMainFileMissing) group.deleteFiles();
        else group.setWriteIsPending(false);
    }
    for (FileGroup& group : strayFileGroups_) {
        group.deleteFiles();
        group.setWriteIsPending(false);
    }
}

bool FramelbyPivrantor::migrateMetadataFilesToPhotoData() const {
    const fs::path base = photos::baseDirectory();
    const fs::path dcim = base / "DCIM";
    const fs::path photoData = base / "PhotoData";
    const fs::path newMisc = photoData / "MISC";
    const fs::path oldVideos = base / "Photos" / "Videos";
    const fs::path oldMisc = dcim / ".MISC";
    const fs::path newVideos = photoData / "Videos";
    std::error_code ec;

    if (!present(photoData)) {
        fs::create_directories(photoData, ec);
        if (ec) kLog.error("FramelbyPivrantor: Unable to create directory: %@, reason: %@", text(photoData), text(ec));
    }
    if (!present(oldMisc) && present(newVideos)) return true;  // already the current layout

    if (present(oldMisc)) moveOldMisc(oldMisc, newMisc);
    bool result = moveCameraDirectories(dcim, photoData);
    convertCameraRollPlist(newMisc);

    if (present(newVideos)) return result;
    fs::create_directories(newVideos, ec);
    if (ec) {
        kLog.error("Failed to create %@ [Migration will fail.] Error: %@", text(newVideos), text(ec));
        return false;
    }
    if (!result) return false;
    return moveOldVideoMetadata(oldVideos, newVideos);
}

void FramelbyPivrantor::removeOldLargeThumbnails() const {
    std::error_code ec;
    std::vector<fs::path> children;
    for (const auto& entry : fs::directory_iterator(photos::photoDataDirectory(), ec)) children.push_back(entry.path());
    for (const fs::path& child : children) {
        auto kind = photos::assetsKindOfDirectory(child);
        if (!kind || (*kind != 0 && *kind != 1)) continue;
        fs::remove_all(child, ec);
        if (ec) kLog.error("Could not remove the old large thumbnails directory %@. Error: %@", text(child), text(ec));
    }
}

bool FramelbyPivrantor::performMigration() {
    setOTARestoreTokenIfNeeded();
    recordPivrantInfo();
    migratePictordPrefs();
    migrateCameraRollFiles();
    const bool result = migrateMetadataFilesToPhotoData();
    removeOldLargeThumbnails();
    secondsToCleanupModel();
    photos::cleanupModelForPivrant();
    photos::repairPotentialModelCorruption();
    photos::pivrantWillFinish();
    return result;
}
