#include "platform/photos/LibraryStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photos/PhotosFixture.h"

namespace platform::photos {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDcfDirectory = "/DCIM/100APPLE";
constexpr const char* kMutationsDirectory = "/PhotoData/Mutations/DCIM/100APPLE";

constexpr std::string_view kStoreSchema = R"(
CREATE TABLE asset (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    uuid TEXT NOT NULL,
    media_type INTEGER NOT NULL,
    subtypes INTEGER NOT NULL,
    creation REAL,
    modification REAL,
    hidden INTEGER NOT NULL DEFAULT 0,
    visibility INTEGER NOT NULL DEFAULT 0,
    adjustment_format TEXT,
    adjustment_version TEXT,
    adjustment_data BLOB,
    rendered_photo TEXT,
    rendered_video TEXT,
    content_version INTEGER NOT NULL DEFAULT 0,
    still_display_time REAL);
CREATE INDEX asset_uuid ON asset (uuid);
CREATE TABLE resource (
    asset INTEGER NOT NULL REFERENCES asset (id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    type INTEGER NOT NULL,
    path TEXT NOT NULL,
    original_name TEXT NOT NULL,
    size INTEGER NOT NULL,
    PRIMARY KEY (asset, position));
CREATE TABLE collection (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    uuid TEXT NOT NULL UNIQUE,
    type INTEGER NOT NULL,
    subtype INTEGER NOT NULL,
    title TEXT NOT NULL,
    content_version INTEGER NOT NULL DEFAULT 0);
CREATE TABLE member (
    collection INTEGER NOT NULL REFERENCES collection (id) ON DELETE CASCADE,
    asset INTEGER NOT NULL REFERENCES asset (id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    PRIMARY KEY (collection, asset));
)";

common::Error photosError(PhotosError code, std::string description) {
    return common::Error(std::string(kPhotosErrorDomain), static_cast<std::int64_t>(code), std::move(description));
}

std::optional<double> seconds(const std::optional<common::Date>& date) {
    return date ? std::optional<double>(date->seconds) : std::nullopt;
}
std::optional<common::Date> dateOf(const std::optional<double>& seconds) {
    return seconds ? std::optional<common::Date>(common::Date{*seconds}) : std::nullopt;
}

std::string stemFor(std::int64_t id) {
    char stem[32];
    std::snprintf(stem, sizeof stem, "IMG_%04lld", static_cast<long long>(id));
    return stem;
}

std::string upperExtension(const fs::path& file, const char* fallback) {
    std::string extension = file.extension().string();
    if (extension.size() < 2 || extension.size() > 11) return fallback;
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return extension;
}

// The size of a regular file fit to be a resource.
common::Result<std::uint64_t> resourceFileSize(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return common::fail(photosError(PhotosError::InvalidResource, "No resource file at " + file.string()));
    if (status.st_size == 0) return common::fail(photosError(PhotosError::InvalidResource, "Empty resource file " + file.string()));
    return static_cast<std::uint64_t>(status.st_size);
}

const char* requestKind(const auto& request) {
    using T = std::decay_t<decltype(request)>;
    if constexpr (std::same_as<T, AssetCreationRequest>) return "CreateAsset";
    else if constexpr (std::same_as<T, AssetChangeRequest>) return "ChangeAsset";
    else if constexpr (std::same_as<T, CollectionCreationRequest>) return "CreateCollection";
    else if constexpr (std::same_as<T, CollectionChangeRequest>) return "ChangeCollection";
    else if constexpr (std::same_as<T, ChangeRequests::DeleteCollections>) return "DeleteCollections";
    else return "DeleteAssets";
}

}  // namespace

// One change being applied: the objects it touched (none: deleted), the files it made (removed
// if it fails) and the files it replaced (removed once it commits).
class LibraryStore::Applier {
public:
    Applier(LibraryStore& store, const Snapshot& base, const common::Value& fixture)
        : store_(store), base_(base), fixture_(fixture) {}

    common::Result<void> run(const ChangeRequests& requests) {
        for (const auto& request : requests.requests_) TRY(std::visit([&](const auto& r) { return checkInjected(r); }, request));
        for (const auto& request : requests.requests_) TRY(std::visit([&](const auto& r) { return apply(r); }, request));
        return {};
    }

