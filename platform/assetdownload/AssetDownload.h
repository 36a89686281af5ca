#pragma once
// The asset download service: catalogs of assets by type, queries by attribute, downloads
// streamed into a caller's consumer (the archive's bytes go to it as they come off disk, hashed
// and extracted there), and purges. Stand-in for the asset daemon (quorreld, later), running
// inside its clients: what it knows is a shared state file of the device root (catalogs, each
// asset's state and local copy, scripted results), so every process sees the same assets.
//
//   AssetQuery query(kSystemAppAssetType);
//   query.addKeyValuePair("AppBundleID", "com.tamsor.TikloMusic");
//   query.augmentResultsWithState(true);
//   if (query.queryMetaDataSync() == kQueryResultSuccess) query.results().front().startDownloadWithExtractor(...);
//
// A catalog is fetched from its source (an HTTPS URL, trusted through the source's anchor, or a
// fixture file at a "file://" device path) by startCatalogDownload; queries answer from the
// catalog fetched last. Downloads go through the platform's URL loading into the asset's local
// copy (resumed by range after an interruption), then to the consumer. Handlers run on the
// library's own queues. Thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/security/Certificate.h"
#include "platform/zipextract/Extractor.h"

namespace platform::assetdownload {

inline constexpr const char* kSystemAppAssetType = "com.tamsor.Quorrel.SystemApp";

inline constexpr std::int64_t kQueryResultSuccess = 0;
inline constexpr std::int64_t kQueryResultFailed = 1;
inline constexpr std::int64_t kQueryResultNoCatalog = 2;

inline constexpr std::int64_t kDownloadResultSuccess = 0;
inline constexpr std::int64_t kDownloadResultFailed = 1;          // the catalog or the transfer failed
inline constexpr std::int64_t kDownloadResultNoStreamConsumer = 2;  // the provider gave none
inline constexpr std::int64_t kDownloadResultStreamFailed = 3;    // the consumer refused the bytes
inline constexpr std::int64_t kDownloadResultNoSource = 4;        // no catalog source for the type
inline constexpr std::int64_t kDownloadResultAlreadyHaveAsset = 10;

inline constexpr std::int64_t kPurgeResultSuccess = 0;
inline constexpr std::int64_t kPurgeResultNotPresent = 1;
inline constexpr std::int64_t kPurgeResultFailed = 2;

inline constexpr std::int64_t kAssetStateUnknown = 0;
inline constexpr std::int64_t kAssetStateNotPresent = 1;
inline constexpr std::int64_t kAssetStateInstalled = 2;
inline constexpr std::int64_t kAssetStateDownloading = 4;  // only while its downloader runs

// Keys of a catalog entry: {"AssetId", "Attributes", "URL", "HashType" (1-8), "Hash",
// "ArchiveSize", "SpaceNeeded"}; a catalog is {"Assets": [entries]}.
inline constexpr const char* kAssetIdKey = "AssetId";
inline constexpr const char* kAttributesKey = "Attributes";
inline constexpr const char* kURLKey = "URL";
inline constexpr const char* kHashTypeKey = "HashType";
inline constexpr const char* kHashKey = "Hash";
inline constexpr const char* kArchiveSizeKey = "ArchiveSize";
inline constexpr const char* kSpaceNeededKey = "SpaceNeeded";
inline constexpr const char* kAssetsKey = "Assets";

struct DownloadOptions {
    bool discretionary = true;
};

using ResultHandler = std::function<void(std::int64_t result)>;
// Asked once the download may start, before any byte is written: where the archive comes from,
// its hash type and hash, its size and the space its contents need. None refuses the download.
using ExtractorProvider = std::function<std::shared_ptr<zipextract::StreamConsumer>(
    const std::string& url, std::uint64_t hashType, const std::string& hash, std::uint64_t archiveSize,
    std::uint64_t spaceNeeded)>;

class Asset {
public:
    explicit Asset(std::string assetType, common::Dictionary entry, std::optional<std::int64_t> state)
        : assetType_(std::move(assetType)), entry_(std::move(entry)), state_(state) {}

    const std::string& assetType() const { return assetType_; }
    std::string assetId() const;
    common::Dictionary attributes() const;
    // Only for a query that asked for states.
    std::optional<std::int64_t> state() const { return state_; }
    // The device path of the asset's local copy.
    std::string localURL() const;
    common::Value description() const;

    // Answers kDownloadResultAlreadyHaveAsset at once when the local copy is there.
    void startDownloadWithExtractor(ExtractorProvider provider, DownloadOptions options, ResultHandler completion) const;
    // Removes the local copy.
    std::int64_t purge() const;

private:
    std::string assetType_;
    common::Dictionary entry_;
    std::optional<std::int64_t> state_;
};

class AssetQuery {
public:
    explicit AssetQuery(std::string assetType);
    void addKeyValuePair(std::string key, common::Value value);
    void augmentResultsWithState(bool augment);
    std::int64_t queryMetaDataSync();
    // Answered on a queue of the library.
    void queryMetaData(ResultHandler handler);
    std::vector<Asset> results() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Fetches the type's catalog from its source; `then` hears kDownloadResultSuccess or why not.
void startCatalogDownload(const std::string& assetType, DownloadOptions options, ResultHandler then);

struct AssetServerForTesting {
    // Where the type's catalog comes from: an HTTPS URL trusted through `anchor`, or "file://"
    // and a device path.
    static common::Result<void> setCatalogSource(const std::string& assetType, const std::string& url,
                                                 const std::optional<security::Certificate>& anchor);
    // The next downloads of the asset answer these results, one each, without transferring.
    static common::Result<void> scriptDownloadResults(const std::string& assetId, std::vector<std::int64_t> results);
    // {"Catalogs", "Assets": {id: {"State", ...}}, "Downloads": [{"AssetId", "Discretionary"}],
    // "CatalogDownloads": [{"AssetType", "Discretionary"}], "Purges": [id]}.
    static common::Result<common::Dictionary> state();
};

}  // namespace platform::assetdownload
