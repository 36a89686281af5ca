/*
 * Turns a key into its text and its hash. A missing device is "global" in the text and adds zero
 * to the hash.
 */
#include "daemons/tiklotimekitd/YTKDCollectionStoreKey.h"

#include <functional>
#include <string_view>

namespace tiklotimekitd {

std::string deviceText(const std::optional<common::Uuid>& deviceUUID) { return deviceUUID ? deviceUUID->string() : "global"; }

std::string YTKDCollectionStoreKey::plistRepresentation() const { return collectionIdentifier + ":" + deviceText(deviceUUID); }

// Equal keys give equal sums; a global key hashes like its identifier alone.
std::size_t YTKDCollectionStoreKey::hash() const {
    std::size_t identifierHash = std::hash<std::string>{}(collectionIdentifier);
    std::size_t deviceHash = 0;
    if (deviceUUID) {
        const auto& bytes = deviceUUID->bytes();
        deviceHash = std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    return identifierHash + deviceHash;
}

}  // namespace tiklotimekitd