    std::shared_ptr<const Snapshot> result() const {
        auto next = std::make_shared<Snapshot>();
        next->generation = base_.generation + 1;
        merge(base_.assets, assets_, next->assets);
        merge(base_.collections, collections_, next->collections);
        return next;
    }

    void discardMadeFiles() {
        std::error_code ec;
        for (const fs::path& file : made_) fs::remove(file, ec);
    }
    void removeReplacedFiles() {
        std::error_code ec;
        for (const fs::path& file : replaced_) fs::remove(file, ec);
    }

private:
    template <class T>
    static void merge(const std::vector<std::shared_ptr<const T>>& base, const std::map<std::int64_t, std::shared_ptr<const T>>& touched,
                      std::vector<std::shared_ptr<const T>>& out) {
        out.reserve(base.size() + touched.size());
        auto next = touched.begin();
        for (const auto& object : base) {
            for (; next != touched.end() && next->first < object->objectID; ++next)
                if (next->second) out.push_back(next->second);
            if (next != touched.end() && next->first == object->objectID) {
                if (next->second) out.push_back(next->second);
                ++next;
            } else {
                out.push_back(object);
            }
        }
        for (; next != touched.end(); ++next)
            if (next->second) out.push_back(next->second);
    }

    std::shared_ptr<const Asset> asset(std::int64_t id) const {
        if (auto it = assets_.find(id); it != assets_.end()) return it->second;
        return base_.asset(id);
    }
    std::shared_ptr<const AssetCollection> collection(std::int64_t id) const {
        if (auto it = collections_.find(id); it != collections_.end()) return it->second;
        return base_.collection(id);
    }
    bool uuidInUse(const common::Uuid& uuid) const {
        for (const auto& [id, object] : assets_)
            if (object && object->uuid == uuid) return true;
        return std::any_of(base_.assets.begin(), base_.assets.end(), [&](const auto& a) {
            return a->uuid == uuid && (!assets_.count(a->objectID) || assets_.at(a->objectID));
        });
    }

    common::Result<void> checkInjected(const auto& request) const {
        const char* kind = requestKind(request);
        if (const common::Array* failing = fixture_.arrayAt("FailingChanges"))
            for (const common::Value& entry : *failing)
                if (entry.stringOr("") == kind)
                    return common::fail(photosError(PhotosError::ChangeFailed, std::string("Injected failure of ") + kind));
        return {};
    }

