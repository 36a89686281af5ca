/*
 * Builds, reads and converts the directories that hold a photos face's images, and tells which
 * kind of content such a face shows. Entries are read into photo items with full device paths, and
 * written back with bare file names, so a list stays valid relative to its own directory. New
 * directories are filled by linking the files first and writing the image list last. Device paths
 * pass through hostPath just before each file operation, while the functions themselves take and
 * return device paths.
 */
#include "platform/clockface/Photos.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/fs/Users.h"
#include "common/plist/PropertyList.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/Logging.h"

namespace platform::clockface {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kImageList = "Images.plist";
constexpr std::string_view kSidecar = "Sidecar.plist";

// None means a face of another style or one without an integer content option. The number is cast
// without a range check, so a value of 5 yields a content that equals none of the three named
// ones, and all three predicates below answer false.
std::optional<PhotosContent> contentOf(const Face& face) {
    if (face.faceStyle() != kPhotosFaceStyle) return std::nullopt;
    auto option = face.configuration().option(kPhotosContentEditMode);
    auto n = option ? option->asInt64() : std::nullopt;
    if (!n) return std::nullopt;
    return static_cast<PhotosContent>(*n);
}

std::string fileName(const std::string& path) { return stdfs::path(path).filename().string(); }

// The key for the image's name is a parameter because image lists use "image" and sidecars use
// "file". A missing name, identifier or date, or an image name with a slash, fails the entry,
// while a video name with a slash merely leaves the item without a video. A missing "live" counts
// as false.
std::optional<PhotoItem> itemFrom(const common::Value& entry, const std::string& directory, std::string_view imageKey) {
    const std::string* image = entry.stringAt(imageKey);
    const std::string* id = entry.stringAt("localIdentifier");
    const common::Value* date = entry.find("modificationDate");
    if (!image || image->find('/') != std::string::npos || !id || !date || !date->asDate()) return std::nullopt;
    PhotoItem item{directory + "/" + *image, std::nullopt, *id, *date->asDate(), entry.boolAt("live").value_or(false), std::nullopt};
    if (const std::string* video = entry.stringAt("video"); video && video->find('/') == std::string::npos)
        item.videoPath = directory + "/" + *video;
    if (const common::Dictionary* legibility = entry.dictionaryAt("legibility")) item.legibility = *legibility;
    return item;
}

}  // namespace

bool isSyncedAlbumPhotosFace(const Face& face) { return contentOf(face) == PhotosContent::SyncedAlbum; }
bool isMemoryPhotosFace(const Face& face) { return contentOf(face) == PhotosContent::Memory; }
bool isCustomPhotosFace(const Face& face) { return contentOf(face) == PhotosContent::Custom; }

// File paths and legibility are left out of the comparison, so an item whose files were linked
// into another directory still equals its asset.
bool PhotoItem::isEqualToAsset(const photosui::Asset& asset) const {
    return localIdentifier == asset.localIdentifier && modificationDate == asset.modificationDate && isLive == asset.isLive;
}

common::Dictionary PhotoItem::encodeAsDictionary() const {
    common::Dictionary out{{"image", fileName(imagePath)},
                           {"localIdentifier", localIdentifier},
                           {"modificationDate", modificationDate},
                           {"live", isLive}};
    if (videoPath) out["video"] = fileName(*videoPath);
    if (legibility) out["legibility"] = *legibility;
    return out;
}

// One bad entry makes the whole read fail, so a reader never holds part of a list. An empty
// "images" array is accepted and gives a reader without photos.
std::optional<PhotosReader> PhotosReader::readerForResourceDirectory(const std::string& directory) {
    auto list = common::plist::readFile(common::fs::hostPath(directory + "/" + std::string(kImageList)));
    if (!list) return std::nullopt;
    const common::Array* images = list->arrayAt("images");
    if (!images) return std::nullopt;
    PhotosReader reader;
    for (const common::Value& entry : *images) {
        auto item = itemFrom(entry, directory, "image");
        if (!item) return std::nullopt;
        reader.photos_.push_back(std::move(*item));
    }
    return reader;
}

std::optional<PhotoItem> PhotosReader::firstPhoto() const {
    if (photos_.empty()) return std::nullopt;
    return photos_.front();
}

