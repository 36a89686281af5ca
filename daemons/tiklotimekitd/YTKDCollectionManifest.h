#pragma once
// The ordered faces of a collection store with the style of each ("manifest.plist"): an XML
// property-list array of {"uuid": UUID text, "style": integer (left out when unknown)}. The
// order may name a UUID twice (a file that does, a reorder that names it twice) and UUIDs
// without a style (answered as -1). Confined to its store's queue.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace common::fs {
class Directory;
}

namespace tiklotimekitd {

class YTKDCollectionManifest {
public:
    static YTKDCollectionManifest emptyManifest() { return {}; }
    // A missing file or content that is no array reads as empty; none (logged) when an entry is
    // malformed.
    static std::optional<YTKDCollectionManifest> initWithContentsOfFile(const common::fs::Directory& directory,
                                                                       std::string_view relative);
    // Written atomically; failures are logged, not reported.
    void writeToFile(const common::fs::Directory& directory, std::string_view relative) const;

    const std::vector<common::Uuid>& orderedUUIDs() const { return orderedUUIDs_; }
    std::int32_t faceStyleForUUID(const common::Uuid& uuid) const;
    // True when the UUID had no recorded style.
    bool addUUID(const common::Uuid& uuid, std::int32_t style);
    // True when the UUID had a recorded style; every occurrence leaves the order either way.
    bool removeUUID(const common::Uuid& uuid);
    // The given UUIDs in their order, then the old order's others; true when it changed.
    bool updateOrderWithUUIDs(const std::vector<common::Uuid>& uuids);
    void removeAllUUIDs();
    bool containsUUID(const common::Uuid& uuid) const { return stylesByUUID_.count(uuid) > 0; }

    // "CollectionManifest[(<UUID>:<style>), ...]".
    std::string description() const;
    common::Value plistValue() const;
    static common::Result<YTKDCollectionManifest> fromPlistValue(const common::Value& value);

private:
    std::vector<common::Uuid> orderedUUIDs_;
    std::map<common::Uuid, std::int32_t> stylesByUUID_;
};

// The class name the platform would report for a property-list value ("NSString", ...).
std::string plistClassName(const common::Value* value);

}  // namespace tiklotimekitd
