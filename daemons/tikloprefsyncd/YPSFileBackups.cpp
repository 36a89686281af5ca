// Whole-file backups to the phone, as resources of the link, and their restore. Files are read
// and written only through paths without a symbolic link, beneath the allowed folders.

#include <fcntl.h>

#include <filesystem>

#include "common/archive/ArchivedURL.h"
#include "common/archive/ClassNames.h"
#include "common/fs/Directory.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/Protection.h"
#include "daemons/tikloprefsyncd/YPSLog.h"
#include "daemons/tikloprefsyncd/YPSServer.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/pb/DataReader.h"

namespace tikloprefsyncd {

namespace companion = platform::companion;

namespace {

// "/a/b" gives "/a"; "/b" and a name without a slash both give "/".
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Supplies the name for the log; an absent class reads as None.
const char* protectionName(std::optional<common::fs::ProtectionClass> protection) {
    switch (protection.value_or(common::fs::ProtectionClass::None)) {
    case common::fs::ProtectionClass::Complete: return "NSFileProtectionComplete";
    case common::fs::ProtectionClass::CompleteUnlessOpen: return "NSFileProtectionCompleteUnlessOpen";
    case common::fs::ProtectionClass::UntilFirstUnlock: return "NSFileProtectionCompleteUntilFirstUserAuthentication";
    case common::fs::ProtectionClass::None: break;
    }
    return "NSFileProtectionNone";
}

}  // namespace

// The same path yields the same identifier on every send, and both the resource and the plain
// message for a missing file use it, so they share one place in the queue.
std::string YPSServer::queueOneIdentifierForFileBackupMsg(const std::string& standardizedPath) { return "FileBackup/" + standardizedPath; }

bool YPSServer::checkIfFileIsWhitelistedAsBackupable(const std::string& path) const {
    // Both tests use the standardized form, which is also the form the callers go on to open or
    // restore.
    const std::string standardized = standardizedPath(path);
    if (settings_.backupableFiles().contains(standardized)) return true;
    // A prefix match, so entries have to end in a slash: "/a/b/" covers "/a/b/c" but not "/a/bc".
    // The restore code also depends on that slash when it cuts the last character off.
    for (const std::string& directory : settings_.backupableDirectories())
        if (standardized.starts_with(directory)) return true;
    kYPSLog.log("File path (%{public}s) is not backup-able", path);
    return false;
}

// Refused means nothing was sent or recorded. Pending means the send failed and the path is
// recorded without an identifier; Sent records it under the identifier of the send. A missing file
// is not refused: its URL travels alone, without a resource.
YPSServer::FileBackupOutcome YPSServer::backupFileAtPath(const std::optional<std::string>& path) {
    checker_.assertCurrent();
    if (!path || path->empty()) {
        kYPSLog.log("File path should not be nil");
        return FileBackupOutcome::Refused;
    }
    if (!checkIfFileIsWhitelistedAsBackupable(*path)) return FileBackupOutcome::Refused;
    if (!path->starts_with('/')) {
        kYPSLog.log("File URL (%{public}s) should not be nil", *path);
        return FileBackupOutcome::Refused;
    }
    const std::string standardized = standardizedPath(*path);
    std::error_code ec;
    // Does not follow a final link, so even a dangling one counts as existing and reaches the open
    // below, which accepts no links.
    const auto status = std::filesystem::symlink_status(common::fs::hostPath(standardized), ec);
    const bool exists = std::filesystem::exists(status);
    if (exists && std::filesystem::is_directory(status)) {
        kYPSLog.log("File (%{public}s) is a directory", standardized);
        return FileBackupOutcome::Refused;
    }
    common::UniqueFd file;
    if (exists) {
        auto opened = common::fs::openBeneath(standardized, O_RDONLY | O_CLOEXEC, 0, common::fs::Confinement::InRootNoLinks);
        // The class is read from the descriptor, not the path, so the file that was checked is the
        // one sent even if the path is replaced in the meantime.
        auto protection = opened ? common::fs::protectionClass(opened->borrow())
                                 : common::Result<std::optional<common::fs::ProtectionClass>>(common::Unexpected(opened.error()));
        if (!protection) {
            kYPSLog.log("Failed to retrieve file protection for file URL: (%{public}s) with error: (%@); result: (%d)", standardized,
                        protection.error(), 0);
            return FileBackupOutcome::Refused;
        }
        // The restoring side writes with class None, so a file with a stricter class would come
        // back with weaker protection. An absent class counts as None.
        if (protection->value_or(common::fs::ProtectionClass::None) != common::fs::ProtectionClass::None) {
            kYPSLog.log("File at URL (%{public}s) has unsupported protection (%{public}s) for file backup purposes", standardized,
                        protectionName(*protection));
            return FileBackupOutcome::Refused;
        }
        // Moved to the outer scope because the send below names the file by descriptor number;
        // closing it earlier would leave that path pointing at nothing.
        file = std::move(*opened);
    }
    prefsync::YPSFileBackupMsg message;
    const auto url = common::archive::ArchivedURL::fileURL(standardized);
    if (auto archived = archiver_.archiveObject(&url)) message.setFileURL(std::move(*archived));
    const std::string queueOne = queueOneIdentifierForFileBackupMsg(standardized);
    std::string identifier;
    std::optional<common::Error> error;
    if (exists) {
        // The resource itself carries only bytes, so the message with the destination URL goes
        // along as metadata, next to the type.
        const common::Value metadata(common::Dictionary{{"type", common::Value::int64(kFileBackupMsg)}, {"content", message.data()}});
        const common::Dictionary options{{std::string(companion::kSendMessageOptionTimeoutKey), maxSendTimeout()},
                                         {std::string(companion::kSendMessageOptionQueueOneIdentifierKey), queueOne}};
        // The descriptor opened without links is what travels.
        auto sent = wynService_->sendResource("/proc/self/fd/" + std::to_string(file.get()), metadata,
                                              {std::string(companion::kDefaultPairedDevice)}, companion::kPrioritySync, options,
                                              std::filesystem::path(standardized).filename().string());
        if (sent) identifier = *sent;
        else error = sent.error();
    } else {
        // There are no bytes to attach, so the message goes out by itself and the identifier comes
        // back through the pointer.
        error = sendMessageData(message.data(), kFileBackupMsg, queueOne, &identifier, false, false);
    }
    if (error) {
        kYPSLog.log("Failed sending resource with error: (%@)", *error);
        // Recording the path without an identifier keeps it among the rows waiting for another
        // send.
        if (database_) database_->sentFileBackupMessage(std::nullopt, *path);
        armPurgeTimer();
        return FileBackupOutcome::Pending;
    }
    kYPSLog.log("Successfully sent resource; identifier: (%{public}s)", identifier);
    if (database_) database_->sentFileBackupMessage(identifier, *path);
    return FileBackupOutcome::Sent;
}

void YPSServer::handleFileBackupMessage(const std::optional<common::Bytes>& content, const std::string& resourcePath) {
    checker_.assertCurrent();
    prefsync::YPSFileBackupMsg message;
    const common::Bytes bytes = content.value_or(common::Bytes{});
    platform::pb::DataReader reader(bytes);
    if (!content || !message.readFrom(reader)) {
        kYPSLog.log("Could not parse incoming data");
        return;
    }
    // Only the URL class may be decoded. A failed decode or another type leaves url null, and the
    // missing target ends the method at the list check below.
    auto object = archiver_.unarchiveObjectOfClasses({std::string(common::archive::kURLClassName)}, message.fileURL());
    auto* url = dynamic_cast<const common::archive::ArchivedURL*>(object.get());
    auto target = url ? url->filePath() : std::nullopt;
    kYPSLog.log("Handling file backup message for path: (%{public}s); Temporary URL: (%{public}s)", target.value_or("(null)"),
                resourcePath);
    // The destination was chosen by the other side, so it has to pass this side's own list before
    // any folder or file is touched.
    if (!target || !checkIfFileIsWhitelistedAsBackupable(*target)) return;
    const std::string restore = standardizedPath(*target);
    kYPSLog.log("Restoring file at (%{public}s) with file at temporary location (%{public}s)", restore, resourcePath);
    // Read completely before any folder is made, so a missing resource leaves no empty folders
    // behind.
    auto received = common::fs::readFile(common::fs::hostPath(resourcePath));
    if (!received) {
        kYPSLog.log("File does not exist at temporary location (%{public}s)!!!!!!", resourcePath);
        return;
    }
    // The folder the list allows (a listed directory, or a listed file's own), then the rest
    // of the way made beneath it.
    std::string base = parentOf(restore);
    // With "/a/b/" listed and "/a/b/c/d/f" to restore, base is "/a/b" and parent is "/a/b/c/d".
    // For a file listed by itself base stays equal to parent, and the loop below has nothing to
    // make.
    for (const std::string& directory : settings_.backupableDirectories())
        if (restore.starts_with(directory)) base = directory.substr(0, directory.size() - 1);
    const std::string parent = parentOf(restore);
    if (auto failed = YPSDeviceRegistry::createDirectoryIfNeeded(base)) {
        kYPSLog.log("Failed to create parent directory (%{public}s) with error: (%@)", base, *failed);
        return;
    }
    // Opens a folder from the root without passing through a link; a failed open and a failed
    // adoption come back as the same kind of error.
    auto openFolder = [](const std::string& path) {
        return common::fs::openBeneath(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, common::fs::Confinement::InRootNoLinks)
            .and_then([](common::UniqueFd fd) { return common::fs::Directory::adopt(std::move(fd)); });
    };
    auto allowed = openFolder(base);
    if (allowed && parent.size() > base.size()) {
        // Skips base and the slash after it: "/a/b/c/d" with base "/a/b" leaves "c/d", and the
        // loop then visits "c" and "c/d".
        const std::string relative = parent.substr(base.size() + 1);
        std::string made;
        for (const auto& part : std::filesystem::path(relative)) {
            made += (made.empty() ? "" : "/") + part.string();
            // Folders already present keep their protection class; only those made here are set to
            // None.
            if (allowed->exists(made)) continue;
            auto created = allowed->makeDirectories(made, 0755).and_then([&] {
                return allowed->subdirectory(made).and_then([](common::fs::Directory folder) {
                    return common::fs::setProtectionClass(folder.fd(), common::fs::ProtectionClass::None);
                });
            });
            if (!created) {
                kYPSLog.log("Failed to create parent directory (%{public}s) with error: (%@)", parent, created.error());
                return;
            }
        }
    }
    // Opened afresh from the root, so a link standing in for one of the folders skipped above
    // makes this fail. If base itself could not be opened, its error is carried over and reported
    // here.
    auto folder = allowed ? openFolder(parent) : std::move(allowed);
    if (!folder) {
        kYPSLog.log("Failed to create parent directory (%{public}s) with error: (%@)", parent, folder.error());
        return;
    }
    const std::string name = std::filesystem::path(restore).filename().string();
    // A rename cannot put a file in place of a directory, so this case is turned away before
    // anything is written.
    if (folder->isDirectory(name)) {
        kYPSLog.log("Failed to remove existing file at restore path (%{public}s) with error: (%{public}s)", restore, "a directory");
        return;
    }
    // Written beside the target and renamed over it: an existing file (or link) is replaced,
    // never followed.
    if (auto written = folder->writeFileAtomically(name, *received, 0644, common::fs::ProtectionClass::None); !written) {
        kYPSLog.log("Failed to restore file from temporary location (%{public}s) to (%{public}s) with error: (%@)", resourcePath, restore,
                    written.error());
    }
}

}  // namespace tikloprefsyncd
