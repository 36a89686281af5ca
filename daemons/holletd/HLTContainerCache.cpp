#include "daemons/holletd/HLTContainerCache.h"

#include <algorithm>

#include "libs/holletcontainer/HLTErrors.h"
#include "libs/holletcontainer/HLTFileManager.h"
#include "libs/holletcontainer/HLTGlobalConfiguration.h"
#include "libs/holletcontainer/HLTLog.h"
#include "libs/holletcontainer/HLTPropertyList.h"
#include "platform/containermanager/HolletProtocol.h"
#include "platform/sandbox/UserState.h"

namespace hollet {

namespace pc = platform::containermanager;
using common::Result;

namespace {

std::string classKey(std::uint32_t user, std::uint64_t containerClass) {
    return std::to_string(user) + "-" + std::string(pc::classDirectoryName(containerClass));
}

const char* suffix(bool transient) { return transient ? "(transient)" : ""; }

}  // namespace

HLTContainerCache& HLTContainerCache::sharedInstance() {
    static HLTContainerCache* const instance = new HLTContainerCache();  // for the process
    return *instance;
}

HLTContainerCache::HLTContainerCache() : queue_(platform::Queue::serial("com.tamsor.holletd.cache")) {}

Result<HLTContainerCache::ClassCache*> HLTContainerCache::classCache(std::uint32_t user, std::uint64_t containerClass,
                                                                     bool transient, bool populateSandbox) {
    if (!HLTIsUserIdValidForClass(containerClass, user))
        return common::fail(HLT_ERROR(ResultCode::CacheInvalidInput, "Invalid cache get-userId %u for class %ld", user,
                                      static_cast<long>(containerClass)));
    auto& caches = transient ? transient_ : live_;
    const std::string key = classKey(user, containerClass);
    if (auto it = caches.find(key); it != caches.end()) return &it->second;
    HLT_LOG(kLogDebug, "Rebuilding container class cache: %@%@", key, suffix(transient));
    const std::string directory = HLTGlobalConfiguration::sharedInstance().containerDirectoryURLForUser(user, containerClass, transient);
    TRY_ASSIGN(std::vector<std::string> items, HLTFileManager::defaultManager().urlsForItemsInDirectoryAtURL(directory));
    // Among containers that claim one identifier, the first in name order counts.
    std::sort(items.begin(), items.end());
    ClassCache built;
    for (const std::string& item : items) {
        auto metadata = HLTMetadata::readAndValidateMetadataAtUrl(item, user, true);
        if (!metadata) continue;
        (*metadata)->transient = transient;
        if (built.count((*metadata)->identifier)) continue;
        const std::string identifier = (*metadata)->identifier;
        built[identifier] = std::move(*metadata);
        if (!transient && populateSandbox && !setSandboxContainerMappingForUser(user, identifier, containerClass, item))
            HLT_LOG(kLogError, "Failed to set container mapping during create/lookup operation of %@, %llu", identifier,
                    static_cast<unsigned long long>(containerClass));
    }
    return &(caches[key] = std::move(built));
}

Result<HLTContainerCache::ClassCache*> HLTContainerCache::classCacheOrRebuildError(std::uint32_t user, std::uint64_t containerClass,
                                                                                   bool transient, bool populateSandbox) {
    auto cache = classCache(user, containerClass, transient, populateSandbox);
    if (!cache)
        return common::fail(HLT_ERROR_OVER(ResultCode::CacheRebuildFailed, cache.error(), "Cache: %u-%@%@: Failed to rebuild", user,
                                           pc::classDirectoryName(containerClass), suffix(transient)));
    return cache;
}

void HLTContainerCache::dropVanished(std::uint32_t user, const HLTMetadata& entry, bool transient) {
    if (auto removed = removeContainerForUser(user, entry.containerClass, entry.identifier, transient); !removed)
        HLT_LOG(kLogError, "Failed to remove from cache user: %u, id: %@, class: %llu, transient: %d : %@", user, entry.identifier,
                static_cast<unsigned long long>(entry.containerClass), transient, removed.error().description());
}

Result<HLTMetadataPtr> HLTContainerCache::containerForUser(std::uint32_t user, std::uint64_t containerClass,
                                                           const std::string& identifier, bool transient) {
    if (!pc::isValidClass(containerClass))
        return common::fail(HLT_ERROR(ResultCode::CacheInvalidInput, "Invalid Content Class: %ld", static_cast<long>(containerClass)));
    const std::string_view name = pc::classDirectoryName(containerClass);
    Result<HLTMetadataPtr> found = queue_.syncValue([&]() -> Result<HLTMetadataPtr> {
        TRY_ASSIGN(ClassCache * cache, classCacheOrRebuildError(user, containerClass, transient, true));
        auto it = cache->find(identifier);
        if (it == cache->end())
            return common::fail(HLT_ERROR_QUIET(ResultCode::NotFound, "Cache: %@%@: Container Not Found with ID: %@", name,
                                                suffix(transient), identifier));
        return it->second;
    });
    if (!found) return found;
    const HLTMetadata& entry = **found;
    if (entry.url.empty())
        return common::fail(HLT_ERROR(ResultCode::CacheInvalidInput, "Cache: %@%@: Invalid URL path string: %@", name,
                                      suffix(transient), entry.url));
    if (!HLTFileManager::defaultManager().itemExistsAtURL(entry.metadataFileURL())) {
        auto error = HLT_ERROR(ResultCode::CacheMissingMetadata, "Cache: %@%@: INCONSISTENT-No Metadata at: %@ for id: %@, class: %llu",
                               name, suffix(transient), entry.metadataFileURL(), identifier,
                               static_cast<unsigned long long>(containerClass));
        dropVanished(user, entry, transient);
        return common::fail(std::move(error));
    }
    HLT_LOG(kLogDebug, "Cache: %@%@: Found Identifier: %@", name, suffix(transient), identifier);
    return found;
}

HLTMetadataPtr HLTContainerCache::containerForUser(std::uint32_t user, std::uint64_t containerClass, const std::string& identifier,
                                                   const std::string& uuid) {
    for (bool transient : {false, true}) {
        auto found = containerForUser(user, containerClass, identifier, transient);
        if (found && (*found)->uuid.string() == uuid) return *found;
    }
    return nullptr;
}

Result<std::vector<HLTMetadataPtr>> HLTContainerCache::allContainersForUser(std::uint32_t user, std::uint64_t containerClass,
                                                                            bool transient, bool populateSandboxCache) {
    if (!pc::isValidClass(containerClass))
        return common::fail(HLT_ERROR(ResultCode::CacheInvalidInput, "Invalid Content Class: %ld", static_cast<long>(containerClass)));
    const std::string_view name = pc::classDirectoryName(containerClass);
    TRY_ASSIGN(std::vector<HLTMetadataPtr> snapshot, queue_.syncValue([&]() -> Result<std::vector<HLTMetadataPtr>> {
        TRY_ASSIGN(ClassCache * cache, classCacheOrRebuildError(user, containerClass, transient, populateSandboxCache));
        std::vector<HLTMetadataPtr> values;
        for (const auto& [id, metadata] : *cache) values.push_back(metadata);
        return values;
    }));
    std::vector<HLTMetadataPtr> out;
    for (const HLTMetadataPtr& entry : snapshot) {
        if (!HLTFileManager::defaultManager().itemExistsAtURL(entry->metadataFileURL())) {
            HLT_ERROR(ResultCode::CacheMissingMetadata, "Cache: %@%@: INCONSISTENT-No Metadata at: %@ for id: %@, class: %llu", name,
                      suffix(transient), entry->metadataFileURL(), entry->identifier,
                      static_cast<unsigned long long>(containerClass));
            dropVanished(user, *entry, transient);
            continue;
        }
        HLT_LOG(kLogDebug, "Cache: %@%@: ALL Found Identifier: %@", name, suffix(transient), entry->identifier);
        out.push_back(entry);
    }
    return out;
}

Result<std::vector<std::string>> HLTContainerCache::allContainerIdentifiersForUser(std::uint32_t user, std::uint64_t containerClass,
                                                                                  bool transient) {
    if (!pc::isValidClass(containerClass))
        return common::fail(HLT_ERROR(ResultCode::CacheInvalidInput, "Invalid Content Class: %ld", static_cast<long>(containerClass)));
    return queue_.syncValue([&]() -> Result<std::vector<std::string>> {
        TRY_ASSIGN(ClassCache * cache, classCacheOrRebuildError(user, containerClass, transient, true));
        std::vector<std::string> ids;
        for (const auto& [id, metadata] : *cache) ids.push_back(id);
        return ids;
    });
}

Result<HLTMetadataPtr> HLTContainerCache::addContainerMetadata(const HLTMetadata& metadata, std::uint32_t user,
                                                               const std::string& url, bool transient, bool updateSandbox) {
    if (!pc::isValidClass(metadata.containerClass))
        return common::fail(HLT_ERROR(ResultCode::CacheInvalidInput, "Invalid Metadata Content Class: %lld",
                                      static_cast<long long>(metadata.containerClass)));
    if (url.empty()) return common::fail(HLT_ERROR(ResultCode::CacheInvalidInput, "Invalid input: URL: %@", url));
    auto entry = std::make_shared<HLTMetadata>(metadata);
    entry->url = url;
    entry->transient = transient;
    entry->existed = false;
    TRY(queue_.syncValue([&]() -> Result<void> {
        TRY_ASSIGN(ClassCache * cache, classCacheOrRebuildError(user, metadata.containerClass, transient, true));
        (*cache)[metadata.identifier] = entry;
        return {};
    }));
    if (updateSandbox && !transient && !setSandboxContainerMappingForUser(user, metadata.identifier, metadata.containerClass, url))
        HLT_LOG(kLogError, "Failed to set container mapping of %@, %llu", metadata.identifier,
                static_cast<unsigned long long>(metadata.containerClass));
    HLT_LOG(kLogDebug, "Cache: %@%@: Added Identifier: %@", pc::classDirectoryName(metadata.containerClass), suffix(transient),
            metadata.identifier);
    return HLTMetadataPtr(entry);
}

Result<void> HLTContainerCache::removeContainerForUser(std::uint32_t user, std::uint64_t containerClass, const std::string& identifier,
                                                       bool transient) {
    if (!pc::isValidClass(containerClass))
        return common::fail(HLT_ERROR(ResultCode::CacheInvalidInput, "Invalid Content Class: %ld", static_cast<long>(containerClass)));
    TRY(queue_.syncValue([&]() -> Result<void> {
        TRY_ASSIGN(ClassCache * cache, classCacheOrRebuildError(user, containerClass, transient, true));
        cache->erase(identifier);
        return {};
    }));
    if (!transient && !setSandboxContainerMappingForUser(user, identifier, containerClass, std::nullopt))
        HLT_LOG(kLogError, "Failed to remove container mapping of %@, %llu", identifier,
                static_cast<unsigned long long>(containerClass));
    HLT_LOG(kLogDebug, "Cache: %@%@: Removed Identifier: %@", pc::classDirectoryName(containerClass), suffix(transient), identifier);
    return {};
}

bool HLTContainerCache::setSandboxContainerMappingForUser(std::uint32_t user, const std::string& identifier,
                                                          std::uint64_t containerClass, const std::optional<std::string>& url) {
    namespace sb = platform::sandbox;
    std::uint64_t itemType;
    std::uint32_t sandboxUser = user;
    if (pc::isBundleClass(containerClass)) return true;
    if (containerClass == 7) itemType = sb::kUserStateGroupContainer;
    else if (containerClass == 12) itemType = sb::kUserStateSystemContainer, sandboxUser = 0;
    else if (containerClass == 13) itemType = sb::kUserStateSystemGroupContainer, sandboxUser = 0;
    else if (pc::isDataClass(containerClass)) itemType = sb::kUserStateDataContainer;
    else {
        HLT_LOG(kLogError, "Unsupported class for setting sandbox container mapping: %llu",
                static_cast<unsigned long long>(containerClass));
        return false;
    }
    const std::string path = url.value_or("");
    if (int result = sb::sandbox_set_user_state_item(sandboxUser, itemType, identifier.c_str(), nullptr, 0)) {
        HLT_LOG(kLogError, "Failed to remove mapping for user: %u, itemType: %llu, identifier: %s, class: %llu, path: %s : %d",
                sandboxUser, static_cast<unsigned long long>(itemType), identifier, static_cast<unsigned long long>(containerClass),
                path, result);
        return false;
    }
    if (!url) return true;
    if (int result = sb::sandbox_set_user_state_item(sandboxUser, itemType, identifier.c_str(), path.c_str(), 0)) {
        HLT_LOG(kLogError, "Failed to set mapping for user: %u, itemType: %llu, identifier %s, class: %llu, path: %s : %d",
                sandboxUser, static_cast<unsigned long long>(itemType), identifier, static_cast<unsigned long long>(containerClass),
                path, result);
        return false;
    }
    return true;
}

}  // namespace hollet
