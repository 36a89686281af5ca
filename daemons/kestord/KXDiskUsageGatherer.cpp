#include "daemons/kestord/KXDiskUsageGatherer.h"

#include <exception>

#include "common/core/Exception.h"
#include "daemons/kestord/KXInstallationLocks.h"
#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXHelpers.h"
#include "libs/kestorinstall/KXLog.h"

namespace kestor {

namespace {

using common::Value;

bool option(const common::Dictionary* options, const char* key) {
    if (!options) return false;
    const auto it = options->find(key);
    return it != options->end() && KXBooleanValue(&it->second, false);
}

// An identifier's read lock for a scope, released also when an exception leaves it.
class ReadLock {
public:
    explicit ReadLock(const std::string& identifier) : identifier_(identifier) { lock_identifier_for_reading(identifier_); }
    ~ReadLock() { unlock_identifier(identifier_); }
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

private:
    const Value identifier_;
};

}  // namespace

KXDiskUsageGatherer::KXDiskUsageGatherer(common::Array identifiers, const common::Dictionary* options)
    : identifiers_(std::move(identifiers)),
      calcStatic_(option(options, "StaticDiskUsage")),
      calcDynamic_(option(options, "DynamicDiskUsage")),
      calcShared_(option(options, "SharedDiskUsage")) {}

common::Result<common::Dictionary> KXDiskUsageGatherer::gatherUsageInfoWithError() const {
    if (!calcStatic_ && !calcDynamic_ && !calcShared_) return KX_FAIL(25, nullptr, nullptr, "No usage type to fetch specified.");
    common::Dictionary result;
    for (const Value& identifier : identifiers_) {
        if (!identifier.string()) continue;
        if (auto usage = _gatherForIdentifier(*identifier.string())) result.insert_or_assign(*identifier.string(), Value(std::move(*usage)));
    }
    return result;
}

std::optional<common::Dictionary> KXDiskUsageGatherer::_gatherForIdentifier(const std::string& identifier) const {
    ReadLock locked(identifier);
    try {
        std::uint32_t lookup = 0;
        if (calcStatic_) lookup |= KXContainerLookupBundleContainers;
        if (calcDynamic_) lookup |= KXContainerLookupDataContainers;
        if (calcShared_) lookup |= KXContainerLookupGroupContainers;
        auto containers = KXContainer::allContainersForIdentifier(identifier, lookup);
        if (!containers) {
            KX_LOG(kKXLogError, "Failed to get all containers for identifier %@ : %@", identifier, containers.error());
            return std::nullopt;
        }
        std::uint64_t staticUsage = 0, dynamicUsage = 0, sharedUsage = 0;
        for (const auto& container : *containers) {
            // A group container is a data container too: the group test comes first.
            if (calcStatic_ && dynamic_cast<const KXBundleContainer*>(container.get())) staticUsage += container->diskUsage();
            else if (calcShared_ && dynamic_cast<const KXGroupContainer*>(container.get())) sharedUsage += container->diskUsage();
            else if (calcDynamic_ && dynamic_cast<const KXDataContainer*>(container.get())) dynamicUsage += container->diskUsage();
        }
        common::Dictionary usage;
        if (calcStatic_) usage.insert_or_assign("StaticDiskUsage", Value::uint64(staticUsage));
        if (calcDynamic_) usage.insert_or_assign("DynamicDiskUsage", Value::uint64(dynamicUsage));
        if (calcShared_) usage.insert_or_assign("SharedDiskUsage", Value::uint64(sharedUsage));
        return usage;
    } catch (const std::exception& e) {
        KX_LOG(kKXLogDebug, "Got an exception: %@ : %@", e.what(), common::callStackDescriptionOf(e));
        throw;
    }
}

}  // namespace kestor
