#pragma once
// The index of containers: for each user, class and transient flag, a dictionary from
// identifier to metadata, built the first time the combination is asked for by listing the
// class directory and reading every metadata file in it, then kept up to date by add and remove.
// Non-transient containers of data, app-group and system classes are published to the sandbox
// (platform/sandbox/UserState.h) with their path.
//
// Thread-safe: one serial queue guards the dictionaries (held only while a class cache is
// fetched, built or changed; file checks and sandbox calls of lookups run outside it).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "daemons/holletd/HLTMetadata.h"
#include "platform/dispatch/Queue.h"

namespace hollet {

class HLTContainerCache {
public:
    static HLTContainerCache& sharedInstance();

    common::Result<HLTMetadataPtr> containerForUser(std::uint32_t user, std::uint64_t containerClass,
                                                    const std::string& identifier, bool transient);
    // The live container if its UUID text is `uuid`, else the transient one; none otherwise.
    HLTMetadataPtr containerForUser(std::uint32_t user, std::uint64_t containerClass, const std::string& identifier,
                                    const std::string& uuid);
    common::Result<std::vector<HLTMetadataPtr>> allContainersForUser(std::uint32_t user, std::uint64_t containerClass,
                                                                     bool transient, bool populateSandboxCache = true);
    common::Result<std::vector<std::string>> allContainerIdentifiersForUser(std::uint32_t user, std::uint64_t containerClass,
                                                                           bool transient);
    // Enters `metadata` at `url` (replacing the identifier's entry); returns the object entered.
    common::Result<HLTMetadataPtr> addContainerMetadata(const HLTMetadata& metadata, std::uint32_t user, const std::string& url,
                                                        bool transient, bool updateSandbox);
    common::Result<void> removeContainerForUser(std::uint32_t user, std::uint64_t containerClass, const std::string& identifier,
                                                bool transient);
    // Publishes `url` for the container (none: withdraws it); bundle classes have no item.
    bool setSandboxContainerMappingForUser(std::uint32_t user, const std::string& identifier, std::uint64_t containerClass,
                                           const std::optional<std::string>& url);

private:
    using ClassCache = std::map<std::string, HLTMetadataPtr, std::less<>>;
    HLTContainerCache();
    // On the cache's queue.
    common::Result<ClassCache*> classCache(std::uint32_t user, std::uint64_t containerClass, bool transient, bool populateSandbox);
    common::Result<ClassCache*> classCacheOrRebuildError(std::uint32_t user, std::uint64_t containerClass, bool transient,
                                                         bool populateSandbox);
    // The entry is gone from disk: dropped from the cache (and the sandbox).
    void dropVanished(std::uint32_t user, const HLTMetadata& entry, bool transient);

    platform::Queue queue_;
    std::map<std::string, ClassCache, std::less<>> live_, transient_;
};

}  // namespace hollet
