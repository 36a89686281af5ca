/*
 * Rewrites the photo faces of one store in two passes: the first puts a new photos face, under a
 * fresh UUID, in the place of a face of a retired style, and the second gives a photos face a new
 * resource directory when its legibility data had to be updated. The second pass reads the face
 * order after the first has stored its own, so it also meets the new faces. Both collect the
 * directories they made and hand them to removeTemporaryPaths after the store has synchronized. A
 * pass that changed nothing skips both steps.
 */
#include "daemons/tiklotimekitd/YTKDPhotosFaceMigrator.h"

#include <algorithm>

#include "daemons/tiklotimekitd/YTKDCollectionStore.h"
#include "daemons/tiklotimekitd/YTKDFaceArchive.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/DeviceFacts.h"
#include "platform/clockface/FaceStyles.h"
#include "platform/clockface/Logging.h"

namespace tiklotimekitd {

namespace {

namespace clockface = platform::clockface;
using clockface::Face;

const common::Log& migrationLog() { return clockface::logFor(clockface::LogDomain::Migration); }

}  // namespace

void YTKDPhotosFaceMigrator::runWithCollectionStore(YTKDCollectionStore& store) {
    migratePhotoFacesInCollection(store);
    migratePhotosFacesLegibilityInCollection(store);
}

std::optional<Face> YTKDPhotosFaceMigrator::newPhotosFaceForStyle(std::int32_t oldStyle, const Face& oldFace) {
    auto face = Face::defaultFaceOfStyle(clockface::kPhotosFaceStyle, oldFace.device());
    if (!face) return std::nullopt;
    // Style 5 becomes Memory content and any other style becomes SyncedAlbum, so the caller must
    // filter with shouldMigratePhotoFaceOfStyle first, which leaves 13 as the other case.
    face->selectOption(clockface::kPhotosContentEditMode,
                       common::Value::int64(static_cast<std::int64_t>(oldStyle == 5 ? clockface::PhotosContent::Memory
                                                                                    : clockface::PhotosContent::SyncedAlbum)));
    const std::vector<std::string> newSlots = face->complicationSlots();
    for (const std::string& slot : oldFace.complicationSlots()) {
        const clockface::Complication* complication = oldFace.complicationForSlot(slot);
        if (!complication) continue;
        std::int64_t type = complication->complication().type;
        // A complication moves over only if the new face has a slot of the same name and allows
        // its type there; type 0 needs the slot alone. One that does not fit is logged and
        // dropped, and the face is still returned without it.
        auto allowed = face->allowedComplicationTypes(slot);
        bool hasSlot = std::find(newSlots.begin(), newSlots.end(), slot) != newSlots.end();
        if (hasSlot && (type == 0 || std::find(allowed.begin(), allowed.end(), type) != allowed.end())) {
            face->setComplication(*complication, slot);
            migrationLog().log("Migrated the complication: %lld for slot:%{public}s", static_cast<long long>(type), slot);
        } else {
            migrationLog().log("Failed to migrate the complication: %lld for slot:%{public}s", static_cast<long long>(type), slot);
        }
    }
    return face;
}

void YTKDPhotosFaceMigrator::migratePhotoFacesInCollection(YTKDCollectionStore& store) {
    migrationLog().log("*** Migrating old photo faces in %{public}s", store.collectionIdentifier());
    auto ordered = store.orderedUUIDs();
    // Collects the new order in step with the loop, so a replacement takes the position of its
    // predecessor: [A, B, C] with B of style 13 becomes [A, B', C].
    std::vector<common::Uuid> order;
    order.reserve(ordered.size());
    auto selected = store.selectedUUID();
    std::vector<std::string> temporaryPaths;
    bool changed = false;
    for (const common::Uuid& uuid : ordered) {
        std::int32_t style = store.faceStyleForUUID(uuid);
        if (!shouldMigratePhotoFaceOfStyle(style)) {
            order.push_back(uuid);
            continue;
        }
        common::Uuid replacement = common::Uuid::random();
        migrationLog().log("Migrating old %{public}s face from %{public}@ to %{public}@", clockface::faceStyleDescription(style), uuid, replacement);
        // Read before the face is removed below, because the conversion still needs its resource
        // directory, device and complications.
        auto oldFace = store.faceForMigrationForUUID(uuid);
        std::optional<std::string> converted;
        if (oldFace && oldFace->resourceDirectory()) {
            converted = clockface::convertSidecar(*oldFace->resourceDirectory());
            if (!converted) {
                migrationLog().error("Cannot convert old resource directory %{public}s", *oldFace->resourceDirectory());
                // After a failed conversion an internal build keeps the old face in place under
                // its old UUID, while other builds remove it without a replacement and the order
                // closes up.
                if (clockface::isInternalBuild()) {
                    migrationLog().error("==> Keeping failing %{public}s face %{public}@ around for inspection",
                                         clockface::faceStyleDescription(style), uuid);
                    order.push_back(uuid);
                } else {
                    store.removeFaceForUUID(uuid);
                    changed = true;
                }
                continue;
            }
        }
        store.removeFaceForUUID(uuid);
        // Without a readable old face or a default photos face there is no replacement: the old
        // UUID then drops out of the order.
        auto face = oldFace ? newPhotosFaceForStyle(style, *oldFace) : std::nullopt;
        if (face) {
            if (converted) face->setResourceDirectory(converted);
            store.addFace(*face, replacement);
            // The selection was read before the loop, so this test does not depend on what the
            // removal above did to it.
            if (uuid == selected) store.setSelectedUUID(replacement);
            order.push_back(replacement);
        }
        // Recorded even when no face was made, so that a converted directory without a face is
        // cleaned up too.
        if (converted) temporaryPaths.push_back(*converted);
        changed = true;
    }
    if (changed) {
        store.setOrderedUUIDs(order);
        // The new faces were given the converted directories, so these have to last until
        // synchronize has returned.
        store.synchronize();
        removeTemporaryPaths(temporaryPaths);
    }
    migrationLog().log("*** Done migrating old photo faces in %{public}s", store.collectionIdentifier());
}

// Writes the reader's photos into a new directory and leaves the one it read from as it was; none
// when that fails.
std::optional<std::string> YTKDPhotosFaceMigrator::cloneResourceDirectoryForReader(const clockface::PhotosReader& reader) {
    return clockface::createResourceDirectoryWithPhotos(reader.photos());
}

void YTKDPhotosFaceMigrator::migratePhotosFacesLegibilityInCollection(YTKDCollectionStore& store) {
    migrationLog().log("**** Migrating legibility for photos faces in %{public}s", store.collectionIdentifier());
    std::vector<std::string> temporaryPaths;
    bool changed = false;
    for (const common::Uuid& uuid : store.orderedUUIDs()) {
        if (store.faceStyleForUUID(uuid) != clockface::kPhotosFaceStyle) continue;
        auto face = store.faceForUUID(uuid);
        if (!face || !face->resourceDirectory() || !clockface::isCustomPhotosFace(*face)) continue;
        auto reader = clockface::PhotosReader::readerForResourceDirectory(*face->resourceDirectory());
        if (!reader) {
            migrationLog().error("Cannot create reader for %{public}s", *face->resourceDirectory());
            continue;
        }
        // False means there was nothing to update, and the face keeps its directory. Otherwise the
        // clone is made from this same reader, which carries the updated photos.
        if (!clockface::updateLegibility(*reader)) continue;
        auto cloned = cloneResourceDirectoryForReader(*reader);
        if (!cloned) {
            migrationLog().error("Cannot create new resource directory for face %{public}@", uuid);
            continue;
        }
        store.updateFaceForUUIDWithResourceDirectory(uuid, *cloned);
        temporaryPaths.push_back(*cloned);
        changed = true;
    }
    if (changed) {
        store.synchronize();
        removeTemporaryPaths(temporaryPaths);
    }
    migrationLog().log("**** Done migrating legibility for photos faces in %{public}s", store.collectionIdentifier());
}

}  // namespace tiklotimekitd
