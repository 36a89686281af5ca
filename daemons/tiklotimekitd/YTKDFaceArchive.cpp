/*
 * Packs a clock face into a zipped folder and builds a face back from such data. Both directions
 * work through a fresh folder of their own: packing writes the JSON form and a link to the
 * resources there, zips the folder and deletes it, while unpacking unzips into it, reads the JSON
 * and hands the folder to the completion along with the face. When unpacking fails, the folder is
 * deleted before the completion hears of it. Folders are named by device paths, which become host
 * paths where this code touches the file system.
 */
#include "daemons/tiklotimekitd/YTKDFaceArchive.h"

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/fs/Users.h"
#include "common/plist/PropertyList.h"
#include "daemons/tiklotimekitd/YTKDZIPArchivist.h"
#include "platform/alerts/AlertRequest.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/DeviceFacts.h"
#include "platform/clockface/Logging.h"

namespace tiklotimekitd {

namespace {

namespace stdfs = std::filesystem;
using platform::clockface::Face;
using platform::clockface::logFor;
using platform::clockface::LogDomain;

const common::Log& archiveLog() { return logFor(LogDomain::Daemon); }

// Counts the folder about to be written too, so pruning leaves at most two older ones.
constexpr std::size_t kKeptForAnalysis = 3;

// Makes room for one more folder of kept data under `parent` (a device path), keeping the
// newest of the others.
void pruneKeptData(const std::string& parent) {
    std::vector<std::pair<stdfs::file_time_type, stdfs::path>> kept;
    std::error_code ec;
    // An absent parent gives an empty loop, since the error goes to `ec` instead of being thrown.
    // Links are passed over and so are neither counted nor removed.
    for (const auto& entry : stdfs::directory_iterator(common::fs::hostPath(parent), ec))
        if (entry.is_directory(ec) && !entry.is_symlink(ec)) kept.emplace_back(entry.last_write_time(ec), entry.path());
    if (kept.size() < kKeptForAnalysis) return;
    // Newest first, so the tail holds the oldest. With five folders, indices 2, 3 and 4 go and two
    // stay, which makes three with the new one.
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = kKeptForAnalysis - 1; i < kept.size(); ++i) stdfs::remove_all(kept[i].second, ec);
}

// Internal builds keep what would not unzip (only the newest few, readable by the daemon
// alone), and tell the wearer the first time.
void keepForAnalysis(const common::Bytes& data) {
    const std::string parent = std::string(platform::clockface::kHomeDirectory) + "/tmp";
    std::string folder = parent + "/" + common::Uuid::random().string();
    // Runs before the new folder exists, so that one is neither counted nor removed.
    pruneKeptData(parent);
    if (!common::fs::makeDirectories(common::fs::hostPath(folder), 0700) ||
        !common::fs::writeFileAtomically(common::fs::hostPath(folder + "/data"), data, 0600))
        return;
    archiveLog().log("unzip failed, data written to disk for analysis: %{public}s", folder + "/data");
    // The exchange lets one caller through even when failures arrive on several threads; later
    // failures still keep their data but show no alert.
    static std::atomic<bool> shown{false};
    if (shown.exchange(true)) return;
    archiveLog().log("prompting for a problem report about the unzip failure");
    platform::alerts::Alert notice;
    notice.header = "Clock Face Sync Error";
    notice.message =
        "A rare error has occurred. Please trigger a paired diagnostic capture (hold both the crown and the side button for 1 "
        "second) and file a problem report against the clock-face component. This alert is shown on internal builds only.";
    (void)platform::alerts::show(notice, platform::Queue::global(), [](common::Result<platform::alerts::AlertResponse>) {});
}

}  // namespace

// A link is deleted itself and not followed. YTKDArchiveFace relies on this: removing its folder
// takes the link to the resources and leaves the face's own resources in place.
void removeTemporaryPaths(const std::vector<std::string>& devicePaths) {
    for (const std::string& path : devicePaths) {
        std::error_code ec;
        stdfs::remove_all(common::fs::hostPath(path), ec);
    }
}

