/*
 * Keeps a copy of the face library as files in one backup directory: a file per face, plus the
 * face order, the selected face and a version. The setters first read back what is stored and
 * write only on a difference, and each changed path is handed to the preferences sync. Loading
 * reads the three small files, then unarchives the faces independently and gathers the results in
 * a shared BackupLoad. settle counts them down on that load's serial queue, and the last one
 * reconciles order and selection with the faces that really loaded.
 */
#include "daemons/tiklotimekitd/YTKDBackupFileManager.h"

#include <filesystem>

#include "common/archive/ClassNames.h"
#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"
#include "common/archive/ValueConversion.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/Protection.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/tiklotimekitd/YTKDFaceArchive.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/DeviceFacts.h"
#include "platform/clockface/Logging.h"
#include "libs/prefsync/PreferencesSync.h"

namespace tiklotimekitd {

namespace {

namespace stdfs = std::filesystem;
using platform::clockface::Face;
using platform::clockface::logFor;
using platform::clockface::LogDomain;

// Includes the dot, so it can be appended to a UUID and also compared directly with what
// path::extension() returns.
constexpr std::string_view kExtension = ".facebackup";

const common::Log& backupLog() { return logFor(LogDomain::Backup); }

std::string text(const common::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Fixed notation with six decimals, so 1.5 becomes "1.500000". The buffer holds even the largest
// float, which takes 39 digits, a point and six decimals.
std::string versionText(float version) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(version));
    return buffer;
}

common::Bytes bytesOf(std::string_view text) { return common::Bytes(text.begin(), text.end()); }

// For log lines: two entries give "(A, B)" and an empty list gives "()".
std::string uuidsText(const std::vector<common::Uuid>& uuids) {
    std::string out = "(";
    for (std::size_t i = 0; i < uuids.size(); ++i) out += (i ? ", " : "") + uuids[i].string();
    return out + ")";
}

}  // namespace

YTKDBackupFileManager::YTKDBackupFileManager() = default;

// Returns the device path; callers must pass it through hostPath before touching the disk. The
// directory is made on demand, so it is looked for again on each call. Protection is set to None
// only when it has just been created, which keeps it reachable while the device is locked.
std::string YTKDBackupFileManager::backupDirectory() {
    static const std::string path = std::string(platform::clockface::kHomeDirectory) + "/Backups";
    auto host = common::fs::hostPath(path);
    std::error_code ec;
    if (!stdfs::exists(host, ec) && common::fs::makeDirectories(host))
        (void)common::fs::setProtectionClass(host, common::fs::ProtectionClass::None);
    return path;
}

// Called after removals as well as writes. A removed file has no protection class to set, but its
// path still goes to the sync so that the removal is passed on.
void YTKDBackupFileManager::notifyBackupFileChangedAtPath(const std::string& devicePath) const {
    auto host = common::fs::hostPath(devicePath);
    std::error_code ec;
    if (stdfs::exists(host, ec)) (void)common::fs::setProtectionClass(host, common::fs::ProtectionClass::None);
    prefsync::YPSManager::shared().backupFileAtPath(devicePath, [devicePath](bool handed) {
        if (!handed) backupLog().error("the preferences sync did not take %{public}s", devicePath);
    });
}

// The common last step of addFace and the three setters. name is relative to the backup directory,
// and a write error is logged, not returned.
void YTKDBackupFileManager::write(const std::string& name, const common::Bytes& bytes) const {
    std::string path = backupDirectory() + "/" + name;
    if (auto written = common::fs::writeFileAtomically(common::fs::hostPath(path), bytes, 0644, common::fs::ProtectionClass::None); !written)
        backupLog().error("cannot write %{public}s: %@", path, written.error());
    notifyBackupFileChangedAtPath(path);
}

// An empty face or one that can't be archived writes nothing, so an earlier backup file of that
// UUID stays as it was.
void YTKDBackupFileManager::addFace(const std::optional<Face>& face, const common::Uuid& uuid) {
    if (!face) return;
    backupLog().log("Adding face with UUID %{public}@ to backup", uuid);
    auto archive = YTKDArchiveFace(face, &archivist_);
    if (!archive) return;
    write(uuid.string() + std::string(kExtension), *archive);
}

