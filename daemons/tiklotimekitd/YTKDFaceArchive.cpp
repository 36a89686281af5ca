#include "daemons/tiklotimekitd/YTKDFaceArchive.h"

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

// Internal builds keep what would not unzip, and tell the wearer the first time.
void keepForAnalysis(const common::Bytes& data) {
    std::string folder = std::string(platform::clockface::kHomeDirectory) + "/tmp/" + common::Uuid::random().string();
    if (!common::fs::makeDirectories(common::fs::hostPath(folder)) ||
        !common::fs::writeFileAtomically(common::fs::hostPath(folder + "/data"), data, 0644))
        return;
    archiveLog().log("unzip failed, data written to disk for analysis: %{public}s", folder + "/data");
    static std::atomic<bool> shown{false};
    if (shown.exchange(true)) return;
    platform::alerts::Alert notice;
    notice.header = "Clock Face Sync Error";
    notice.message =
        "A rare error has occurred. Please trigger a diagnostic capture on both devices (hold the crown and the side button for "
        "one second) and file a problem report. This is an internal alert only.";
    (void)platform::alerts::show(notice, platform::Queue::global(), [](common::Result<platform::alerts::AlertResponse>) {});
}

}  // namespace

void removeTemporaryPaths(const std::vector<std::string>& devicePaths) {
    for (const std::string& path : devicePaths) {
        std::error_code ec;
        stdfs::remove_all(common::fs::hostPath(path), ec);
    }
}

const YTKDZIPArchivist& sharedArchivist() {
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
        archiveLog().log("Failed to create face from data: %{public}s", "no temporary folder");
        return std::move(completion)(std::nullopt, std::nullopt);
    }
    auto kept = std::make_shared<common::Bytes>(data);
    (archivist ? *archivist : sharedArchivist())
        .unzipStream(std::move(data), *folder, [folder = *folder, device, migration, kept, completion = std::move(completion)](bool unzipped) mutable {
            auto fail = [&](const std::string& why) {
                archiveLog().log("Failed to create face from data: %{public}s", why);
                removeTemporaryPaths({folder});
                std::move(completion)(std::nullopt, std::nullopt);
            };
            if (!unzipped) {
                if (platform::clockface::isInternalBuild()) keepForAnalysis(*kept);
                return fail("the data does not unzip");
            }
            auto bytes = common::fs::readFile(common::fs::hostPath(folder + "/face.json"));
            if (!bytes) return fail("no face.json");
            auto json = common::plist::readJson(std::string(bytes->begin(), bytes->end()));
            if (!json) return fail("face.json does not parse");
            auto face = Face::fromJSONObject(*json, device, migration);
            if (!face) return fail(face.error().localizedDescription());
            std::error_code ec;
            if (stdfs::is_directory(stdfs::symlink_status(common::fs::hostPath(folder + "/Resources"), ec)))
                face->setResourceDirectory(folder + "/Resources");
            std::move(completion)(std::move(*face), folder);
        });
}

}  // namespace tiklotimekitd
