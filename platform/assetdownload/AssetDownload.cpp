/*
 * Queries, downloads and purges assets whose catalogs, sources and presence live in one shared
 * state record. A catalog download stores the asset list of a type, a query filters that list into
 * Asset values, and an asset download fetches an archive to a local file and then feeds it in
 * chunks to a consumer the caller provides. The asynchronous entry points start on the global
 * queue, and an asset transfer continues on a serial queue of its own. Whether an asset is present
 * is judged from the record, the file on disk and the process that said it was downloading.
 */
#include "platform/assetdownload/AssetDownload.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Peer.h"
#include "platform/sharedstate/SharedStateFile.h"
#include "platform/url/URLSession.h"

namespace platform::assetdownload {

namespace {

const common::Log kLog{"com.tamsor.platform.assetdownload", "download"};

// Local copies of downloaded assets, one folder per type.
constexpr const char* kLocalFolder = "/private/var/mobile/Library/Caches/com.tamsor.assetdownload";
// What the consumer is given at a time: bounded memory, whatever the archive's size.
constexpr std::size_t kStreamChunk = 512 * 1024;
constexpr const char* kFileScheme = "file://";

const sharedstate::SharedStateFile& record() {
    static const sharedstate::SharedStateFile file("assetdownload", "assets.plist");
    return file;
}

// Anything that is not a dictionary is replaced, so callers can set entries at once. The reference
// points into `state` and must not outlive the update that supplied it.
common::Value& table(common::Dictionary& state, const char* key) {
    common::Value& value = state[key];
    if (!value.isDictionary()) value = common::Dictionary{};
    return value;
}

void append(common::Dictionary& state, const char* key, common::Value entry) {
    common::Value& list = state[key];
    if (!list.isArray()) list = common::Array{};
    list.append(std::move(entry));
}

// Turns a type or id into a single path component: "a/b c" becomes "a_b_c". The names "", "." and
// ".." become "_", since they would otherwise name no file or a folder.
std::string safeName(std::string name) {
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    return name.empty() || name == "." || name == ".." ? "_" : name;
}

// Whether the process that said it downloads the asset still runs (a killed one does not).
bool downloaderRuns(const common::Value& asset) {
    // A process id can be reused after its process ends, so the unique id stored beside it has to
    // match as well. An entry that lacks either one is not downloading.
    auto pid = asset.int64At("DownloaderPid");
    auto id = asset.uint64At("DownloaderId");
    if (!pid || !id) return false;
    auto pidfd = ipc::openPidfd(static_cast<pid_t>(*pid));
    return pidfd && ipc::uniqueProcessIdOf(pidfd->borrow()) == *id;
}

// Order matters: a running download wins over Present, and Present counts only while the file
// exists, so a cache emptied by something else reads as not present. It works on a dictionary
// already read, which lets it be called from inside an update.
std::int64_t stateOf(const common::Dictionary& state, const std::string& assetId, const std::string& localPath) {
    const common::Value assets(state.count("Assets") ? state.at("Assets") : common::Value(common::Dictionary{}));
    const common::Value* asset = assets.find(assetId);
    if (asset && downloaderRuns(*asset)) return kAssetStateDownloading;
    std::error_code ec;
    if (asset && asset->boolAt("Present").value_or(false) && std::filesystem::exists(common::fs::hostPath(localPath), ec))
        return kAssetStateInstalled;
    return kAssetStateNotPresent;
}

// The asset's entry is replaced whole and not merged, so any key left out of `values` is gone
// afterwards.
common::Result<void> setAsset(const std::string& assetId, common::Dictionary values) {
    return record().update([&](common::Dictionary& state) -> common::Result<void> {
        table(state, "Assets").set(assetId, common::Value(std::move(values)));
        return {};
    });
}

// List items that are not data or do not parse as certificates are skipped without a report, so
// the result can be shorter than the list, or empty.
std::vector<security::Certificate> anchorsOf(const common::Value& source) {
    std::vector<security::Certificate> anchors;
    if (const common::Array* list = source.arrayAt("Anchors"))
        for (const common::Value& der : *list)
            if (const common::Bytes* bytes = der.data())
                if (auto certificate = security::Certificate::fromDer(*bytes)) anchors.push_back(std::move(*certificate));
    return anchors;
}

// The source of a type: its URL and anchors; none when the type has none.
std::optional<common::Value> sourceOf(const std::string& assetType) {
    auto state = record().read();
    // An unreadable record looks the same to callers as a type with no source.
    if (!state) return std::nullopt;
    const common::Value sources(state->count("Sources") ? state->at("Sources") : common::Value());
    const common::Value* source = sources.find(assetType);
    return source ? std::optional(*source) : std::nullopt;
}

Queue libraryQueue() { return Queue::global(); }

// One download: the transfer into the local copy, then the copy into the consumer.
struct Download : std::enable_shared_from_this<Download> {
    Asset asset;
    std::shared_ptr<zipextract::StreamConsumer> consumer;
    ResultHandler completion;
    // The transfer's result and the consumer's replies are handled here one at a time, so the
    // members need no lock.
    Queue queue = Queue::serial("com.tamsor.platform.assetdownload.transfer");
    std::shared_ptr<url::Session> session;
    // Stays open from chunk to chunk; its read position is what tells how far the consumer has
    // been fed.
    std::ifstream copy;

