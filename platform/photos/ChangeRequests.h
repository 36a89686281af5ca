#pragma once
// The requests of one library change. A change block fills a ChangeRequests; the library then
// applies them in the order they were made, all or none: resource files are copied into the
// library (never moved), and the records are stored in one transaction.

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/photos/PhotosTypes.h"

namespace platform::photos {

class AssetCreationRequest {
public:
    explicit AssetCreationRequest(common::Uuid uuid);
    // A resource from a file (a host path); the file is copied when the change is applied.
    // A photo resource makes an image, a video resource a video, a photo with a paired video a
    // live photo.
    void addResource(ResourceType type, std::filesystem::path file);
    void setCreationDate(std::optional<common::Date> date) { creationDate_ = date; }
    void setModificationDate(std::optional<common::Date> date) { modificationDate_ = date; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    const std::string& placeholderLocalIdentifier() const { return placeholder_; }

private:
    friend class LibraryStore;
    common::Uuid uuid_;
    std::string placeholder_;
    std::vector<std::pair<ResourceType, std::filesystem::path>> resources_;
    std::optional<common::Date> creationDate_, modificationDate_;
    bool hidden_ = false;
};

class AssetChangeRequest {
public:
    explicit AssetChangeRequest(const Asset& asset) : objectID_(asset.objectID), uuid_(asset.uuid) {}
    // Replaces the rendered content: an adjustment with the rendered photo and, for a live
    // photo, the rendered video complement (host paths, copied).
    void setAdjustmentData(AdjustmentData adjustment, std::optional<std::filesystem::path> renderedContent,
                           std::optional<std::filesystem::path> renderedVideoComplement);
    void setCreationDate(std::optional<common::Date> date) { creationDate_ = date; }
    void setModificationDate(std::optional<common::Date> date) { modificationDate_ = date; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    void setFlickraVisibilityState(std::int32_t state) { visibility_ = state; }
    // Makes a photo without a video a live photo: the movie (a host path, copied) becomes its
    // paired video resource, the still shown `stillDisplayTime` seconds into it.
    void addPairedVideo(std::filesystem::path file, double stillDisplayTime) {
        pairedVideo_ = std::move(file);
        stillDisplayTime_ = stillDisplayTime;
    }

private:
    friend class LibraryStore;
    struct Adjustment {
        AdjustmentData data;
        std::optional<std::filesystem::path> photo, video;
    };
    std::int64_t objectID_;
    common::Uuid uuid_;
    std::optional<Adjustment> adjustment_;
    std::optional<std::optional<common::Date>> creationDate_, modificationDate_;
    std::optional<bool> hidden_;
    std::optional<std::int32_t> visibility_;
    std::optional<std::filesystem::path> pairedVideo_;
    double stillDisplayTime_ = 0;
};

class CollectionCreationRequest {
public:
    CollectionCreationRequest(common::Uuid uuid, std::string title);
    const std::string& placeholderLocalIdentifier() const { return placeholder_; }

private:
    friend class LibraryStore;
    common::Uuid uuid_;
    std::string title_;
    std::string placeholder_;
};

class CollectionChangeRequest {
public:
    explicit CollectionChangeRequest(const AssetCollection& collection) : objectID_(collection.objectID) {}
    // Assets already in it are not added again; those not in it are not removed; assets gone
    // from the library by then are left out.
    void addAssets(const std::vector<std::shared_ptr<const Asset>>& assets);
    void removeAssets(const std::vector<std::shared_ptr<const Asset>>& assets);
    void setTitle(std::string title) { title_ = std::move(title); }

private:
    friend class LibraryStore;
    std::int64_t objectID_;
    std::vector<std::int64_t> add_, remove_;
    std::optional<std::string> title_;
};

class ChangeRequests {
public:
    // A new asset under `uuid` (a fresh one when none).
    AssetCreationRequest& createAsset(std::optional<common::Uuid> uuid = std::nullopt);
    // A new video asset from a movie file.
    AssetCreationRequest& createVideoAsset(std::filesystem::path file, std::optional<common::Uuid> uuid = std::nullopt);
    AssetChangeRequest& changeAsset(const Asset& asset);
    // Objects already gone are skipped.
    void deleteAssets(const std::vector<std::shared_ptr<const Asset>>& assets);
    CollectionCreationRequest& createCollection(std::string title, std::optional<common::Uuid> uuid = std::nullopt);
    CollectionChangeRequest& changeCollection(const AssetCollection& collection);
    void deleteCollections(const std::vector<std::shared_ptr<const AssetCollection>>& collections);

    bool empty() const { return requests_.empty(); }

    struct DeleteAssets {
        std::vector<std::int64_t> ids;
    };
    struct DeleteCollections {
        std::vector<std::int64_t> ids;
    };

private:
    friend class LibraryStore;
    using Request = std::variant<AssetCreationRequest, AssetChangeRequest, DeleteAssets, CollectionCreationRequest,
                                 CollectionChangeRequest, DeleteCollections>;
    // A deque keeps the references handed out valid as requests are added.
    std::deque<Request> requests_;
};

}  // namespace platform::photos
