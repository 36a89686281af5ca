#pragma once
// The key that names a collection store: a collection identifier and a device UUID, or none for
// a global store. Text form "<identifier>:<UUID>" ("global" without a device).

#include <cstddef>
#include <optional>
#include <string>

#include "common/value/Value.h"

namespace tiklotimekitd {

struct YTKDCollectionStoreKey {
    std::string collectionIdentifier;
    std::optional<common::Uuid> deviceUUID;

    static YTKDCollectionStoreKey keyWithCollectionIdentifier(std::string collectionIdentifier,
                                                              std::optional<common::Uuid> deviceUUID) {
        return {std::move(collectionIdentifier), deviceUUID};
    }
    std::string plistRepresentation() const;
    std::string description() const { return plistRepresentation(); }
    std::size_t hash() const;

    friend bool operator==(const YTKDCollectionStoreKey&, const YTKDCollectionStoreKey&) = default;
};

struct YTKDCollectionStoreKeyHash {
    std::size_t operator()(const YTKDCollectionStoreKey& key) const { return key.hash(); }
};

// "<UUID>" or "global", as stores and keys print a device.
std::string deviceText(const std::optional<common::Uuid>& deviceUUID);

}  // namespace tiklotimekitd