    Download(Asset a, std::shared_ptr<zipextract::StreamConsumer> c, ResultHandler done)
        : asset(std::move(a)), consumer(std::move(c)), completion(std::move(done)) {}

    // The common end of a download, good or bad. The record is updated before the caller is told,
    // so a completion that checks the asset's state sees the outcome. Clearing the handler keeps a
    // second call from answering twice.
    void finish(std::int64_t result) {
        const bool present = result == kDownloadResultSuccess;
        // The transfer may have failed before there was a file, so an error from the removal is
        // ignored.
        if (!present) {
            std::error_code ec;
            std::filesystem::remove(common::fs::hostPath(asset.localURL()), ec);
        }
        // Writing Present alone also drops the downloader's ids. If they stayed, stateOf would
        // report a download for as long as this process runs.
        if (auto saved = setAsset(asset.assetId(), {{"Present", present}}); !saved)
            kLog.error("Cannot record asset %{public}s: %@", asset.assetId(), saved.error());
        // There is no session yet when the local folder could not be made.
        if (session) session->invalidateAndCancel();
        auto done = std::move(completion);
        completion = nullptr;
        if (done) done(result);
    }

    void transferred(common::Result<url::Response> response) {
        // A completed exchange can still carry an HTTP error, so only statuses from 200 to 299
        // count as a download.
        if (!response || response->statusCode < 200 || response->statusCode > 299) {
            kLog.error("Downloading asset %{public}s failed: %{public}s", asset.assetId(),
                       response ? "status " + std::to_string(response->statusCode) : response.error().description());
            return finish(kDownloadResultFailed);
        }
        copy.open(common::fs::hostPath(asset.localURL()), std::ios::binary);
        if (!copy) return finish(kDownloadResultFailed);
        supplyNext();
    }

    void supplyNext() {
        // The buffer is cut to what was really read. An archive of 1200000 bytes gives chunks of
        // 524288, 524288 and 151424 bytes; the next read yields nothing and ends the stream.
        common::Bytes chunk(kStreamChunk);
        copy.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        chunk.resize(static_cast<std::size_t>(copy.gcount()));
        if (chunk.empty()) return finishStream();
        // The next chunk is read only after the consumer has answered, which keeps a slow consumer
        // from piling up data. Going through the queue brings the answer back to the serial order,
        // and keeps a consumer that answers at once from nesting one call inside another for each
        // chunk.
        consumer->supplyBytes(std::move(chunk), [self = shared_from_this()](common::Result<bool> complete) {
            self->queue.async([self, complete = std::move(complete)] {
                if (!complete) {
                    kLog.error("The consumer refused asset %{public}s: %@", self->asset.assetId(), complete.error());
                    return self->finish(kDownloadResultStreamFailed);
                }
                // True means the consumer needs no more, so the rest of the file is not read.
                if (*complete) return self->finishStream();
                self->supplyNext();
            });
        });
    }

