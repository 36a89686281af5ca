/*
 * Turns a photo into a keyed record and back, so that the library feed can carry it, and looks up
 * a stored collection by identifier. toValue and fromValue share their keys, so a key renamed in
 * one must be renamed in the other. The collection lookup rebuilds the library state from the feed
 * on each call, so its result is a snapshot that later records do not alter.
 */
#include "platform/photosui/Asset.h"

#include "platform/photosui/PhotosLibraryFeed.h"

namespace platform::photosui {

std::string Asset::localIdentifierWithUUID(std::string_view uuid) { return std::string(uuid) + "/L0/001"; }

bool Asset::isSamePhoto(const Asset& other) const {
    return localIdentifier == other.localIdentifier && modificationDate == other.modificationDate && isLive == other.isLive;
}

std::string Asset::description() const {
    return "<asset " + localIdentifier + " modified " + std::to_string(modificationDate.seconds) + (isLive ? " live" : "") + ">";
}

common::Value Asset::toValue() const {
    common::Value v(common::Dictionary{{"LocalIdentifier", localIdentifier},
                                       {"ModificationDate", modificationDate},
                                       {"Live", isLive},
                                       {"Image", imagePath}});
    if (videoPath) v.set("Video", *videoPath);
    return v;
}

std::optional<Asset> Asset::fromValue(const common::Value& value) {
    const std::string* id = value.stringAt("LocalIdentifier");
    const std::string* image = value.stringAt("Image");
    const common::Value* date = value.find("ModificationDate");
    // Identifier, image and a date of the right type are required; an absent Live reads as false
    // and an absent Video as no video.
    if (!id || !image || !date || !date->asDate()) return std::nullopt;
    Asset asset{*id, *date->asDate(), value.boolAt("Live").value_or(false), *image, std::nullopt};
    if (const std::string* video = value.stringAt("Video")) asset.videoPath = *video;
    return asset;
}

std::optional<AssetCollection> AssetCollection::fetchWithLocalIdentifier(std::string_view localIdentifier) {
    LibraryState state = currentLibraryState();
    auto it = state.collections.find(std::string(localIdentifier));
    if (it == state.collections.end()) return std::nullopt;
    return AssetCollection{it->first, it->second};
}

}  // namespace platform::photosui
