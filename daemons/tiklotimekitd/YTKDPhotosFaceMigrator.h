#pragma once
// Brings photo faces of a collection store up to date: faces of the two retired photo styles
// (5 and 13) become faces of the current photos style (22) in their place, and custom photos
// faces whose photos lack legibility data get a rebuilt resource directory. Stateless; runs on
// the caller's thread and returns once the store holds the result.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/clockface/Face.h"
#include "platform/clockface/Photos.h"

namespace tiklotimekitd {

class YTKDCollectionStore;

class YTKDPhotosFaceMigrator {
public:
    static void runWithCollectionStore(YTKDCollectionStore& store);

    static void migratePhotoFacesInCollection(YTKDCollectionStore& store);
    static bool shouldMigratePhotoFaceOfStyle(std::int32_t style) { return style == 5 || style == 13; }
    static std::optional<platform::clockface::Face> newPhotosFaceForStyle(std::int32_t oldStyle, const platform::clockface::Face& oldFace);
    static void migratePhotosFacesLegibilityInCollection(YTKDCollectionStore& store);
    static std::optional<std::string> cloneResourceDirectoryForReader(const platform::clockface::PhotosReader& reader);
};

}  // namespace tiklotimekitd