    common::Result<void> copyIn(const fs::path& from, const std::string& devicePath) {
        const fs::path to = common::fs::hostPath(devicePath);
        std::error_code ec;
        fs::create_directories(to.parent_path(), ec);
        if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec))
            return common::fail(photosError(PhotosError::InvalidResource, "Could not copy " + from.string() + " into the library: " + ec.message()));
        made_.push_back(to);
        return {};
    }

    common::Result<void> apply(const AssetCreationRequest& request) {
        if (!fixture_.boolAt("AllowDuplicateUUIDs").value_or(false) && uuidInUse(request.uuid_))
            return common::fail(photosError(PhotosError::IdentifierInUse, "An asset with UUID " + request.uuid_.string() + " exists"));
        int photos = 0, videos = 0, paired = 0;
        std::vector<std::uint64_t> sizes;
        for (const auto& [type, file] : request.resources_) {
            sizes.push_back(TRY(resourceFileSize(file)));
            photos += type == ResourceType::Photo;
            videos += type == ResourceType::Video;
            paired += type == ResourceType::PairedVideo;
        }
        if (photos + videos != 1 || (paired && !photos) || paired > 1)
            return common::fail(photosError(PhotosError::InvalidResource, "A new asset needs one photo or one video resource"));
        auto asset = std::make_shared<Asset>();
        asset->uuid = request.uuid_;
        asset->localIdentifier = request.placeholder_;
        asset->mediaType = photos ? MediaType::Image : MediaType::Video;
        asset->mediaSubtypes = paired ? kSubtypeFlickra : 0;
        const common::Date now = common::now();
        asset->creationDate = request.creationDate_.value_or(now);
        asset->modificationDate = request.modificationDate_.value_or(now);
        asset->hidden = request.hidden_;
        TRY(store_.db_->execute("INSERT INTO asset (uuid, media_type, subtypes, creation, modification, hidden) VALUES (?, ?, ?, ?, ?, ?)",
                                asset->uuid.string(), static_cast<std::int64_t>(asset->mediaType), asset->mediaSubtypes,
                                seconds(asset->creationDate), seconds(asset->modificationDate), asset->hidden));
        asset->objectID = store_.db_->lastInsertRowId();
        const std::string stem = stemFor(asset->objectID);
        for (std::size_t i = 0; i < request.resources_.size(); ++i) {
            const auto& [type, file] = request.resources_[i];
            const char* fallback = type == ResourceType::Photo ? ".JPG" : type == ResourceType::AdjustmentData ? ".PLIST" : ".MOV";
            std::string extension = type == ResourceType::Video || type == ResourceType::PairedVideo ? ".MOV" : upperExtension(file, fallback);
            // A second resource of the group keeps the stem with its own suffix.
            const std::string name = stem + (i == 0 || type == ResourceType::PairedVideo ? "" : "_" + std::to_string(i)) + extension;
            Resource resource{type, std::string(photolibrary::kBaseDirectory) + kDcfDirectory + "/" + name,
                              file.filename().string(), sizes[i]};
            TRY(copyIn(file, resource.devicePath));
            TRY(store_.db_->execute("INSERT INTO resource (asset, position, type, path, original_name, size) VALUES (?, ?, ?, ?, ?, ?)",
                                    asset->objectID, static_cast<std::int64_t>(i), static_cast<std::int64_t>(type), resource.devicePath,
                                    resource.originalFilename, resource.size));
            asset->resources.push_back(std::move(resource));
        }
        assets_[asset->objectID] = asset;
        return {};
    }

    common::Result<void> apply(const AssetChangeRequest& request) {
        auto current = asset(request.objectID_);
        if (!current) return common::fail(photosError(PhotosError::ObjectNotFound, "The asset " + request.uuid_.string() + " is gone"));
        auto next = std::make_shared<Asset>(*current);
        if (request.adjustment_) {
            if (const common::Array* list = fixture_.arrayAt("OrientationErrorUUIDs"))
                for (const common::Value& entry : *list)
                    if (common::Uuid::parse(entry.stringOr("")) == current->uuid)
                        return common::fail(photosError(PhotosError::InvalidImageOrientation, "Invalid image orientation"));
            ++next->contentVersion;
            const std::string base = std::string(photolibrary::kBaseDirectory) + kMutationsDirectory + "/" + stemFor(next->objectID) +
                                     "/Adjustments/FullSizeRender-" + std::to_string(next->contentVersion);
            auto render = [&](const std::optional<fs::path>& from, const char* extension, std::optional<std::string>& path) -> common::Result<void> {
                if (path) replaced_.push_back(common::fs::hostPath(*path));
                path.reset();
                if (!from) return {};
                TRY(resourceFileSize(*from));
                path = base + extension;
                TRY(copyIn(*from, *path));
                return {};
            };
            TRY(render(request.adjustment_->photo, ".jpg", next->renderedPhotoPath));
            TRY(render(request.adjustment_->video, ".mov", next->renderedVideoComplementPath));
            next->adjustment = request.adjustment_->data;
        }
        if (request.pairedVideo_) {
            if (next->mediaType != MediaType::Image || next->resource(ResourceType::PairedVideo))
                return common::fail(photosError(PhotosError::InvalidResource, "Only a photo without a video takes a paired video"));
            Resource resource{ResourceType::PairedVideo, std::string(photolibrary::kBaseDirectory) + kDcfDirectory + "/" + stemFor(next->objectID) + ".MOV",
                              request.pairedVideo_->filename().string(), TRY(resourceFileSize(*request.pairedVideo_))};
            TRY(copyIn(*request.pairedVideo_, resource.devicePath));
            TRY(store_.db_->execute("INSERT INTO resource (asset, position, type, path, original_name, size) VALUES (?, ?, ?, ?, ?, ?)",
                                    next->objectID, static_cast<std::int64_t>(next->resources.size()),
                                    static_cast<std::int64_t>(ResourceType::PairedVideo), resource.devicePath, resource.originalFilename,
                                    resource.size));
            next->resources.push_back(std::move(resource));
            next->mediaSubtypes |= kSubtypeFlickra;
            next->stillDisplayTime = request.stillDisplayTime_;
            ++next->contentVersion;
        }
        if (request.creationDate_) next->creationDate = *request.creationDate_;
        if (request.modificationDate_) next->modificationDate = *request.modificationDate_;
        if (request.hidden_) next->hidden = *request.hidden_;
        if (request.visibility_) next->flickraVisibilityState = *request.visibility_;
        const AdjustmentData none;
        const AdjustmentData& adjustment = next->adjustment ? *next->adjustment : none;
        TRY(store_.db_->execute("UPDATE asset SET subtypes = ?, creation = ?, modification = ?, hidden = ?, visibility = ?, adjustment_format = ?, "
                                "adjustment_version = ?, adjustment_data = ?, rendered_photo = ?, rendered_video = ?, content_version = ?, "
                                "still_display_time = ? WHERE id = ?",
                                next->mediaSubtypes, seconds(next->creationDate), seconds(next->modificationDate), next->hidden, next->flickraVisibilityState,
                                next->adjustment ? std::optional(adjustment.formatIdentifier) : std::nullopt,
                                next->adjustment ? std::optional(adjustment.formatVersion) : std::nullopt,
                                next->adjustment ? std::optional(adjustment.data) : std::nullopt, next->renderedPhotoPath,
                                next->renderedVideoComplementPath, static_cast<std::int64_t>(next->contentVersion), next->stillDisplayTime,
                                next->objectID));
        assets_[next->objectID] = next;
        return {};
    }

    common::Result<void> apply(const ChangeRequests::DeleteAssets& request) {
        std::set<std::int64_t> gone;
        for (std::int64_t id : request.ids) {
            auto current = asset(id);
            if (!current) continue;
            TRY(store_.db_->execute("DELETE FROM asset WHERE id = ?", id));
            for (const Resource& resource : current->resources) replaced_.push_back(resource.hostPath());
            for (const auto* path : {&current->renderedPhotoPath, &current->renderedVideoComplementPath})
                if (*path) replaced_.push_back(common::fs::hostPath(**path));
            assets_[id] = nullptr;
            gone.insert(id);
        }
        if (gone.empty()) return {};
        // The members go with the asset (the store cascades); the albums change with them.
        auto drop = [&](const std::shared_ptr<const AssetCollection>& album) {
            if (!album || std::none_of(album->members.begin(), album->members.end(), [&](std::int64_t m) { return gone.count(m); })) return;
            auto next = std::make_shared<AssetCollection>(*album);
            std::erase_if(next->members, [&](std::int64_t m) { return gone.count(m) != 0; });
            ++next->contentVersion;
            collections_[next->objectID] = next;
        };
        for (const auto& album : base_.collections)
            if (!collections_.count(album->objectID)) drop(album);
        for (auto [id, album] : collections_) drop(album);
        for (const auto& [id, album] : collections_)
            if (album) TRY(store_.db_->execute("UPDATE collection SET content_version = ? WHERE id = ?", static_cast<std::int64_t>(album->contentVersion), id));
        return {};
    }

    common::Result<void> apply(const CollectionCreationRequest& request) {
        auto album = std::make_shared<AssetCollection>();
        album->uuid = request.uuid_;
        album->localIdentifier = request.placeholder_;
        album->title = request.title_;
        auto inserted = store_.db_->execute("INSERT INTO collection (uuid, type, subtype, title) VALUES (?, ?, ?, ?)", album->uuid.string(),
                                            static_cast<std::int64_t>(album->type), static_cast<std::int64_t>(album->subtype), album->title);
        if (!inserted) return common::fail(photosError(PhotosError::IdentifierInUse, "An album with UUID " + album->uuid.string() + " exists"));
        album->objectID = store_.db_->lastInsertRowId();
        collections_[album->objectID] = album;
        return {};
    }

    common::Result<void> apply(const CollectionChangeRequest& request) {
        auto current = collection(request.objectID_);
        if (!current) return common::fail(photosError(PhotosError::ObjectNotFound, "The album is gone"));
        auto next = std::make_shared<AssetCollection>(*current);
        if (request.title_) next->title = *request.title_;
        for (std::int64_t id : request.add_)
            if (asset(id) && std::find(next->members.begin(), next->members.end(), id) == next->members.end()) next->members.push_back(id);
        const std::set<std::int64_t> removed(request.remove_.begin(), request.remove_.end());
        std::erase_if(next->members, [&](std::int64_t m) { return removed.count(m) != 0; });
        if (next->members != current->members) ++next->contentVersion;
        TRY(store_.db_->execute("UPDATE collection SET title = ?, content_version = ? WHERE id = ?", next->title,
                                static_cast<std::int64_t>(next->contentVersion), next->objectID));
        TRY(store_.db_->execute("DELETE FROM member WHERE collection = ?", next->objectID));
        for (std::size_t i = 0; i < next->members.size(); ++i)
            TRY(store_.db_->execute("INSERT INTO member (collection, asset, position) VALUES (?, ?, ?)", next->objectID, next->members[i],
                                    static_cast<std::int64_t>(i)));
        collections_[next->objectID] = next;
        return {};
    }

    common::Result<void> apply(const ChangeRequests::DeleteCollections& request) {
        for (std::int64_t id : request.ids) {
            if (!collection(id)) continue;
            TRY(store_.db_->execute("DELETE FROM collection WHERE id = ?", id));
            collections_[id] = nullptr;
        }
        return {};
    }

    LibraryStore& store_;
    const Snapshot& base_;
    const common::Value& fixture_;
    std::map<std::int64_t, std::shared_ptr<const Asset>> assets_;
    std::map<std::int64_t, std::shared_ptr<const AssetCollection>> collections_;
    std::vector<fs::path> made_, replaced_;
};

