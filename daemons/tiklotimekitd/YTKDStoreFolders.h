#pragma once
// Where the daemon's stores live, and the one queue that serialises every creation, wipe,
// listing and clean-up of store folders (collection and complication stores alike).

#include <optional>
#include <string>

#include "common/fs/Directory.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace tiklotimekitd {

const platform::Queue& storeCreationQueue();

// "CollectionStores" or "ComplicationCollectionStores" in the daemon's home, created when missing.
inline constexpr std::string_view kCollectionStoresFolder = "CollectionStores";
inline constexpr std::string_view kComplicationStoresFolder = "ComplicationCollectionStores";
std::string homeFolderPath(std::string_view folder);  // device path
std::optional<common::fs::Directory> openHomeFolder(std::string_view folder);

// "GlobalStores/<identifier>" or "PerDeviceStores/<UUID>/<identifier>"; none when the identifier
// is not one path component.
std::optional<std::string> storeRelativePath(const std::string& collectionIdentifier, const std::optional<common::Uuid>& deviceUUID);
inline constexpr std::string_view kGlobalStoresFolder = "GlobalStores";
inline constexpr std::string_view kPerDeviceStoresFolder = "PerDeviceStores";

// Per-device folders whose names are UUIDs (in their upper-case form), in listing order.
std::vector<common::Uuid> deviceFoldersIn(const common::fs::Directory& root);

}  // namespace tiklotimekitd
