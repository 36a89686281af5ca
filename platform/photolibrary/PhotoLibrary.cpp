/*
 * Stands in for the photo library on top of plain files: it lists DCF directories and their file
 * groups, measures sizes, and converts or writes small property lists. Size and count queries run
 * on a queue and answer through a callback, preferring values from the library fixture. Model
 * maintenance calls append their names to a log that recordedModelCalls reads back. The sharing
 * switches live in one property list in the same state directory, and every setter rewrites that
 * file whole.
 */
#include "platform/photolibrary/PhotoLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "common/core/Fd.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/device/Device.h"

namespace platform::photolibrary {

namespace fs = std::filesystem;

namespace {

fs::path recordFile() { return common::fs::platformStateDir() / "photolibrary" / "model-calls.log"; }

// One line per call, appended in one write.
void record(const std::string& call) {
    // Errors are dropped here and below, so a log that can't be written never fails the call being
    // recorded.
    std::error_code ec;
    fs::create_directories(recordFile().parent_path(), ec);
    common::UniqueFd fd(::open(recordFile().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    const std::string line = call + "\n";
    // The negation uses the result, because GCC's unused-result warning isn't silenced by a cast
    // to void alone.
    if (fd.valid()) (void)!::write(fd.get(), line.data(), line.size());
}

bool isDCFName(const std::string& name) {
    // The size test comes first to keep begin() + 3 in range. It also demands something after the
    // digits: "100APPLE" passes, "100" doesn't.
    return name.size() > 3 && std::all_of(name.begin(), name.begin() + 3, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

fs::path baseDirectory() { return common::fs::hostPath(kBaseDirectory); }
fs::path dcimDirectory() { return baseDirectory() / "DCIM"; }
fs::path photoDataDirectory() { return baseDirectory() / "PhotoData"; }
fs::path databasePath() { return photoDataDirectory() / "Photos.sqlite"; }

std::vector<fs::path> dcfDirectories(const fs::path& dcim) {
    std::vector<fs::path> found;
    std::error_code ec;
    // With the error code, a directory that can't be opened gives an empty range, and so an empty
    // result.
    for (const auto& entry : fs::directory_iterator(dcim, ec))
        if (entry.is_directory(ec) && !entry.is_symlink(ec) && isDCFName(entry.path().filename().string())) found.push_back(entry.path());
    // Directory iteration has no defined order; sorting makes the result repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<FileGroup> fileGroups(const fs::path& dcfDirectory) {
    static const std::set<std::string> kExtensions{".JPG", ".MOV", ".PRV", ".OBS", ".THM"};
    // The set merges files that share a stem, so "IMG_0001.JPG" and "IMG_0001.MOV" become one
    // group, and it also sorts the groups. Extensions match case-sensitively.
    std::set<std::string> stems;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dcfDirectory, ec))
        if (entry.is_regular_file(ec) && kExtensions.count(entry.path().extension().string())) stems.insert(entry.path().stem().string());
    std::vector<FileGroup> groups;
    for (const std::string& stem : stems) groups.emplace_back(dcfDirectory, stem);
    return groups;
}

namespace {

// Allocated bytes of every file below `directory`, links not followed.
std::uint64_t usageBelow(const fs::path& directory) {
    std::uint64_t total = 0;
    std::error_code ec;
    // An error ends the walk, and the total so far is returned.
    for (auto it = fs::recursive_directory_iterator(directory, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat status {};
        // st_blocks counts units of 512 bytes, so 8 blocks add 4096. A sparse file counts for less
        // than its length.
        if (::lstat(it->path().c_str(), &status) == 0 && S_ISREG(status.st_mode))
            total += static_cast<std::uint64_t>(status.st_blocks) * 512;
    }
    return total;
}

}  // namespace

std::filesystem::path libraryFixtureFile() { return common::fs::platformStateDir() / "photolibrary" / "library.plist"; }

namespace {

common::Value libraryFixture() {
    // A missing file or one whose root isn't a dictionary becomes an empty dictionary, so callers
    // can look up keys without checking first.
    auto value = common::plist::readFile(libraryFixtureFile());
    return value && value->isDictionary() ? std::move(*value) : common::Value(common::Dictionary{});
}

}  // namespace

// Returns at once; report then runs on the given queue, once for each bit set in kinds, lowest bit
// first.
void getLibrarySizes(Queue queue, std::uint32_t kinds, std::function<void(std::uint32_t kind, std::uint64_t size)> report) {
    queue.async([kinds, report = std::move(report)] {
        const common::Value fixture = libraryFixture();
        const common::Value* sizes = fixture.find("Sizes");
        // For kinds = 5 this reports 1, skips 2, reports 4 and stops at 8. The test against 0 ends
        // the loop when bit 31 is set: the shift then wraps to 0, which would otherwise stay below
        // kinds forever.
        for (std::uint32_t kind = 1; kind != 0 && kind <= kinds; kind <<= 1) {
            if (!(kinds & kind)) continue;
            // Fixture sizes are keyed by the bit's decimal value, such as "4", and win over
            // measuring. Without one, the camera roll and on-disk kinds are measured from the
            // directories and other kinds report 0.
            const common::Value* size = sizes ? sizes->find(std::to_string(kind)) : nullptr;
            if (size && size->asUInt64())
                report(kind, *size->asUInt64());
            else if (kind == kLibrarySizeCameraRoll)
                report(kind, usageBelow(dcimDirectory()));
            else
                report(kind, kind == kLibrarySizeOnDisk ? usageBelow(dcimDirectory()) + usageBelow(photoDataDirectory()) : 0);
        }
    });
}

void getPhotosAndVideosCount(std::function<void(std::optional<std::uint64_t> count)> report) {
    Queue::global().async([report = std::move(report)] {
        const common::Value fixture = libraryFixture();
        // The callback is dropped without being called, so a caller that waits for the count needs
        // a time limit of its own.
        if (fixture.boolAt("CountNeverAnswers").value_or(false)) return;
        const common::Value* count = fixture.find("PhotoCount");
        report(count ? count->asUInt64() : std::nullopt);
    });
}

const char* cameraRollPlistName() { return "CameraRollDirectory.plist"; }

std::optional<common::Dictionary> migrateOldPlistToNewPlist(const common::Dictionary& old) {
    common::Dictionary current;
    // Only these two numbers carry over, under their new names: DCIMLastFileNumber 12 becomes
    // LastFileNumber 12. Other keys and non-integer values are left out, and if nothing remains
    // the result is nullopt, not an empty dictionary.
    for (const auto& [from, to] : {std::pair{"DCIMLastDirectoryNumber", "LastDirectoryNumber"}, std::pair{"DCIMLastFileNumber", "LastFileNumber"}})
        if (auto it = old.find(from); it != old.end() && it->second.isInteger()) current[to] = it->second;
    if (current.empty()) return std::nullopt;
    return current;
}

std::optional<int> assetsKindOfDirectory(const fs::path& directory) {
    std::error_code ec;
    // symlink_status doesn't follow links, so a link to a directory gives nullopt as well.
    if (!fs::is_directory(fs::symlink_status(directory, ec))) return std::nullopt;
    std::optional<int> kind;
    for (const auto& entry : fs::directory_iterator(directory, ec)) {
        const std::string extension = entry.path().extension().string();
        // An image decides at once, while a video is only remembered. A directory holding both
        // therefore gives 0 in whatever order its entries come; only videos give 1, and neither
        // gives nullopt.
        if (extension == ".JPG") return 0;
        if (extension == ".MOV") kind = 1;
    }
    return kind;
}

common::Result<void> recordPivrantInfo(const common::Dictionary& info) {
    // Encoding comes before any change to the disk, and the directory must exist before the file
    // is written into it.
    TRY_ASSIGN(common::Bytes bytes, common::plist::writeXml(common::Value(info)));
    TRY(common::fs::makeDirectories(photoDataDirectory()));
    return common::fs::writeFileAtomically(photoDataDirectory() / "MigrationInfo.plist", bytes, 0644);
}

std::string currentBuildVersionString() {
    auto build = device::Device::shared().property("BuildVersion");
    return build && build->string() ? *build->string() : std::string();
}

int secondsNeededToMigrateStore(const fs::path& store) {
    record("secondsNeededToMigrateStore");
    std::error_code ec;
    const auto size = fs::file_size(store, ec);
    // One second per whole MiB, but at least one: 5,242,880 bytes give 5, 300,000 give 1. A store
    // whose size can't be read also gives 1.
    return ec ? 1 : std::max<int>(1, static_cast<int>(size >> 20));
}

// Like the two calls after it, this leaves a line in the log and touches no library data.
void cleanupModelForPivrant() { record("cleanupModelForPivrant"); }
void repairPotentialModelCorruption() { record("repairPotentialModelCorruption"); }
void pivrantWillFinish() { record("pivrantWillFinish"); }

namespace {

fs::path sharingFile() { return common::fs::platformStateDir() / "photolibrary" / "sharing.plist"; }
constexpr const char* kVavudAzovadKey = "VavudAzovadEnabled";
constexpr const char* kCloudAlbumSharingKey = "CloudAlbumSharingEnabled";

bool sharingSwitch(const char* key) {
    auto value = common::plist::readFile(sharingFile());
    // A switch counts as on until it is stored as false; a missing file or key reads as true.
    return value ? value->boolAt(key).value_or(true) : true;
}

common::Result<void> setSharingSwitch(const char* key, bool enabled) {
    // Starts from the stored dictionary so that setting one switch keeps the other. If the file
    // can't be read, only the new switch is written and the other falls back to on.
    auto value = common::plist::readFile(sharingFile());
    common::Dictionary switches = value && value->dictionary() ? *value->dictionary() : common::Dictionary{};
    switches[key] = enabled;
    TRY_ASSIGN(common::Bytes bytes, common::plist::writeXml(common::Value(std::move(switches))));
    TRY(common::fs::makeDirectories(sharingFile().parent_path()));
    return common::fs::writeFileAtomically(sharingFile(), bytes, 0644);
}

}  // namespace

common::Result<void> setVavudAzovadEnabled(bool enabled) { return setSharingSwitch(kVavudAzovadKey, enabled); }
bool vavudAzovadEnabled() { return sharingSwitch(kVavudAzovadKey); }
common::Result<void> setCloudAlbumSharingEnabled(bool enabled) { return setSharingSwitch(kCloudAlbumSharingKey, enabled); }
bool cloudAlbumSharingEnabled() { return sharingSwitch(kCloudAlbumSharingKey); }

common::Result<std::vector<std::string>> recordedModelCalls() {
    std::vector<std::string> calls;
    std::error_code ec;
    // No log yet means no calls were recorded, which is an empty list and not an error.
    if (!fs::exists(recordFile(), ec)) return calls;
    TRY_ASSIGN(common::Bytes bytes, common::fs::readFile(recordFile()));
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    for (std::string line; std::getline(lines, line);) calls.push_back(line);
    return calls;
}

}  // namespace platform::photolibrary