std::optional<std::string> createResourceDirectory() {
    auto user = common::fs::currentUser();
    if (!user) return std::nullopt;
    // The random last component gives each call its own directory, so two faces do not share files
    // by name.
    std::string directory = common::fs::temporaryDirectoryOf(*user) + "/com.tamsor.tiklotimekit.photos/" + common::Uuid::random().string();
    if (!common::fs::makeDirectories(common::fs::hostPath(directory), 0755)) return std::nullopt;
    return directory;
}

std::optional<std::string> linkFile(const std::string& file, const std::string& directory) {
    std::string target = directory + "/" + fileName(file);
    std::error_code ec;
    stdfs::create_hard_link(common::fs::hostPath(file), common::fs::hostPath(target), ec);
    // The copy is tried after any link failure, not just across file systems, and its outcome
    // replaces the link's error. Neither step overwrites: if the target name already exists, both
    // fail and the result is none.
    if (ec) stdfs::copy_file(common::fs::hostPath(file), common::fs::hostPath(target), ec);
    if (ec) return std::nullopt;
    return target;
}

bool writeImageList(const std::vector<common::Dictionary>& images, const std::string& directory) {
    common::Array list;
    for (const common::Dictionary& image : images) list.emplace_back(image);
    auto bytes = common::plist::writeXml(common::Value(common::Dictionary{{"version", 2}, {"images", common::Value(std::move(list))}}));
    return bytes && common::fs::writeFileAtomically(common::fs::hostPath(directory + "/" + std::string(kImageList)), *bytes, 0644);
}

// Takes the items by value because their paths are rewritten to the linked files before encoding.
// Two items with the same file name make the second link fail, which discards the whole directory.
// No items at all still gives a directory with an empty list.
std::optional<std::string> createResourceDirectoryWithPhotos(std::vector<PhotoItem> items) {
    auto directory = createResourceDirectory();
    if (!directory) return std::nullopt;
    std::vector<common::Dictionary> list;
    bool ok = true;
    for (PhotoItem& item : items) {
        auto image = linkFile(item.imagePath, *directory);
        if (!image) ok = false;
        else item.imagePath = *image;
        if (ok && item.videoPath) {
            auto video = linkFile(*item.videoPath, *directory);
            if (!video) ok = false;
            else item.videoPath = *video;
        }
        if (!ok) break;
        list.push_back(item.encodeAsDictionary());
    }
    // The list is written after every file is in place, so a directory with a list also has the
    // files it names.
    if (ok && writeImageList(list, *directory)) return directory;
    std::error_code ec;
    stdfs::remove_all(common::fs::hostPath(*directory), ec);
    return std::nullopt;
}

std::optional<std::string> createResourceDirectoryForAsset(const photosui::Asset& asset) {
    // A video path on an asset that is not live is dropped, so the file is neither linked nor
    // listed.
    PhotoItem item{asset.imagePath, asset.isLive ? asset.videoPath : std::nullopt, asset.localIdentifier,
                   asset.modificationDate, asset.isLive, std::nullopt};
    return createResourceDirectoryWithPhotos({item});
}

// The old directory is only read and stays where it was; removing it is left to the caller. Any
// unreadable entry stops the conversion before a new directory is made.
std::optional<std::string> convertSidecar(const std::string& directory) {
    auto sidecar = common::plist::readFile(common::fs::hostPath(directory + "/" + std::string(kSidecar)));
    if (!sidecar || !sidecar->array()) return std::nullopt;
    std::vector<PhotoItem> items;
    for (const common::Value& entry : *sidecar->array()) {
        auto item = itemFrom(entry, directory, "file");
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
    }
    return createResourceDirectoryWithPhotos(std::move(items));
}

// Photos that already have legibility are skipped, so a second run returns false. The results stay
// in the reader, and a caller that wants to keep them must write the image list itself.
bool updateLegibility(PhotosReader& reader) {
    bool changed = false;
    for (PhotoItem& photo : reader.photos()) {
        if (photo.legibility) continue;
        std::error_code ec;
        // On error file_size returns the largest unsigned value, so the error code decides and
        // contrast becomes 0. A file of 4321 bytes gets 4321 % 100 = 21.
        auto size = stdfs::file_size(common::fs::hostPath(photo.imagePath), ec);
        // The stand-in's legibility: how bright the time must be drawn over the photo, from its bytes.
        photo.legibility = common::Dictionary{{"version", 1}, {"contrast", common::Value::int64(ec ? 0 : static_cast<std::int64_t>(size % 100))}};
        changed = true;
    }
    return changed;
}

}  // namespace platform::clockface