common::Result<std::unique_ptr<LibraryStore>> LibraryStore::open() {
    if (PhotosForTesting::state().boolAt("Unobtainable").value_or(false))
        return common::fail(photosError(PhotosError::LibraryUnavailable, "The photo library is unavailable"));
    const std::string base = photolibrary::kBaseDirectory;
    for (const char* folder : {"/PhotoData", kDcfDirectory})
        if (auto made = common::fs::makeDirectories(common::fs::hostPath(base + folder)); !made)
            return common::fail(photosError(PhotosError::LibraryUnavailable, made.error().description()));
    sqlite::DatabaseOptions options;
    options.mode = 0644;
    options.integrity = sqlite::Integrity::CheckAndMoveAside;
    options.schema.version = 2;
    options.schema.create = [](sqlite::Database& db) { return db.executeScript(kStoreSchema); };
    options.schema.migrations = {{2, [](sqlite::Database& db) { return db.executeScript("ALTER TABLE asset ADD COLUMN still_display_time REAL;"); }}};
    auto store = std::make_unique<LibraryStore>(std::make_unique<sqlite::Database>(base + "/PhotoData/Photos.sqlite", std::move(options)));
    if (auto opened = store->db_->open(); !opened)
        return common::fail(photosError(PhotosError::LibraryUnavailable, opened.error().description()));
    store->dataVersion_ = TRY(store->dataVersion());
    store->snapshot_ = TRY(store->load());
    return store;
}

