#include "platform/photos/ChangeRequests.h"

namespace platform::photos {

namespace {
std::vector<std::int64_t> objectIDs(const auto& objects) {
    std::vector<std::int64_t> ids;
    ids.reserve(objects.size());
    for (const auto& object : objects)
        if (object) ids.push_back(object->objectID);
    return ids;
}
}  // namespace

AssetCreationRequest::AssetCreationRequest(common::Uuid uuid)
    : uuid_(uuid), placeholder_(assetLocalIdentifierWithUUID(uuid.string())) {}

void AssetCreationRequest::addResource(ResourceType type, std::filesystem::path file) { resources_.emplace_back(type, std::move(file)); }

void AssetChangeRequest::setAdjustmentData(AdjustmentData adjustment, std::optional<std::filesystem::path> renderedContent,
                                           std::optional<std::filesystem::path> renderedVideoComplement) {
    adjustment_ = Adjustment{std::move(adjustment), std::move(renderedContent), std::move(renderedVideoComplement)};
}

CollectionCreationRequest::CollectionCreationRequest(common::Uuid uuid, std::string title)
    : uuid_(uuid), title_(std::move(title)), placeholder_(collectionLocalIdentifierWithUUID(uuid.string())) {}

void CollectionChangeRequest::addAssets(const std::vector<std::shared_ptr<const Asset>>& assets) {
    for (std::int64_t id : objectIDs(assets)) add_.push_back(id);
}
void CollectionChangeRequest::removeAssets(const std::vector<std::shared_ptr<const Asset>>& assets) {
    for (std::int64_t id : objectIDs(assets)) remove_.push_back(id);
}

AssetCreationRequest& ChangeRequests::createAsset(std::optional<common::Uuid> uuid) {
    return std::get<AssetCreationRequest>(requests_.emplace_back(AssetCreationRequest(uuid.value_or(common::Uuid::random()))));
}

AssetCreationRequest& ChangeRequests::createVideoAsset(std::filesystem::path file, std::optional<common::Uuid> uuid) {
    AssetCreationRequest& request = createAsset(uuid);
    request.addResource(ResourceType::Video, std::move(file));
    return request;
}

AssetChangeRequest& ChangeRequests::changeAsset(const Asset& asset) {
    return std::get<AssetChangeRequest>(requests_.emplace_back(AssetChangeRequest(asset)));
}

void ChangeRequests::deleteAssets(const std::vector<std::shared_ptr<const Asset>>& assets) {
    requests_.emplace_back(DeleteAssets{objectIDs(assets)});
}

CollectionCreationRequest& ChangeRequests::createCollection(std::string title, std::optional<common::Uuid> uuid) {
    return std::get<CollectionCreationRequest>(
        requests_.emplace_back(CollectionCreationRequest(uuid.value_or(common::Uuid::random()), std::move(title))));
}

CollectionChangeRequest& ChangeRequests::changeCollection(const AssetCollection& collection) {
    return std::get<CollectionChangeRequest>(requests_.emplace_back(CollectionChangeRequest(collection)));
}

void ChangeRequests::deleteCollections(const std::vector<std::shared_ptr<const AssetCollection>>& collections) {
    requests_.emplace_back(DeleteCollections{objectIDs(collections)});
}

}  // namespace platform::photos
