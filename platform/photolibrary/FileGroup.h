#pragma once
// One asset's files in a DCF directory of DCIM, as the stand-in lays them out: for a stem S,
// "S.JPG" (full-size image), "S.MOV" (video), "S.PRV" (video preview; a video group has one),
// "S.OBS" (an obsolete file) and "S.THM" (a thumbnail of the old layout, beside the image).
// The current layout keeps the thumbnail in the group's metadata directory,
// PhotoData/Metadata/DCIM/<DCF directory>.

#include <filesystem>
#include <string>

namespace platform::photolibrary {

class FileGroup {
public:
    FileGroup(std::filesystem::path directory, std::string stem);

    bool hasVideoFile() const;
    std::filesystem::path pathForVideoFile() const { return file(".MOV"); }
    std::filesystem::path pathForFullSizeImage() const { return file(".JPG"); }
    std::filesystem::path pathForVideoPreviewFile() const { return file(".PRV"); }
    bool hasObsoleteFiles() const;
    const std::filesystem::path& pathForContainingDirectory() const { return directory_; }
    std::string thumbnailFilename() const { return stem_ + ".THM"; }
    std::filesystem::path metadataDirectory() const;
    std::filesystem::path pathForThumbnailFile() const { return metadataDirectory() / thumbnailFilename(); }
    bool createMetadataDirectoryIfNecessary() const;

    // A pending write keeps the library from importing the group while the migration works.
    void setWriteIsPending(bool pending) { writeIsPending_ = pending; }
    bool writeIsPending() const { return writeIsPending_; }

    void deleteObsoleteFiles() const;
    // Every file of the group, in both layouts.
    void deleteFiles() const;

private:
    std::filesystem::path file(const char* extension) const { return directory_ / (stem_ + extension); }

    std::filesystem::path directory_;
    std::string stem_;
    bool writeIsPending_ = false;
};

}  // namespace platform::photolibrary