// Removes just the face's own file. The UUID may remain in faceList until setFaceUUIDs is called;
// settle drops listed UUIDs that have no loaded face. A file that is already gone isn't an error
// here.
void YTKDBackupFileManager::removeFaceWithUUID(const common::Uuid& uuid) {
    backupLog().log("Removing face with UUID %{public}@ from backup", uuid);
    std::string path = backupDirectory() + "/" + uuid.string() + std::string(kExtension);
    std::error_code ec;
    stdfs::remove(common::fs::hostPath(path), ec);
    notifyBackupFileChangedAtPath(path);
}

void YTKDBackupFileManager::setFaceUUIDs(const std::vector<common::Uuid>& uuids) {
    // The comparison includes order, so reordering the same faces is a change and is written. A
    // missing or unreadable list reads as empty, so setting an empty list then writes nothing; it
    // would load the same either way.
    if (uuids == storedFaceUUIDs()) {
        backupLog().log("List of face UUIDs in backup already set to %{public}s", uuidsText(uuids));
        return;
    }
    backupLog().log("Setting backup list of face UUIDs to %{public}s", uuidsText(uuids));
    common::archive::Encoder encoder;
    common::Array list;
    for (const common::Uuid& u : uuids) list.emplace_back(u);
    encoder.encodeValue("UUIDs", common::Value(std::move(list)));
    auto archive = std::move(encoder).finish();
    // Carries an encoder error through as the result, so both kinds of failure end in the one log
    // line below.
    auto bytes = archive ? common::plist::writeBinary(*archive) : common::Result<common::Bytes>(common::fail(archive.error()));
    if (!bytes) return backupLog().error("cannot archive the face list: %@", bytes.error());
    write("faceList", *bytes);
}

void YTKDBackupFileManager::setSelectedFaceUUID(const std::optional<common::Uuid>& uuid) {
    if (uuid == storedSelectedFaceUUID()) {
        backupLog().log("Selected face UUID in backup already set to %{public}@", uuid);
        return;
    }
    backupLog().log("Setting backup selected face UUID to %{public}@", uuid);
    // Having no selection is stored as an empty file; the file isn't deleted.
    write("selectedFace", bytesOf(uuid ? uuid->string() : std::string()));
}

void YTKDBackupFileManager::setVersion(float version) {
    // Exact comparison works for values that survive six decimals: 1.5 is stored as "1.500000" and
    // reads back as 1.5. storedVersion gives 0 when there is no file, so setting 0 at that point
    // writes nothing.
    if (version == storedVersion()) {
        backupLog().log("Version in backup already set to %f", static_cast<double>(version));
        return;
    }
    backupLog().log("Setting backup version to %f", static_cast<double>(version));
    write("version", bytesOf(versionText(version)));
}

// Each failure, from a missing file to a broken archive, is logged and gives an empty list.
// Callers can't tell that apart from a list stored empty.
std::vector<common::Uuid> YTKDBackupFileManager::storedFaceUUIDs() const {
    std::string path = backupDirectory() + "/faceList";
    auto host = common::fs::hostPath(path);
    std::error_code ec;
    if (!stdfs::exists(host, ec)) {
        backupLog().error("Face UUIDs do not exist at path %{public}s", path);
        return {};
    }
    auto bytes = common::fs::readFile(host);
    if (!bytes) {
        backupLog().error("Failed to load face UUIDs (%{public}s) with error: %@", path, bytes.error());
        return {};
    }
    auto archive = common::plist::read(*bytes);
    auto decoder = archive ? common::archive::Decoder::open(*archive) : common::Result<common::archive::Decoder>(common::fail(archive.error()));
    if (!decoder) {
        backupLog().error("Failed to unarchive face UUIDs with error: %@", decoder.error());
        return {};
    }
    // Decoding is limited to arrays and UUIDs, the two classes setFaceUUIDs puts in the archive.
    const common::archive::ClassSet allowed{std::string(common::archive::kArrayClassName), std::string(common::archive::kUuidClassName)};
    auto object = decoder->decodeObject("UUIDs", allowed);
    auto value = object ? common::archive::valueFromObject(object->get()) : common::Result<common::Value>(common::fail(object.error()));
    std::vector<common::Uuid> uuids;
    if (!value || !value->array()) return uuids;
    // An element that isn't a UUID is skipped and the rest of the list is kept.
    for (const common::Value& v : *value->array())
        if (auto u = v.asUuid()) uuids.push_back(*u);
    return uuids;
}

