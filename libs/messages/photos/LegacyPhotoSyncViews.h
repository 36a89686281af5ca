#pragma once
// Hand-written views of the legacy photo sync messages: the full sync's UUID list and dates,
// the asset's dates and the metadata dictionaries (keyed archives of dictionaries), and the
// digest the wrist sends to learn whether its kept full sync is still current.

#include <optional>
#include <vector>

#include "common/value/Value.h"
#include "libs/messages/photos/LegacyPhotoSync.msg.h"

namespace photosync {

// Whole 16-byte runs of `uuids`.
std::size_t assetsCount(const YPTOLegacyFullSync& sync);
std::vector<common::Uuid> assetUUIDArray(const YPTOLegacyFullSync& sync);
void setAssetUUIDArray(YPTOLegacyFullSync& sync, const std::vector<common::Uuid>& uuids);
// The date at `position`; past the count raises "idx (<position>) is out of range (<count>)".
std::int64_t modificationDateAt(const YPTOLegacyFullSync& sync, std::size_t position);
// None without dates.
std::optional<std::vector<common::Date>> modificationDatesAsDates(const YPTOLegacyFullSync& sync);
void setModificationDatesAsDates(YPTOLegacyFullSync& sync, const std::vector<common::Date>& dates);
// Sets the date of the first position holding `uuid` to 0 when that position has a date.
void invalidateDateForAssetWithUUID(YPTOLegacyFullSync& sync, const common::Uuid& uuid);
// MD5 of the full sync's encoding.
common::Bytes lastSyncHash(const YPTOLegacyFullSync& sync);

std::optional<common::Date> creationDateAsDate(const YPTOLegacyAsset& asset);
std::optional<common::Date> modificationDateAsDate(const YPTOLegacyAsset& asset);
void setCreationDateAsDate(YPTOLegacyAsset& asset, std::optional<common::Date> date);
void setModificationDateAsDate(YPTOLegacyAsset& asset, std::optional<common::Date> date);

// The two fields that read other than zero when absent: true and 1.0.
bool includeRepresentationOf(const YPTOLegacyAssetRequest& request);
float scaleOf(const YPTOLegacyAssetRepresentation& representation);

// None when absent or undecodable (logged); only dictionaries and the plain value classes
// are read.
std::optional<common::Dictionary> metadataDictionary(const YPTOLegacyAsset& asset);
std::optional<common::Dictionary> metadataDictionary(const YPTOLegacyAssetRepresentation& representation);
void setMetadataDictionary(YPTOLegacyAsset& asset, const common::Dictionary& metadata);
void setMetadataDictionary(YPTOLegacyAssetRepresentation& representation, const common::Dictionary& metadata);

}  // namespace photosync
