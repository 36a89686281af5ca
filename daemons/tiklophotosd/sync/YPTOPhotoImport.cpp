#include "daemons/tiklophotosd/sync/YPTOPhotoImport.h"

#include "common/archive/ArchivedData.h"
#include "common/archive/ArchivedDictionary.h"
#include "common/archive/ArchivedNumber.h"
#include "common/archive/KeyedArchive.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/tiklophotosd/YPTOLog.h"
#include "daemons/tiklophotosd/messagecenter/YMSMessages.h"
#include "platform/photos/PhotoLibrary.h"

namespace tiklophotosd {

namespace photos = platform::photos;
namespace fs = std::filesystem;

namespace {

struct ImportMetadata {
    std::string uuid;
    std::int32_t mediaType = 0;
    std::uint32_t mediaSubtypes = 0;
    std::optional<common::Date> creationDate, modificationDate;
    bool videoPlayable = false;
};

ImportMetadata readMetadata(const common::Dictionary& dictionary) {
    const common::Value metadata(dictionary);
    ImportMetadata read;
    if (const std::string* uuid = metadata.stringAt("uuid")) read.uuid = *uuid;
    read.mediaType = static_cast<std::int32_t>(metadata.int64At("mt").value_or(0));
    read.mediaSubtypes = static_cast<std::uint32_t>(metadata.int64At("ms").value_or(0));
    if (const common::Value* date = metadata.find("cd")) read.creationDate = date->asDate();
    if (const common::Value* date = metadata.find("md")) read.modificationDate = date->asDate();
    read.videoPlayable = metadata.flagAt("ivp").value_or(false);  // the phone sends a number
    return read;
}

std::string dateText(const std::optional<common::Date>& date) { return date ? std::to_string(date->seconds) : std::string("(null)"); }

void removeTemporary(const std::optional<fs::path>& file, const char* what) {
    if (!file) return;
    std::error_code ec;
    if (!fs::remove(*file, ec) && ec) kSyncLog.error("Failed to remove temporary flickra %{public}s at URL %{public}s: %{public}s", what, file->string(), ec.message());
}

common::Result<void> writeTemporary(const fs::path& file, const std::optional<common::Bytes>& entry, const char* what) {
    if (!entry) return common::fail(common::PlatformError::Malformed, std::string("The live-photo archive holds no ") + what);
    return common::fs::writeFileAtomically(file, *entry, 0600);
}

bool isOrientationFailure(const common::Error& error) {
    return error.is(photos::kPhotosErrorDomain, static_cast<std::int64_t>(photos::PhotosError::InvalidImageOrientation)) &&
           error.localizedDescription() == "Invalid image orientation";
}

}  // namespace

std::optional<common::Uuid> yptoUUID(const photos::Asset& asset) {
    return common::Uuid::parse(photos::uuidFromLocalIdentifier(asset.localIdentifier));
}

std::optional<LivePhotoArchive> yptoUnarchiveLivePhotoAtURL(const fs::path& url) {
    auto bytes = common::fs::readFile(url);
    if (!bytes || bytes->empty()) {
        kSyncLog.error("dataWithContentsOfURL failed for URL %{public}s:", url.string());
        return std::nullopt;
    }
    auto decoded = [&]() -> common::Result<LivePhotoArchive> {
        TRY_ASSIGN(common::Value archive, common::plist::read(*bytes));
        TRY_ASSIGN(auto root, common::archive::unarchive<common::archive::ArchivedDictionary>(
                                  archive, {"NSDictionary", "NSMutableDictionary", "NSNumber", "NSData", "NSMutableData"}));
        LivePhotoArchive live;
        for (const auto& entry : root->entries()) {
            auto key = std::dynamic_pointer_cast<common::archive::ArchivedNumber>(entry.key);
            auto data = std::dynamic_pointer_cast<common::archive::ArchivedData>(entry.object);
            if (!key || !data) return common::fail(common::PlatformError::Malformed, "a live-photo archive holds numbers to data only");
            const auto type = key->value().asInt64();
            if (type == static_cast<std::int64_t>(photos::ResourceType::Photo)) live.photo = data->bytes();
            if (type == static_cast<std::int64_t>(photos::ResourceType::PairedVideo)) live.video = data->bytes();
        }
        return live;
    }();
    if (!decoded) {
        kSyncLog.error("Failed to unarchive live photo at URL %{public}s: %@", url.string(), decoded.error());
        return std::nullopt;
    }
    return *decoded;
}

void yptoImportWithURL(const fs::path& url, const common::Dictionary& metadataDictionary, std::shared_ptr<const photos::Asset> existingAsset,
                       ImportCompletion completion) {
    const ImportMetadata metadata = readMetadata(metadataDictionary);
    kSyncLog.log("Importing asset %{public}s mediaType: %ld mediaSubtypes: %lu creationDate: %{public}s modificationDate: %{public}s "
                 "flickraVideoPlayable: %d",
                 metadata.uuid, static_cast<long>(metadata.mediaType), static_cast<unsigned long>(metadata.mediaSubtypes),
                 dateText(metadata.creationDate), dateText(metadata.modificationDate), metadata.videoPlayable ? 1 : 0);
    std::optional<fs::path> photoFile, videoFile;
    if (metadata.mediaSubtypes & photos::kSubtypeFlickra) {
        auto live = yptoUnarchiveLivePhotoAtURL(url);
        if (!live) {
            common::Error error(std::string(kTikloPhotosErrorDomain), 2,
                                "Failed to unarchive live photo at URL " + url.string() + ". metadata: " + common::Value(metadataDictionary).description());
            completion(error);
            return;
        }
        const std::string stem = url.stem().string();
        photoFile = temporaryDirectory() / (stem + "-photo.jpg");
        videoFile = temporaryDirectory() / (stem + "-pairedvideo.mov");
        // An archive without one of its two entries gives nothing to write: that import fails
        // as a failed write does, rather than making a live photo of an empty resource.
        if (auto written = writeTemporary(*photoFile, live->photo, "still photo"); !written) {
            kSyncLog.error("Failed to write temporary flickra photo to URL %{public}s: %@", photoFile->string(), written.error());
            completion(written.error());
            return;
        }
        if (auto written = writeTemporary(*videoFile, live->video, "paired video"); !written) {
            kSyncLog.error("Failed to write temporary flickra paired video to URL %{public}s: %@", videoFile->string(), written.error());
            removeTemporary(photoFile, "photo");
            completion(written.error());
            return;
        }
    }
    const fs::path content = photoFile.value_or(url);
    const auto uuid = common::Uuid::parse(metadata.uuid);
    const std::optional<common::Date> modification = metadata.modificationDate ? metadata.modificationDate : metadata.creationDate;
    auto change = [=](photos::ChangeRequests& changes) {
        if (existingAsset) {
            auto& request = changes.changeAsset(*existingAsset);
            if (metadata.mediaType == static_cast<std::int32_t>(photos::MediaType::Image)) {
                request.setAdjustmentData({std::string(kAdjustmentFormatIdentifier), std::string(kAdjustmentFormatVersion), common::Bytes{'-'}},
                                          content, videoFile);
                if (existingAsset->isFlickra()) {
                    const bool playable = photos::flickraVideoIsPlayable(existingAsset->flickraVisibilityState, existingAsset->hasAdjustments());
                    if (playable != metadata.videoPlayable)
                        request.setFlickraVisibilityState(metadata.videoPlayable ? photos::kFlickraVisibilityPlayable : photos::kFlickraVisibilityNotPlayable);
                }
            }
            request.setCreationDate(metadata.creationDate);
            request.setModificationDate(modification);
            return;
        }
        auto& request = changes.createAsset(uuid);
        if (metadata.mediaType == static_cast<std::int32_t>(photos::MediaType::Image)) {
            request.addResource(photos::ResourceType::Photo, content);
            if (videoFile) request.addResource(photos::ResourceType::PairedVideo, *videoFile);
        }
        request.setCreationDate(metadata.creationDate);
        request.setModificationDate(modification);
    };
    photos::PhotoLibrary::shared().performChanges(
        change, [=](bool success, std::optional<common::Error> error) {
            if (error || !success) kSyncLog.error("Failed to import asset %{public}s: %@", metadata.uuid, error);
            if (existingAsset && error && isOrientationFailure(*error)) {
                kSyncLog.log("Will delete and re-import photo with uuid %{public}s in an attempt to workaround 27331258.", metadata.uuid);
                auto deleted = photos::PhotoLibrary::shared().performChangesAndWait(
                    [&](photos::ChangeRequests& changes) { changes.deleteAssets({existingAsset}); });
                if (deleted) {
                    yptoImportWithURL(url, metadataDictionary, nullptr, completion);
                    return;
                }
                kSyncLog.error("Failed to delete photo with uuid %{public}s in an attempt to workaround 27331258: %@", metadata.uuid, deleted.error());
                completion(deleted.error());
                return;
            }
            removeTemporary(photoFile, "photo");
            removeTemporary(videoFile, "paired video");
            completion(error);
        });
}

}  // namespace tiklophotosd
