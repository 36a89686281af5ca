#include "daemons/holletd/HLTGroupManager.h"

#include <algorithm>

#include "daemons/holletd/HLTClientConnection.h"
#include "daemons/holletd/HLTCodeSigningMapping.h"
#include "daemons/holletd/HLTContainerCache.h"
#include "daemons/holletd/HLTDaemonSupport.h"
#include "daemons/holletd/HLTLocks.h"
#include "daemons/holletd/HLTWhitelist.h"
#include "libs/holletcontainer/HLTErrors.h"
#include "libs/holletcontainer/HLTGlobalConfiguration.h"
#include "libs/holletcontainer/HLTLog.h"
#include "platform/containermanager/HolletProtocol.h"

namespace hollet {

namespace pc = platform::containermanager;
using common::Result;

namespace {

using Counts = std::map<std::string, long>;

// The references of every record; none when the store could not be read in full.
std::optional<Counts> referenceCounts(std::uint64_t type) {
    HLTCodeSigningMapping* mapping = HLTCodeSigningMapping::sharedInstance();
    if (!mapping) return std::nullopt;
    Counts counts;
    const bool application = type == kApplicationGroupType;
    const bool complete = mapping->iterateGroupIdsWithKey(
        application ? pc::kApplicationGroupsEntitlement : pc::kSystemGroupsEntitlement,
        application ? std::nullopt : std::optional<std::string_view>(pc::kSystemGroupContainersEntitlement),
        [&](const std::string& identifier, const GroupList& list) {
            if (!list) return;
            HLT_LOG(kLogDebug, "Entitlements for identifier %@ references container IDs: %@", identifier,
                    common::Value(common::Array(list->begin(), list->end())).description());
            for (const std::string& group : *list) ++counts[group];
        });
    if (!complete) return std::nullopt;
    return counts;
}

void stageGroupContainer(std::uint32_t user, const HLTMetadata& container) {
    auto staged = HLTClientConnection::sharedClientConnection().stageForDeleteContainersWithUsers(
        {common::Value::uint32(user)}, {common::Value(container.uuid)}, common::Array{common::Value(container.identifier)},
        {common::Value::uint64(container.containerClass)}, false);
    if (!staged)
        HLT_LOG(kLogError, "Failed to destroy group container with identifier %@ for %u: %llu", container.identifier, user,
                static_cast<unsigned long long>(errorNumber(staged.error())));
}

}  // namespace

HLTGroupManager& HLTGroupManager::defaultManager() {
    static HLTGroupManager* const manager = new HLTGroupManager();  // stateless, for the process
    return *manager;
}

Result<std::map<std::string, std::string>> HLTGroupManager::groupContainerPathsForUser(std::uint32_t user, HLTClientConnection& client,
                                                                                       const OptionalText& identifier) {
    if (!identifier)
        return common::fail(HLT_ERROR(ResultCode::InvalidInput, "Can't act on an invalid object: userId: %u, ID: %@", user, "(null)"));
    return HLTGuardExceptions<std::map<std::string, std::string>>(__func__, [&]() -> Result<std::map<std::string, std::string>> {
        AllIdentifiersLock writing(true);
        HLTCodeSigningMapping* mapping = HLTCodeSigningMapping::sharedInstance();
        const bool system = user == pc::kSystemContainerUserId;
        const std::uint64_t containerClass = system ? 13 : 7;
        GroupList groups;
        if (mapping) groups = system ? mapping->systemGroupIdentifiersForIdentifier(*identifier) : mapping->appGroupIdentifiersForIdentifier(*identifier);
        const bool mayLook = client.clientBundleIdentifier() == identifier || client.allowOtherIdLookup() || client.unrestricted() ||
                             client.isEntitledForLookupWithClass(containerClass, *identifier) ||
                             HLTWhitelist::sharedWhitelist().isLookupWhitelistedFromCodeSignIdentifier(client.clientBundleIdentifier(),
                                                                                                        containerClass, *identifier);
        if (!mayLook)
            return common::fail(HLT_ERROR(ResultCode::NotEntitled, "%@ not entitled to retrieve group container class %ld with identifier %@",
                                          client.clientBundleIdentifier().value_or("(null)"), static_cast<long>(containerClass), *identifier));
        client.setAllowGroupIdLookup(true);
        std::map<std::string, std::string> paths;
        for (const std::string& group : groups.value_or(std::vector<std::string>{})) {
            auto container = client.createOrLookupContainerForUser(user, group, true, containerClass, false, false);
            if (container) paths[group] = (*container)->url;
            else
                HLT_LOG(kLogError, "Failed to create or lookup group container-userId: %u, ID: %@ : %llu", user, *identifier,
                        static_cast<unsigned long long>(errorNumber(container.error())));
        }
        return paths;
    });
}

Result<std::vector<std::string>> HLTGroupManager::groupContainerIdentifiersForUser(std::uint32_t user, const OptionalText& identifier) {
    if (!identifier)
        return common::fail(HLT_ERROR(ResultCode::InvalidInput, "Can't act on an invalid object: userId: %u, ID: %@", user, "(null)"));
    AllIdentifiersLock writing(true);
    HLTCodeSigningMapping* mapping = HLTCodeSigningMapping::sharedInstance();
    GroupList groups = mapping ? mapping->appGroupIdentifiersForIdentifier(*identifier) : std::nullopt;
    return groups.value_or(std::vector<std::string>{});
}

void HLTGroupManager::handleChangeFromOldGroupContainerIds(const std::optional<std::vector<std::string>>& oldIds,
                                                           const std::optional<std::vector<std::string>>& newIds, std::uint64_t type) {
    if ((!oldIds && !newIds) || oldIds == newIds) return;
    std::vector<std::string> gone = oldIds.value_or(std::vector<std::string>{});
    if (newIds) std::erase_if(gone, [&](const std::string& id) { return std::find(newIds->begin(), newIds->end(), id) != newIds->end(); });
    if (gone.empty()) return;
    auto counts = referenceCounts(type);
    if (!counts) {
        HLT_LOG(kLogError, "Failed to get reference count information for group type: %ld", static_cast<long>(type));
        return;
    }
    if (type == kSystemGroupType) {
        HLT_LOG(kLogNotice, "Would have removed system group container references for %@",
                common::Value(common::Array(gone.begin(), gone.end())).description());
        return;
    }
    auto& config = HLTGlobalConfiguration::sharedInstance();
    if (!config.getPerUserConfigurationForCurrentMobileUser().existsUserBaseDirectory()) return;
    const std::uint32_t user = config.currentMobileUserId();
    for (const std::string& group : gone) {
        long& count = (*counts)[group];
        if (count == 1) {
            auto container = HLTContainerCache::sharedInstance().containerForUser(user, 7, group, false);
            if (!container) {
                HLT_LOG(kLogDebug, "Failed to retrieve group container %@ for %u : %@.  May not exist for this user", group, user,
                        container.error().description());
            } else {
                HLT_LOG(kLogNotice, "Last reference to group container %@ for %u is going away; removing it.", group, user);
                stageGroupContainer(user, **container);
            }
        } else {
            HLT_LOG(kLogDebug, "Reference count for user: %u, ID: %@ is %ld", user, group, count);
        }
        --count;
    }
}

void HLTGroupManager::reconcileGroupContainersOfType(std::uint64_t type) {
    auto counts = referenceCounts(type);
    if (!counts) {
        HLT_LOG(kLogError, "Failed to get reference count information for group type: %ld", static_cast<long>(type));
        return;
    }
    auto& config = HLTGlobalConfiguration::sharedInstance();
    if (!config.getPerUserConfigurationForCurrentMobileUser().existsUserBaseDirectory()) return;
    const std::uint32_t user = config.currentMobileUserId();
    auto containers = HLTContainerCache::sharedInstance().allContainersForUser(user, 7, false);
    if (!containers) {
        HLT_LOG(kLogError, "Failed to fetch group container list for %u: %@", user, containers.error().description());
        return;
    }
    for (const HLTMetadataPtr& c : *containers) {
        auto it = counts->find(c->identifier);
        if (it != counts->end() && it->second > 0) continue;
        HLT_LOG(kLogError, "Removing group container %@ for %u at %@", c->identifier, user, c->url);
        stageGroupContainer(user, *c);
    }
}

}  // namespace hollet
