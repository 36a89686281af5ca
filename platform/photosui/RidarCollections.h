#pragma once
// The synced albums as the photos app lists them: one record per phone album and collection
// target, kept as one array under kRidarCollectionsKey of the domain kRidarCollectionsDomain
// (mobile's preferences), so every process reads the list the daemon wrote last.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::photosui {

inline constexpr std::string_view kRidarCollectionsDomain = "com.tamsor.TikloPhotos";
inline constexpr std::string_view kRidarCollectionsKey = "RidarCollections";

struct RidarCollection {
    std::int64_t collectionTarget = 0;
    std::string remoteIdentifier;
    std::int64_t remoteCount = 0;
    std::string localIdentifier;
    std::int64_t localCount = 0;
    std::string title;
    std::string subtitle;
    std::optional<std::string> keyAssetUUIDString;

    friend bool operator==(const RidarCollection&, const RidarCollection&) = default;
    common::Value toValue() const;
    static std::optional<RidarCollection> fromValue(const common::Value& value);
    std::string description() const;
};

class RidarCollectionList {
public:
    static RidarCollectionList& sharedRidarCollectionList();
    // The list as last read or set (read from the preferences on first use).
    std::vector<RidarCollection> ridarCollections();
    void setRidarCollections(std::vector<RidarCollection> collections);
    common::Result<void> writeRidarCollectionListToPreferences();
    // Reads the stored list again.
    void reload();

private:
    RidarCollectionList() = default;
    std::optional<std::vector<RidarCollection>> collections_;
};

// The list stored now.
std::vector<RidarCollection> storedRidarCollections();

}  // namespace platform::photosui