// A missing or unreadable file gives no selection, which settle then replaces with the first
// loaded face.
std::optional<common::Uuid> YTKDBackupFileManager::storedSelectedFaceUUID() const {
    std::string path = backupDirectory() + "/selectedFace";
    auto host = common::fs::hostPath(path);
    std::error_code ec;
    if (!stdfs::exists(host, ec)) {
        backupLog().error("Selected face UUID does not exist at path %{public}s", path);
        return std::nullopt;
    }
    auto bytes = common::fs::readFile(host);
    if (!bytes) {
        backupLog().log("Failed to load string (%{public}s) with error: %@", path, bytes.error());
        return std::nullopt;
    }
    return common::Uuid::parse(text(*bytes));
}

// A missing file gives 0, as does text that doesn't start with a number, because strtof returns 0
// when it can't convert.
float YTKDBackupFileManager::storedVersion() const {
    auto bytes = common::fs::readFile(common::fs::hostPath(backupDirectory() + "/version"));
    return bytes ? std::strtof(text(*bytes).c_str(), nullptr) : 0.0f;
}

namespace {

// One backup load: the faces found, filled as each one finishes. Faces finish on the archivist's
// queue or the caller's thread; each then hops to the load's own serial queue, so the fields
// below are touched there only and the completion runs once.
struct BackupLoad {
    platform::Queue queue = platform::Queue::serial("com.tamsor.ytkd.backupload");
    // Faces that haven't reported yet, whether they end in success or failure.
    std::size_t remaining = 0;
    // UUIDs taken from file names, in directory order, which the standard leaves unspecified.
    // ordered, below, is the saved list and may name faces without a file or miss some that have
    // one.
    std::vector<common::Uuid> found;
    std::map<common::Uuid, Face> faces;
    std::vector<common::Uuid> ordered;
    std::optional<common::Uuid> selected;
    float version = 0;
    YTKDBackupFileManager::LoadCompletion completion;
};

// Records one result and, on the last, completes the load. Must run on the load's queue, as
// neither the countdown nor the map is locked.
void settle(BackupLoad& load, const common::Uuid& uuid, std::optional<Face> face) {
    if (face) {
        backupLog().log("Successfully loaded face %{public}@", uuid);
        load.faces.emplace(uuid, std::move(*face));
    } else {
        backupLog().error("Failed to load face %{public}@", uuid);
    }
    // Failures count down too; otherwise one bad file would keep the completion from ever running.
    if (--load.remaining != 0) return;
    backupLog().log("Finished loading faces");
    // The saved order comes first, limited to faces that loaded, then loaded faces the list
    // doesn't mention. With a saved list A, B, C and loaded files C, A, D, the result is A, C, D.
    std::vector<common::Uuid> order;
    for (const common::Uuid& u : load.ordered)
        if (load.faces.count(u)) order.push_back(u);
    for (const common::Uuid& u : load.found)
        if (load.faces.count(u) && std::find(order.begin(), order.end(), u) == order.end()) order.push_back(u);
    std::optional<common::Uuid> selected = load.selected;
    // The selection must be one of the faces being returned. If B was selected but didn't load, A,
    // the first in the order, is chosen; if nothing loaded, there is no selection.
    if (!selected || std::find(order.begin(), order.end(), *selected) == order.end()) {
        backupLog().error("Selected face UUID in the backup wasn't available; selecting the first one instead");
        selected = order.empty() ? std::nullopt : std::optional<common::Uuid>(order.front());
    }
    std::move(load.completion)(std::move(order), selected, std::move(load.faces), load.version);
}

}  // namespace

