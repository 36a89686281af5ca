/*
 * Converts between the raw fields of the legacy photo messages and the types callers work with:
 * UUIDs, dates and dictionaries. The functions keep no state of their own and work on the message
 * they are given. In a full sync, date i belongs to UUID i, a link by position alone that the
 * setters do not enforce, so replacing the UUIDs calls for replacing the dates too. Metadata is a
 * dictionary in a keyed archive, written as a binary property list; failures there are logged and
 * yield no value.
 */
#include "libs/messages/photos/LegacyPhotoSyncViews.h"

#include "common/archive/KeyedArchive.h"
#include "common/core/Exception.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "libs/messages/photos/PhotoSyncViews.h"
#include "platform/security/Digest.h"

namespace photosync {

namespace {

const common::Log kLegacyViewsLog{"com.tamsor.TikloPhotos", "sync"};

std::optional<common::Date> optionalDate(bool present, std::int64_t milliseconds) {
    if (!present) return std::nullopt;
    return dateFromMilliseconds(milliseconds);
}

// Undoes encodeMetadata: property list, then archive, then a check that the root is a dictionary.
// Absent data returns nothing without a log line, while a failed step is logged first.
std::optional<common::Dictionary> decodeMetadata(const std::optional<common::Bytes>& data) {
    if (!data) return std::nullopt;
    auto decoded = [&]() -> common::Result<common::Dictionary> {
        TRY_ASSIGN(common::Value archive, common::plist::read(*data));
        TRY_ASSIGN(common::Value root, common::archive::unarchiveValue(archive));
        if (!root.isDictionary()) return common::fail(common::PlatformError::Malformed, "The archive's root is no dictionary");
        return *root.dictionary();
    }();
    if (!decoded) {
        kLegacyViewsLog.error("Failed to unarchive protocol dictionary: %@", decoded.error());
        return std::nullopt;
    }
    return *decoded;
}

std::optional<common::Bytes> encodeMetadata(const common::Dictionary& metadata) {
    auto encoded = [&]() -> common::Result<common::Bytes> {
        TRY_ASSIGN(common::Value archive, common::archive::archiveValue(common::Value(metadata)));
        return common::plist::writeBinary(archive);
    }();
    if (!encoded) {
        kLegacyViewsLog.error("Failed to archive protocol dictionary: %@", encoded.error());
        return std::nullopt;
    }
    return *encoded;
}

}  // namespace

// Counts whole UUIDs only: 40 bytes give 2, and a message without the field gives 0.
std::size_t assetsCount(const YPTOLegacyFullSync& sync) { return sync.uuids() ? sync.uuids()->size() / 16 : 0; }

std::vector<common::Uuid> assetUUIDArray(const YPTOLegacyFullSync& sync) {
    std::vector<common::Uuid> uuids;
    for (std::size_t i = 0; i < assetsCount(sync); ++i) {
        std::array<std::uint8_t, 16> bytes{};
        // The count is rounded down, so a full 16 bytes lie at this offset, and a zero count keeps
        // the loop from touching an absent field.
        std::copy_n(sync.uuids()->begin() + static_cast<std::ptrdiff_t>(i * 16), 16, bytes.begin());
        uuids.emplace_back(bytes);
    }
    return uuids;
}

void setAssetUUIDArray(YPTOLegacyFullSync& sync, const std::vector<common::Uuid>& uuids) {
    common::Bytes bytes;
    bytes.reserve(uuids.size() * 16);
    for (const common::Uuid& uuid : uuids) bytes.insert(bytes.end(), uuid.bytes().begin(), uuid.bytes().end());
    sync.setUuids(std::move(bytes));
}

// Valid positions run from 0 to the count minus 1; position 2 of 2 dates throws with "idx (2) is
// out of range (2)".
std::int64_t modificationDateAt(const YPTOLegacyFullSync& sync, std::size_t position) {
    if (position >= sync.modificationDatesCount())
        throw common::PlatformException("NSRangeException", "idx (" + std::to_string(position) + ") is out of range (" +
                                                                std::to_string(sync.modificationDatesCount()) + ")");
    return sync.modificationDateAtIndex(position);
}

// An empty list gives nullopt, so a vector returned here holds at least one date.
std::optional<std::vector<common::Date>> modificationDatesAsDates(const YPTOLegacyFullSync& sync) {
    if (sync.modificationDatesCount() == 0) return std::nullopt;
    std::vector<common::Date> dates;
    for (std::size_t i = 0; i < sync.modificationDatesCount(); ++i) dates.push_back(dateFromMilliseconds(sync.modificationDateAtIndex(i)));
    return dates;
}

void setModificationDatesAsDates(YPTOLegacyFullSync& sync, const std::vector<common::Date>& dates) {
    // Without the clear, the new dates would follow the old ones and no longer line up with their
    // UUIDs.
    sync.clearModificationDates();
    for (const common::Date& date : dates) sync.addModificationDate(millisecondsFromDate(date));
}

// Zeroes the date at the position of the first matching UUID; a later duplicate keeps its date. An
// unknown UUID, or one beyond the dates (position 3 with 2 dates), changes nothing.
void invalidateDateForAssetWithUUID(YPTOLegacyFullSync& sync, const common::Uuid& uuid) {
    const auto uuids = assetUUIDArray(sync);
    for (std::size_t i = 0; i < uuids.size(); ++i) {
        if (uuids[i] != uuid) continue;
        if (i >= sync.modificationDatesCount()) return;
        // The list is written back as a whole, so the change is made on a copy that does not
        // depend on the message's own storage.
        std::vector<std::int64_t> dates(sync.modificationDates().data(), sync.modificationDates().data() + sync.modificationDatesCount());
        dates[i] = 0;
        sync.setModificationDates(dates.data(), dates.size());
        return;
    }
}

// Covers the encoded message, UUIDs and dates alike, so equal hashes rely on the encoder writing
// equal content in the same way. MD5 gives 16 bytes.
common::Bytes lastSyncHash(const YPTOLegacyFullSync& sync) {
    return platform::security::digest(platform::security::DigestAlgorithm::Md5, sync.data());
}

std::optional<common::Date> creationDateAsDate(const YPTOLegacyAsset& asset) { return optionalDate(asset.hasCreationDate(), asset.creationDate()); }
std::optional<common::Date> modificationDateAsDate(const YPTOLegacyAsset& asset) {
    return optionalDate(asset.hasModificationDate(), asset.modificationDate());
}
// An empty optional clears presence, so the date reads back as nullopt rather than as 0
// milliseconds.
void setCreationDateAsDate(YPTOLegacyAsset& asset, std::optional<common::Date> date) {
    if (date) asset.setCreationDate(millisecondsFromDate(*date));
    else asset.setHasCreationDate(false);
}
void setModificationDateAsDate(YPTOLegacyAsset& asset, std::optional<common::Date> date) {
    if (date) asset.setModificationDate(millisecondsFromDate(*date));
    else asset.setHasModificationDate(false);
}

bool includeRepresentationOf(const YPTOLegacyAssetRequest& request) {
    return request.hasIncludeRepresentation() ? request.includeRepresentation() : true;
}
float scaleOf(const YPTOLegacyAssetRepresentation& representation) { return representation.hasScale() ? representation.scale() : 1.0f; }

std::optional<common::Dictionary> metadataDictionary(const YPTOLegacyAsset& asset) { return decodeMetadata(asset.metadata()); }
std::optional<common::Dictionary> metadataDictionary(const YPTOLegacyAssetRepresentation& representation) {
    return decodeMetadata(representation.metadata());
}
// A failed encoding hands setMetadata an empty optional, so the caller learns of the failure only
// from the log.
void setMetadataDictionary(YPTOLegacyAsset& asset, const common::Dictionary& metadata) { asset.setMetadata(encodeMetadata(metadata)); }
void setMetadataDictionary(YPTOLegacyAssetRepresentation& representation, const common::Dictionary& metadata) {
    representation.setMetadata(encodeMetadata(metadata));
}

}  // namespace photosync
