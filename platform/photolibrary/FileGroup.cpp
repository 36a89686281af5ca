/*
 * Answers questions about one asset's files and creates or deletes them, working from paths built
 * out of the directory and stem. Nothing is cached, so each check looks at the disk. File errors
 * are not thrown: a failed check reads as absent, and failed deletions go unreported.
 */
#include "platform/photolibrary/FileGroup.h"

#include "platform/photolibrary/PhotoLibrary.h"

namespace platform::photolibrary {

namespace fs = std::filesystem;

FileGroup::FileGroup(fs::path directory, std::string stem) : directory_(std::move(directory)), stem_(std::move(stem)) {}

bool FileGroup::hasVideoFile() const {
    std::error_code ec;
    return fs::exists(pathForVideoFile(), ec) || fs::exists(pathForVideoPreviewFile(), ec);
}

bool FileGroup::hasObsoleteFiles() const {
    std::error_code ec;
    return fs::exists(file(".OBS"), ec);
}

fs::path FileGroup::metadataDirectory() const {
    return photoDataDirectory() / "Metadata" / "DCIM" / directory_.filename();
}

bool FileGroup::createMetadataDirectoryIfNecessary() const {
    std::error_code ec;
    fs::create_directories(metadataDirectory(), ec);
    // Judged by the error code, since create_directories returns false when the directory already
    // exists.
    return !ec;
}

void FileGroup::deleteObsoleteFiles() const {
    std::error_code ec;
    fs::remove(file(".OBS"), ec);
}

void FileGroup::deleteFiles() const {
    std::error_code ec;
    for (const char* extension : {".JPG", ".MOV", ".PRV", ".OBS", ".THM"}) fs::remove(file(extension), ec);
    // This thumbnail lies under the metadata directory, out of reach of the loop above.
    fs::remove(pathForThumbnailFile(), ec);
}

}  // namespace platform::photolibrary