common::Result<std::int64_t> LibraryStore::dataVersion() {
    auto statement = TRY(db_->cached("PRAGMA data_version"));
    TRY(statement.step());
    return statement.integer(0);
}

common::Result<bool> LibraryStore::refreshIfChanged() {
    const std::int64_t version = TRY(dataVersion());
    if (version == dataVersion_) return false;
    dataVersion_ = version;
    snapshot_ = TRY(load());
    return true;
}

common::Result<std::shared_ptr<const Snapshot>> LibraryStore::load() {
    std::map<std::int64_t, std::shared_ptr<Asset>> assets;
    {
        auto rows = TRY(db_->cached("SELECT id, uuid, media_type, subtypes, creation, modification, hidden, visibility, adjustment_format, "
                                    "adjustment_version, adjustment_data, rendered_photo, rendered_video, content_version, still_display_time FROM asset ORDER BY id"));
        while (TRY(rows.step())) {
            auto asset = std::make_shared<Asset>();
            asset->objectID = TRY(rows.integer(0));
            const std::string uuid = TRY(rows.text(1));
            asset->uuid = common::Uuid::parse(uuid).value_or(common::Uuid());
            asset->localIdentifier = assetLocalIdentifierWithUUID(uuid);
            asset->mediaType = static_cast<MediaType>(TRY(rows.integer(2)));
            asset->mediaSubtypes = static_cast<std::uint32_t>(TRY(rows.integer(3)));
            asset->creationDate = dateOf(TRY(rows.optionalReal(4)));
            asset->modificationDate = dateOf(TRY(rows.optionalReal(5)));
            asset->hidden = TRY(rows.integer(6)) != 0;
            asset->flickraVisibilityState = static_cast<std::int32_t>(TRY(rows.integer(7)));
            if (auto format = TRY(rows.optionalText(8)))
                asset->adjustment = AdjustmentData{*format, TRY(rows.optionalText(9)).value_or(""), TRY(rows.optionalBlob(10)).value_or(common::Bytes{})};
            asset->renderedPhotoPath = TRY(rows.optionalText(11));
            asset->renderedVideoComplementPath = TRY(rows.optionalText(12));
            asset->contentVersion = static_cast<std::uint64_t>(TRY(rows.integer(13)));
            asset->stillDisplayTime = TRY(rows.optionalReal(14));
            assets[asset->objectID] = asset;
        }
    }
    {
        auto rows = TRY(db_->cached("SELECT asset, type, path, original_name, size FROM resource ORDER BY asset, position"));
        while (TRY(rows.step()))
            if (auto it = assets.find(TRY(rows.integer(0))); it != assets.end())
                it->second->resources.push_back(Resource{static_cast<ResourceType>(TRY(rows.integer(1))), TRY(rows.text(2)), TRY(rows.text(3)),
                                                         static_cast<std::uint64_t>(TRY(rows.integer(4)))});
    }
    std::map<std::int64_t, std::shared_ptr<AssetCollection>> collections;
    {
        auto rows = TRY(db_->cached("SELECT id, uuid, type, subtype, title, content_version FROM collection ORDER BY id"));
        while (TRY(rows.step())) {
            auto album = std::make_shared<AssetCollection>();
            album->objectID = TRY(rows.integer(0));
            const std::string uuid = TRY(rows.text(1));
            album->uuid = common::Uuid::parse(uuid).value_or(common::Uuid());
            album->localIdentifier = collectionLocalIdentifierWithUUID(uuid);
            album->type = static_cast<CollectionType>(TRY(rows.integer(2)));
            album->subtype = static_cast<CollectionSubtype>(TRY(rows.integer(3)));
            album->title = TRY(rows.text(4));
            album->contentVersion = static_cast<std::uint64_t>(TRY(rows.integer(5)));
            collections[album->objectID] = album;
        }
    }
    {
        auto rows = TRY(db_->cached("SELECT collection, asset FROM member ORDER BY collection, position"));
        while (TRY(rows.step()))
            if (auto it = collections.find(TRY(rows.integer(0))); it != collections.end()) it->second->members.push_back(TRY(rows.integer(1)));
    }
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->generation = snapshot_ ? snapshot_->generation + 1 : 1;
    for (auto& [id, asset] : assets) snapshot->assets.push_back(std::move(asset));
    for (auto& [id, album] : collections) snapshot->collections.push_back(std::move(album));
    return std::shared_ptr<const Snapshot>(std::move(snapshot));
}

common::Result<std::shared_ptr<const Snapshot>> LibraryStore::apply(const ChangeRequests& requests) {
    const common::Value fixture = PhotosForTesting::state();
    if (fixture.boolAt("Unobtainable").value_or(false))
        return common::fail(photosError(PhotosError::LibraryUnavailable, "The photo library is unavailable"));
    if (requests.empty()) return snapshot_;
    Applier applier(*this, *snapshot_, fixture);
    auto committed = [&]() -> common::Result<void> {
        auto transaction = TRY(db_->begin());
        TRY(applier.run(requests));
        return transaction.commit();
    }();
    if (!committed) {
        applier.discardMadeFiles();
        if (committed.error().domain() == kPhotosErrorDomain) return common::fail(committed.error());
        return common::fail(photosError(PhotosError::ChangeFailed, committed.error().description()));
    }
    applier.removeReplacedFiles();
    snapshot_ = applier.result();
    dataVersion_ = TRY(dataVersion());
    return snapshot_;
}

}  // namespace platform::photos
