#pragma once
// The authority on what each code-signing identifier is entitled to: one record per
// identifier (HLTCodeSigningEntry) in the code-signing database, registered by installers
// (command 18) and by clients for themselves at admission; from the stored entitlements it
// answers application groups, system groups, the system container and the data container
// class. Changes of an identifier's groups go to the group manager, a withdrawn system
// container is staged for deletion.
//
// All database work runs on one serial queue ("com.tamsor.Hollet.EntitlementQueue");
// operations that change state take the all-identifiers lock for writing first. Work on the
// queue never calls back into a public operation that would wait for the queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "daemons/holletd/HLTCodeSigningEntry.h"
#include "platform/dispatch/Queue.h"

namespace hollet {

class HLTSQLiteDB;
using OptionalText = std::optional<std::string>;
using GroupList = std::optional<std::vector<std::string>>;

class HLTCodeSigningMapping {
public:
    // None when the database cannot be opened: requests then get nothing, false or 0.
    static HLTCodeSigningMapping* sharedInstance();
    static std::unique_ptr<HLTCodeSigningMapping> create(const std::string& libraryDirectory);
    ~HLTCodeSigningMapping();

    std::uint64_t processCodeSigningInfo(const std::optional<common::Dictionary>& info, const OptionalText& identifier,
                                         const std::optional<common::Dictionary>& options);
    std::uint64_t processCallerRegisteredEntitlements(const common::Dictionary& entitlements, const OptionalText& identifier);
    // The external read: nothing for a placeholder or invalid record.
    std::optional<common::Dictionary> getCodeSigningInfoForIdentifier(const std::string& identifier);
    std::optional<common::Dictionary> entitlementsForIdentifier(const std::string& identifier);
    common::Result<HLTCodeSigningEntry> codeSigningEntryForIdentifier(const std::string& identifier);
    bool identifierHasSystemContainer(const std::string& identifier);
    std::uint64_t dataContainerTypeForIdentifier(const std::string& identifier);
    GroupList appGroupIdentifiersForIdentifier(const std::string& identifier);
    GroupList systemGroupIdentifiersForIdentifier(const std::string& identifier);
    OptionalText parentIdentifierForChildIdentifier(const std::string& identifier);
    bool codeSigningInfoExistForIdentifier(const std::string& identifier);
    bool identifierHasCallerRegisteredEntitlements(const std::string& identifier);
    GroupList childBundleIdentifiersForParentIdentifier(const std::string& identifier);
    // Staging of a bundle container: the identifier's records and its children's go.
    void removeCodeSigningDictionariesForIdentifierAndItsChildren(const std::string& identifier);
    std::uint64_t invalidateCodeSigningInfoForAppsWithoutBundleContainer();
    common::Result<void> invalidateCodeSigningInfoForIdentifierAndItsChildren(const std::string& identifier);
    // Every record's group list under `key` (or `fallbackKey` when that gives none); false when
    // the enumeration did not see every record. On the queue when called from it, else through it.
    bool iterateGroupIdsWithKey(std::string_view key, std::optional<std::string_view> fallbackKey,
                                const std::function<void(const std::string&, const GroupList&)>& block);
    void performAllCodeSigningMigrationAndReconciliation();

    // The group list of an entitlements dictionary under `key` (distinct strings); none when
    // the entitlement is absent or of a type that cannot be one.
    static GroupList groupList(const std::string& identifier, const common::Dictionary* entitlements, std::string_view key);

private:
    explicit HLTCodeSigningMapping(std::unique_ptr<HLTSQLiteDB> db, platform::Queue queue);
    template <class F>
    auto onQueue(F&& body) -> decltype(body());

    // ---- on the queue ----
    std::optional<common::Dictionary> codeSigningInfoForIdentifier(const std::string& identifier, bool externalRequest);
    std::optional<common::Dictionary> codeSigningInfoForEntry(const std::optional<HLTCodeSigningEntry>& entry,
                                                              const std::string& identifier, bool externalRequest);
    const common::Dictionary* storedEntitlements(const std::string& identifier, std::optional<common::Dictionary>& holder);
    GroupList storedSystemGroups(const std::string& identifier);
    std::uint64_t processOnQueue(const std::optional<common::Dictionary>& info, const OptionalText& identifier,
                                 const std::optional<common::Dictionary>& options);
    std::optional<common::Error> setCodeSigningDictionaryValues(const std::vector<HLTCodeSigningEntry>& values,
                                                                const std::vector<std::string>& identifiers);
    void migrateFromMappingFileToDBIfNecessary();
    void migrateAppGroupIdsFromDataContainers();
    void migrateDataFromLegacyEntitlementsFile();
    void migrateCachedCodeSigningInfoFromBundleContainers();

    std::unique_ptr<HLTSQLiteDB> db_;
    platform::Queue queue_;
};

template <class F>
auto HLTCodeSigningMapping::onQueue(F&& body) -> decltype(body()) {
    if (queue_.isCurrent()) return body();
    if constexpr (std::is_void_v<decltype(body())>) queue_.sync([&] { body(); });
    else return queue_.syncValue(body);
}

}  // namespace hollet
