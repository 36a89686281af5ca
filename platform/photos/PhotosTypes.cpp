/*
 * Holds the small pure helpers of the photo records: lookups, descriptions and the conversion
 * between UUIDs and local identifiers.
 */
#include "platform/photos/PhotosTypes.h"

#include "common/fs/DeviceRoot.h"

namespace platform::photos {

// Any state other than 0 and 10 counts as not playable, including values without a constant.
bool flickraVideoIsPlayable(std::int32_t state, bool /*hasAdjustments*/) {
    return state == kFlickraVisibilityDefault || state == kFlickraVisibilityPlayable;
}

std::filesystem::path Resource::hostPath() const { return common::fs::hostPath(devicePath); }

// The pointer refers into this asset's own vector, so it must not outlive the asset.
const Resource* Asset::resource(ResourceType type) const {
    for (const Resource& r : resources)
        if (r.type == type) return &r;
    return nullptr;
}

std::string Asset::description() const {
    std::string text = "<asset " + localIdentifier + " type " + std::to_string(static_cast<int>(mediaType));
    if (isFlickra()) text += " live";
    if (stillDisplayTime) text += " still at " + std::to_string(*stillDisplayTime);
    if (creationDate) text += " created " + std::to_string(creationDate->seconds);
    if (modificationDate) text += " modified " + std::to_string(modificationDate->seconds);
    if (hidden) text += " hidden";
    if (adjustment) text += " adjusted " + adjustment->formatIdentifier + "/" + adjustment->formatVersion;
    return text + ">";
}

std::string AssetCollection::description() const {
    return "<album " + localIdentifier + " \"" + title + "\" " + std::to_string(members.size()) + " assets>";
}

std::string assetLocalIdentifierWithUUID(std::string_view uuid) { return std::string(uuid) + "/L0/001"; }
std::string collectionLocalIdentifierWithUUID(std::string_view uuid) { return std::string(uuid) + "/L0/040"; }

std::string uuidFromLocalIdentifier(std::string_view localIdentifier) {
    // "ABC/L0/001" gives "ABC". Without a slash find() returns npos, and substr then takes the
    // whole text.
    return std::string(localIdentifier.substr(0, localIdentifier.find('/')));
}

}  // namespace platform::photos
