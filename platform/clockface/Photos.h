#pragma once
// Photos faces and their resource directories. A photos face (style kPhotosFaceStyle) shows the
// synced album's first photo, a memory's key photo or photos the wearer chose, as its content
// option (edit mode kPhotosContentEditMode) says. Its resource directory holds the images and
// the image list "Images.plist": {"version": 2, "images": [{"image": file name,
// "localIdentifier", "modificationDate", "live", "video": file name (optional),
// "legibility": {...} (optional)}]}. Faces of the retired photo styles kept a "Sidecar.plist"
// instead: an array of {"file": name, "localIdentifier", "modificationDate"}.
//
// New resource directories are made under the process's temporary folder; paths are device
// paths the process trusts (its own).

#include <optional>
#include <string>
#include <vector>

#include "common/value/Value.h"
#include "platform/clockface/Face.h"
#include "platform/photosui/Asset.h"

namespace platform::clockface {

inline constexpr std::string_view kPhotosContentEditMode = "12";
enum class PhotosContent : std::int64_t { SyncedAlbum = 0, Memory = 1, Custom = 2 };

bool isSyncedAlbumPhotosFace(const Face& face);
bool isMemoryPhotosFace(const Face& face);
bool isCustomPhotosFace(const Face& face);

struct PhotoItem {
    std::string imagePath;  // device path
    std::optional<std::string> videoPath;
    std::string localIdentifier;
    common::Date modificationDate;
    bool isLive = false;
    std::optional<common::Dictionary> legibility;

    bool isEqualToAsset(const photosui::Asset& asset) const;
    // The image list entry, with files named relative to their directory.
    common::Dictionary encodeAsDictionary() const;
};

class PhotosReader {
public:
    // None when the directory has no readable image list.
    static std::optional<PhotosReader> readerForResourceDirectory(const std::string& directory);

    const std::vector<PhotoItem>& photos() const { return photos_; }
    std::vector<PhotoItem>& photos() { return photos_; }
    std::optional<PhotoItem> firstPhoto() const;

private:
    std::vector<PhotoItem> photos_;
};

// A new resource directory holding the asset's image (and video) and its image list.
std::optional<std::string> createResourceDirectoryForAsset(const photosui::Asset& asset);
// The old sidecar directory's photos in a new resource directory; none when it cannot be read.
std::optional<std::string> convertSidecar(const std::string& directory);
// Computes legibility data for photos that lack it; true when any photo changed.
bool updateLegibility(PhotosReader& reader);
std::optional<std::string> createResourceDirectory();
// A new resource directory with the photos' files linked in and their image list; none (and
// nothing left behind) when a link or the list fails.
std::optional<std::string> createResourceDirectoryWithPhotos(std::vector<PhotoItem> photos);
// Links (or copies, across file systems) a file into a directory; the new path.
std::optional<std::string> linkFile(const std::string& file, const std::string& directory);
bool writeImageList(const std::vector<common::Dictionary>& images, const std::string& directory);

}  // namespace platform::clockface
