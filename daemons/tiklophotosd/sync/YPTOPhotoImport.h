#pragma once
// One received photo file into the photo library under the phone's UUID: a new asset, or the
// existing asset's rendered content replaced in place. A live photo arrives as a keyed archive
// {1: still photo, 9: paired video}, unpacked into two temporary files for the import's span.
// Metadata keys: "uuid" (text), "mt" media type (1: image), "ms" subtype bits (8: live), "cd"
// creation date, "md" modification date (else "cd"), "ivp" the live video is playable.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "common/core/Error.h"
#include "common/value/Value.h"
#include "platform/photos/PhotosTypes.h"

namespace tiklophotosd {

inline constexpr std::string_view kTikloPhotosErrorDomain = "TikloPhotosErrorDomain";
inline constexpr std::string_view kAdjustmentFormatIdentifier = "com.tamsor.tiklophotos";
inline constexpr std::string_view kAdjustmentFormatVersion = "1.0";

using ImportCompletion = std::function<void(std::optional<common::Error>)>;

// The completion runs once: on a thread of the library, or at once when the import stops
// before any library change.
void yptoImportWithURL(const std::filesystem::path& url, const common::Dictionary& metadata,
                       std::shared_ptr<const platform::photos::Asset> existingAsset, ImportCompletion completion);

// The still (key 1) and the paired video (key 9) of a live-photo archive, each none when the
// archive lacks it; none at all when the file is missing, empty or not such an archive.
struct LivePhotoArchive {
    std::optional<common::Bytes> photo, video;
};
std::optional<LivePhotoArchive> yptoUnarchiveLivePhotoAtURL(const std::filesystem::path& url);

// The asset's UUID, from its local identifier.
std::optional<common::Uuid> yptoUUID(const platform::photos::Asset& asset);

}  // namespace tiklophotosd