const YTKDZIPArchivist& sharedArchivist() {
    // Allocated once and not destroyed, so work still running while the process exits keeps its
    // archivist.
    static const YTKDZIPArchivist* const archivist = new YTKDZIPArchivist();
    return *archivist;
}

std::optional<std::string> freshTemporaryDirectory() {
    auto user = common::fs::currentUser();
    if (!user) return std::nullopt;
    std::string folder = common::fs::temporaryDirectoryOf(*user) + "/" + common::Uuid::random().string();
    removeTemporaryPaths({folder});
    if (!common::fs::makeDirectories(common::fs::hostPath(folder), 0700)) return std::nullopt;
    return folder;
}

std::optional<common::Bytes> YTKDArchiveFace(const std::optional<Face>& face, const YTKDZIPArchivist* archivist) {
    if (!face) return std::nullopt;
    auto folder = freshTemporaryDirectory();
    if (!folder) return std::nullopt;
    auto json = common::plist::writeJson(face->jsonObjectRepresentation());
    if (!json || !common::fs::writeFileAtomically(common::fs::hostPath(*folder + "/face.json"), *json, 0644)) {
        removeTemporaryPaths({*folder});
        return std::nullopt;
    }
    if (face->resourceDirectory()) {
        std::error_code ec;
        // A device path: the packer resolves it in the root.
        stdfs::create_directory_symlink(*face->resourceDirectory(), common::fs::hostPath(*folder + "/Resources"), ec);
    }
    auto zipped = (archivist ? *archivist : sharedArchivist()).zippedDataForPath(*folder);
    removeTemporaryPaths({*folder});
    return zipped;
}

void YTKDUnarchiveFace(common::Bytes data, const platform::clockface::FaceDevice& device, platform::clockface::Migration migration,
                       UnarchiveCompletion completion, const YTKDZIPArchivist* archivist) {
    auto folder = freshTemporaryDirectory();
    if (!folder) {
        archiveLog().error("Failed to create face from data: %{public}s", "no temporary folder");
        return std::move(completion)(std::nullopt, std::nullopt);
    }
    // The data itself moves into the archivist below, so a copy stays behind for keepForAnalysis;
    // the shared pointer carries it into the callback.
    auto kept = std::make_shared<common::Bytes>(data);
    (archivist ? *archivist : sharedArchivist())
        .unzipStream(std::move(data), *folder, [folder = *folder, device, migration, kept, completion = std::move(completion)](bool unzipped) mutable {
            // Uses up the completion, so each failing branch returns right after calling it.
            auto fail = [&](const std::string& why) {
                archiveLog().error("Failed to create face from data: %{public}s", why);
                removeTemporaryPaths({folder});
                std::move(completion)(std::nullopt, std::nullopt);
            };
            if (!unzipped) {
                if (platform::clockface::isInternalBuild()) keepForAnalysis(*kept);
                return fail("couldn’t unzip");
            }
            std::error_code ec;
            const auto jsonPath = common::fs::hostPath(folder + "/face.json");
            if (!stdfs::exists(stdfs::symlink_status(jsonPath, ec))) return fail("couldn’t find face JSON");
            auto bytes = common::fs::readFile(jsonPath);
            if (!bytes) return fail("couldn’t load face data");
            auto json = common::plist::readJson(std::string(bytes->begin(), bytes->end()));
            if (!json) return fail("couldn’t load face JSON");
            auto face = Face::fromJSONObject(*json, device, migration);
            if (!face) return fail("couldn’t create face");
            // The status is taken without following links, so a link named "Resources" does not
            // become the resource directory.
            if (stdfs::is_directory(stdfs::symlink_status(common::fs::hostPath(folder + "/Resources"), ec)))
                face->setResourceDirectory(folder + "/Resources");
            // The folder is not removed here, because the face's resource directory may lie inside
            // it; from now on it belongs to the completion.
            std::move(completion)(std::move(*face), folder);
        });
}

}  // namespace tiklotimekitd