// File reading happens on the caller's thread. With no face files the completion runs there too,
// before this method returns; otherwise it runs later on the load's queue, so callers must cope
// with both.
void YTKDBackupFileManager::loadBackupWithCompletion(LoadCompletion completion) {
    backupLog().log("Starting backup load");
    auto load = std::make_shared<BackupLoad>();
    load->ordered = storedFaceUUIDs();
    load->selected = storedSelectedFaceUUID();
    load->version = storedVersion();
    load->completion = std::move(completion);

    std::error_code ec;
    // With the error code overload, a directory that can't be opened gives an empty range instead
    // of an exception, and the load ends as one with no faces.
    for (const auto& entry : stdfs::directory_iterator(common::fs::hostPath(backupDirectory()), ec)) {
        if (entry.path().extension() != kExtension) continue;
        std::string stem = entry.path().stem().string();
        auto uuid = common::Uuid::parse(stem);
        // The name must be exactly what string() would print, because the path is rebuilt from the
        // UUID further down. A spelling that parses but prints differently, say in another letter
        // case, would lead to a different file name.
        if (!uuid || uuid->string() != stem) {
            backupLog().error("Found a facebackup file that's not a UUID: %{public}s", entry.path().filename().string());
            continue;
        }
        backupLog().log("Found a face with UUID %{public}@", *uuid);
        load->found.push_back(*uuid);
    }
    // Has to be handled here: with no faces, settle would never be called and the completion never
    // run. The stored order, selection and version are dropped, and the version is reported as 0.
    if (load->found.empty()) {
        backupLog().log("No faces found in backup");
        return std::move(load->completion)({}, std::nullopt, {}, 0);
    }

    // Every face completes here, exactly once; the last one reconciles and completes the load.
    auto finished = [load](const common::Uuid& uuid, std::optional<Face> face) {
        // The captured shared_ptr keeps the load alive until its last face has settled. The lambda
        // is mutable so that the face can be moved on instead of copied.
        load->queue.async([load, uuid, face = std::move(face)]() mutable { settle(*load, uuid, std::move(face)); });
    };


    // The full count is set before any face starts, because results can settle while this loop is
    // still running. With three faces counted one by one as they start, the first to finish could
    // bring the count to 0 and complete the load with a single face.
    load->remaining = load->found.size();
    for (const common::Uuid& uuid : load->found) {
        backupLog().log("Attempting to load face %{public}@ from backup", uuid);
        std::string path = backupDirectory() + "/" + uuid.string() + std::string(kExtension);
        auto host = common::fs::hostPath(path);
        // Looked for again because the file may have gone since the directory was listed. This and
        // a failed read still report through finished, so the count comes out right.
        if (!stdfs::exists(host, ec)) {
            backupLog().error("Failed to load face backup with UUID %{public}@: couldn\u2019t find backup file", uuid);
            finished(uuid, std::nullopt);
            continue;
        }
        auto bytes = common::fs::readFile(host);
        if (!bytes) {
            backupLog().error("Failed to load face (%{public}@) backup (%{public}s) with error: %@", uuid, path, bytes.error());
            finished(uuid, std::nullopt);
            continue;
        }
        // The bytes are moved in, as nothing here needs them afterwards. The callback holds
        // finished, and through it the load, until the face is done.
        YTKDUnarchiveFace(std::move(*bytes), platform::clockface::currentDevice(), platform::clockface::Migration::Yes,
                          [uuid, finished](std::optional<Face> face, std::optional<std::string> folder) {
                              // The unpacked folder stays only while its resources wait to be copied into the library.
                              if (folder && !(face && face->resourceDirectory())) removeTemporaryPaths({*folder});
                              finished(uuid, std::move(face));
                          },
                          &archivist_);
    }
}

}  // namespace tiklotimekitd
