#pragma once
// The installation library's file manager (the installation helper's build), on device paths.
// Nothing here follows a final symbolic link: links are listed, moved and removed as links.
// Failures are errors of the POSIX domain with the device's error numbers.

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/core/Result.h"

namespace kestor {

enum class Symlinks { Include, Ignore };
enum class StoreDataTransfer { Move, Copy };
enum class CaptureFailure { Fatal, NotFatal };

// The items of an app's store metadata that a capture carries, in this order.
inline constexpr const char* kStoreDataItemNames[] = {"Manifest.plist", "MelodraArtwork", "MelodraMetadata.plist",
                                                      "ZuvJSON", "com.tamsor.kestor.companion_placeholder"};
// The extended attribute that marks a placeholder bundle (4 bytes).
inline constexpr const char* kPlaceholderAttribute = "user.com.tamsor.kestord.placeholder";

class KXFileManager {
public:
    static KXFileManager& defaultManager();

    // The item's link status can be read; a failure other than "no such entry" is logged.
    bool itemExistsAtURL(const std::string& path) const;
    // Only when reading the link status fails with "no such entry".
    bool itemDoesNotExistAtURL(const std::string& path) const;
    // Full paths of the directory's entries in directory order. The directory itself is opened
    // without following a final link: 2 when missing, 20 when not a directory.
    common::Result<std::vector<std::string>> urlsForItemsInDirectoryAtURL(const std::string& directory,
                                                                          Symlinks symlinks) const;
    // A file or a whole tree; a missing item counts as removed.
    common::Result<void> removeItemAtURL(const std::string& path) const;
    // Nothing to do when the source is missing; a rename, or a copy then removal of the source
    // when the rename crosses volumes (the source is removed only once the copy is complete).
    common::Result<void> moveItemIfExistsAtURL(const std::string& source, const std::string& destination) const;
    common::Result<void> createDirectoryAtURL(const std::string& path, bool withIntermediateDirectories,
                                              mode_t mode) const;
    // Carries each store-metadata item present in `source` into `destination`. A failure is an
    // error whose legacy string names the item; it ends the capture only when fatal.
    common::Result<void> captureStoreDataFromDirectory(const std::string& source, const std::string& destination,
                                                       StoreDataTransfer transfer, CaptureFailure failure) const;
    bool bundleAtURLIsPlaceholder(const std::string& bundle) const;

private:
    KXFileManager() = default;
};

}  // namespace kestor