    void finishStream() {
        // Success depends on the consumer's last word: an archive that arrived whole is still
        // removed and reported as a stream failure if the consumer cannot finish.
        consumer->finishStream([self = shared_from_this()](common::Result<void> finished) {
            self->queue.async([self, finished = std::move(finished)] {
                if (!finished) kLog.error("The consumer of asset %{public}s failed: %@", self->asset.assetId(), finished.error());
                self->finish(finished ? kDownloadResultSuccess : kDownloadResultStreamFailed);
            });
        });
    }
};

}  // namespace

std::string Asset::assetId() const {
    const common::Value entry(entry_);
    const std::string* id = entry.stringAt(kAssetIdKey);
    return id ? *id : std::string();
}

common::Dictionary Asset::attributes() const {
    const common::Value entry(entry_);
    const common::Dictionary* found = entry.dictionaryAt(kAttributesKey);
    return found ? *found : common::Dictionary{};
}

// The path follows from type and id alone, so downloads, purges and state checks agree on it
// without storing it. Type "maps/eu" with id "42" ends in "/maps_eu/42.zip".
std::string Asset::localURL() const {
    return std::string(kLocalFolder) + "/" + safeName(assetType_) + "/" + safeName(assetId()) + ".zip";
}

common::Value Asset::description() const {
    common::Dictionary shown = entry_;
    if (state_) shown["State"] = common::Value::int64(*state_);
    return common::Value(std::move(shown));
}

void Asset::startDownloadWithExtractor(ExtractorProvider provider, DownloadOptions options, ResultHandler completion) const {
    // The task works on its own copy of the asset, so the caller's object may be gone by the time
    // it runs.
    libraryQueue().async([asset = *this, provider = std::move(provider), options, completion = std::move(completion)]() mutable {
        const std::string id = asset.assetId();
        std::optional<std::int64_t> scripted;
        std::int64_t current = kAssetStateNotPresent;
        // The request is logged first, even when the answer turns out to be scripted or the asset
        // is already installed. If the record cannot be updated, nothing is downloaded.
        auto logged = record().update([&](common::Dictionary& state) -> common::Result<void> {
            append(state, "Downloads", common::Dictionary{{"AssetId", id}, {"Discretionary", options.discretionary}});
            common::Value& results = table(state, "ScriptedResults");
            // Scripted results are used up from the front, one per request; once the list is
            // empty, requests go on to a real download.
            if (common::Value* waiting = results.find(id); waiting && waiting->array() && !waiting->array()->empty()) {
                scripted = waiting->array()->front().asInt64();
                waiting->array()->erase(waiting->array()->begin());
            }
            current = stateOf(state, id, asset.localURL());
            return {};
        });
        if (!logged) return completion(kDownloadResultFailed);
        if (scripted) return completion(*scripted);
        if (current == kAssetStateInstalled) return completion(kDownloadResultAlreadyHaveAsset);
        const common::Value entry(asset.description());
        const std::string* url = entry.stringAt(kURLKey);
        auto source = sourceOf(asset.assetType());
        if (!url) return completion(kDownloadResultFailed);
        // Hash, type and size fields missing from the catalog reach the provider as 0 or an empty
        // string. It is asked before the asset's entry is changed, so a provider that declines
        // leaves the recorded state as it was.
        auto consumer = provider(*url, entry.uint64At(kHashTypeKey).value_or(0),
                                 entry.stringAt(kHashKey) ? *entry.stringAt(kHashKey) : std::string(),
                                 entry.uint64At(kArchiveSizeKey).value_or(0), entry.uint64At(kSpaceNeededKey).value_or(0));
        if (!consumer) return completion(kDownloadResultNoStreamConsumer);
        // Once these ids are stored, the asset reads as downloading while this process runs, so
        // the exits after this point have to go through finish() to clear them.
        auto pidfd = ipc::openPidfd(::getpid());
        (void)setAsset(id, {{"Present", false},
                            {"DownloaderPid", common::Value::int64(::getpid())},
                            {"DownloaderId", common::Value::uint64(pidfd ? ipc::uniqueProcessIdOf(pidfd->borrow()) : 0)}});
        auto download = std::make_shared<Download>(asset, std::move(consumer), std::move(completion));
        const auto folder = common::fs::hostPath(asset.localURL()).parent_path();
        if (auto made = common::fs::makeDirectories(folder); !made) return download->finish(kDownloadResultFailed);
        // The source only supplies anchors here. The URL comes from the catalog entry, so a type
        // with no source can still be downloaded.
        download->session = url::Session::create({.anchors = source ? anchorsOf(*source) : std::vector<security::Certificate>{},
                                                  .clientIdentity = {},
                                                  .label = "com.tamsor.platform.assetdownload.session"});
        // The callback's pointer keeps the Download alive until the transfer reports back.
        download->session->downloadTask({.url = *url}, asset.localURL(), download->queue,
                                        [download](common::Result<url::Response> response) {
                                            download->transferred(std::move(response));
                                        });
    });
}

std::int64_t Asset::purge() const {
    const std::string id = assetId();
    std::int64_t result = kPurgeResultSuccess;
    auto purged = record().update([&](common::Dictionary& state) -> common::Result<void> {
        append(state, "Purges", id);
        // An asset that is still downloading is not installed either, so a purge answers not
        // present and leaves the transfer's file alone.
        if (stateOf(state, id, localURL()) != kAssetStateInstalled) {
            result = kPurgeResultNotPresent;
            return {};
        }
        std::error_code ec;
        // A file that has vanished since the check is no error to remove(). On a real failure the
        // entry keeps its Present mark, in line with the file still being there.
        std::filesystem::remove(common::fs::hostPath(localURL()), ec);
        if (ec) result = kPurgeResultFailed;
        else table(state, "Assets").set(id, common::Dictionary{{"Present", false}});
        return {};
    });
    return purged ? result : kPurgeResultFailed;
}

// Copies of a query share this state, so results found by a background query are visible through
// the caller's object. The mutex guards `results` alone; the type, pairs and augment flag must be
// set before a query starts.
struct AssetQuery::State {
    std::string assetType;
    std::vector<std::pair<std::string, common::Value>> pairs;
    bool augment = false;
    std::mutex mutex;
    std::vector<Asset> results;
};

AssetQuery::AssetQuery(std::string assetType) : state_(std::make_shared<State>()) { state_->assetType = std::move(assetType); }

void AssetQuery::addKeyValuePair(std::string key, common::Value value) { state_->pairs.emplace_back(std::move(key), std::move(value)); }

void AssetQuery::augmentResultsWithState(bool augment) { state_->augment = augment; }

std::int64_t AssetQuery::queryMetaDataSync() {
    auto state = record().read();
    if (!state) return kQueryResultFailed;
    const common::Value catalogs(state->count("Catalogs") ? state->at("Catalogs") : common::Value());
    const common::Value* catalog = catalogs.find(state_->assetType);
    // An empty list is still a catalog: it gives success with no results, whereas a type without a
    // list gives its own result code.
    if (!catalog || !catalog->array()) return kQueryResultNoCatalog;
    std::vector<Asset> found;
    for (const common::Value& entry : *catalog->array()) {
        const common::Dictionary* fields = entry.dictionaryAt(kAttributesKey);
        if (!entry.isDictionary() || !fields) continue;
        // With no pairs added this is true, so the query returns each entry that has an attributes
        // dictionary. Otherwise all pairs must be present with equal values.
        const bool matches = std::all_of(state_->pairs.begin(), state_->pairs.end(), [&](const auto& pair) {
            auto value = fields->find(pair.first);
            return value != fields->end() && value->second == pair.second;
        });
        if (!matches) continue;
        Asset asset(state_->assetType, *entry.dictionary(), std::nullopt);
        // The first Asset works out the id and local path that the state lookup needs. All results
        // use the record as read at the start, so later changes to it do not mix in.
        if (state_->augment) asset = Asset(state_->assetType, *entry.dictionary(), stateOf(*state, asset.assetId(), asset.localURL()));
        found.push_back(std::move(asset));
    }
    // The lock is held just for the swap, not for the search. A failed query has already returned
    // and leaves the earlier results in place.
    std::lock_guard lock(state_->mutex);
    state_->results = std::move(found);
    return kQueryResultSuccess;
}

void AssetQuery::queryMetaData(ResultHandler handler) {
    libraryQueue().async([query = *this, handler = std::move(handler)]() mutable { handler(query.queryMetaDataSync()); });
}

std::vector<Asset> AssetQuery::results() const {
    std::lock_guard lock(state_->mutex);
    return state_->results;
}

namespace {

// The list is checked before the record is touched, so a malformed catalog leaves the one stored
// earlier in use.
std::int64_t storeCatalog(const std::string& assetType, const common::Bytes& bytes) {
    auto parsed = common::plist::read(bytes);
    const common::Array* assets = parsed ? parsed->arrayAt(kAssetsKey) : nullptr;
    if (!assets) {
        kLog.error("The catalog of %{public}s is malformed", assetType);
        return kDownloadResultFailed;
    }
    auto stored = record().update([&](common::Dictionary& state) -> common::Result<void> {
        table(state, "Catalogs").set(assetType, *assets);
        return {};
    });
    return stored ? kDownloadResultSuccess : kDownloadResultFailed;
}

}  // namespace

void startCatalogDownload(const std::string& assetType, DownloadOptions options, ResultHandler then) {
    libraryQueue().async([assetType, options, then = std::move(then)]() mutable {
        (void)record().update([&](common::Dictionary& state) -> common::Result<void> {
            append(state, "CatalogDownloads", common::Dictionary{{"AssetType", assetType}, {"Discretionary", options.discretionary}});
            return {};
        });
        auto source = sourceOf(assetType);
        const std::string* url = source ? source->stringAt("CatalogURL") : nullptr;
        if (!url) return then(kDownloadResultNoSource);
        if (url->rfind(kFileScheme, 0) == 0) {
            auto bytes = common::fs::readFile(common::fs::hostPath(url->substr(std::string_view(kFileScheme).size())));
            return then(bytes ? storeCatalog(assetType, *bytes) : kDownloadResultFailed);
        }
        auto session = url::Session::create({.anchors = anchorsOf(*source), .clientIdentity = {},
                                             .label = "com.tamsor.platform.assetdownload.catalog"});
        // The callback holds the session so that it lives until the response arrives, and
        // invalidates it after the result has been handed on.
        session->dataTask({.url = *url}, Queue::serial("com.tamsor.platform.assetdownload.catalog"),
                          [session, assetType, then = std::move(then)](common::Result<url::Response> response) {
                              std::int64_t result = kDownloadResultFailed;
                              if (response && response->statusCode == 200) result = storeCatalog(assetType, response->body);
                              else kLog.error("Fetching the catalog of %{public}s failed", assetType);
                              then(result);
                              session->invalidateAndCancel();
                          });
    });
}

common::Result<void> AssetServerForTesting::setCatalogSource(const std::string& assetType, const std::string& url,
                                                            const std::optional<security::Certificate>& anchor) {
    return record().update([&](common::Dictionary& state) -> common::Result<void> {
        // The source is built afresh, so a call without an anchor also removes one set earlier.
        common::Dictionary source{{"CatalogURL", url}};
        if (anchor) source["Anchors"] = common::Array{anchor->toDer()};
        table(state, "Sources").set(assetType, common::Value(std::move(source)));
        return {};
    });
}

// Replaces any results still waiting for this asset. Later download requests take them in the
// given order, without starting a transfer.
common::Result<void> AssetServerForTesting::scriptDownloadResults(const std::string& assetId, std::vector<std::int64_t> results) {
    return record().update([&](common::Dictionary& state) -> common::Result<void> {
        common::Array values;
        for (std::int64_t result : results) values.push_back(common::Value::int64(result));
        table(state, "ScriptedResults").set(assetId, std::move(values));
        return {};
    });
}

common::Result<common::Dictionary> AssetServerForTesting::state() { return record().read(); }

}  // namespace platform::assetdownload
