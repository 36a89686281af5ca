/*
 * Keeps the code-signing records in step with what is registered and answers questions about them
 * from the database. Public methods enter the serial queue through onQueue, which runs the body
 * directly when already there, so they can be nested. Lookups treat a missing record as an
 * ordinary answer and log other errors. Registrations meet in processOnQueue, which compares old
 * and new entitlements, passes on the consequences for containers and groups, and hands the
 * resulting records to setCodeSigningDictionaryValues. Where the all-identifiers lock is taken, it
 * comes before the queue.
 */
#include "daemons/holletd/HLTCodeSigningMapping.h"

#include <algorithm>
#include <set>

#include "daemons/holletd/HLTClientConnection.h"
#include "daemons/holletd/HLTContainerCache.h"
#include "daemons/holletd/HLTDaemonSupport.h"
#include "daemons/holletd/HLTGroupManager.h"
#include "daemons/holletd/HLTLocks.h"
#include "daemons/holletd/HLTSQLiteDB.h"
#include "daemons/holletd/HolletDaemon.h"
#include "libs/holletcontainer/HLTErrors.h"
#include "libs/holletcontainer/HLTLog.h"
#include "platform/containermanager/HolletProtocol.h"

namespace hollet {

namespace pc = platform::containermanager;
using common::Result;

namespace {

// Separates "no record" from a real database failure. Callers go on after the first; mixing them
// up would make an unreadable record look like an absent one.
bool isNotInDatabase(const common::Error& e) { return isError(e, ResultCode::NotInDatabase); }

std::optional<std::vector<std::string>> mutableCopy(const GroupList& list) { return list; }

}  // namespace

HLTCodeSigningMapping* HLTCodeSigningMapping::sharedInstance() { return HolletDaemon::shared().codeSigningMapping(); }

std::unique_ptr<HLTCodeSigningMapping> HLTCodeSigningMapping::create(const std::string& libraryDirectory) {
    // The store and the mapping share this one queue, so database work is serialized with the
    // mapping's own steps.
    platform::Queue queue = platform::Queue::serial("com.tamsor.Hollet.EntitlementQueue");
    auto db = HLTSQLiteDB::open(libraryDirectory, queue);
    if (!db) {
        HLT_LOG(kLogError, "Failed to initialize database.");
        return nullptr;
    }
    std::unique_ptr<HLTCodeSigningMapping> mapping(new HLTCodeSigningMapping(std::move(db), std::move(queue)));
    // Runs synchronously before the pointer is returned, so the caller of create receives a
    // mapping that has already been through this step.
    mapping->onQueue([&] { mapping->migrateFromMappingFileToDBIfNecessary(); });
    return mapping;
}

HLTCodeSigningMapping::HLTCodeSigningMapping(std::unique_ptr<HLTSQLiteDB> db, platform::Queue queue)
    : db_(std::move(db)), queue_(std::move(queue)) {}

HLTCodeSigningMapping::~HLTCodeSigningMapping() {
    // The store belongs to the queue: it is closed there.
    queue_.sync([this] { db_.reset(); });
}


// Accepts an array of strings or a single string: "a" gives {a}. An empty array gives an empty
// list rather than none, a difference that callers with a fallback key have to check for.
GroupList HLTCodeSigningMapping::groupList(const std::string& identifier, const common::Dictionary* entitlements, std::string_view key) {
    if (!entitlements) return std::nullopt;
    auto it = entitlements->find(key);
    if (it == entitlements->end()) return std::nullopt;
    std::vector<std::string> list;
    if (const common::Array* array = it->second.array()) {
        for (const common::Value& v : *array) {
            // One element of the wrong type discards the whole list, not just that element.
            if (!v.string()) {
                HLT_LOG(kLogError, "Entitlement %@ for %@ contains non-string values; ignoring.", key, identifier);
                return std::nullopt;
            }
            list.push_back(*v.string());
        }
    } else if (const std::string* one = it->second.string()) {
        list.push_back(*one);
    } else {
        HLT_LOG(kLogError, "Entitlement %@ for %@ does not contain supported types; ignoring.", key, identifier);
        return std::nullopt;
    }
    // The set removes duplicates and also sorts, so [b, a, b] becomes {a, b} and the order in the
    // entitlement has no influence on later comparisons.
    std::set<std::string> distinct(list.begin(), list.end());
    return std::vector<std::string>(distinct.begin(), distinct.end());
}

// ---- reads (on the queue) ------------------------------------------------------------------

std::optional<common::Dictionary> HLTCodeSigningMapping::codeSigningInfoForEntry(const std::optional<HLTCodeSigningEntry>& stored,
                                                                                const std::string& identifier, bool externalRequest) {
    std::optional<HLTCodeSigningEntry> entry = stored;
    // Only external requests are refused here. Internal reads still see placeholder and invalid
    // records, so their groups and system container count when processOnQueue works out what
    // changed.
    if (entry && externalRequest && (entry->placeholder || entry->invalid)) return std::nullopt;
    if (!entry) {
        // Older installs kept the info in the app's bundle container: it moves here on first read.
        auto bundle = HLTContainerCache::sharedInstance().containerForUser(pc::kBundleUserId, 1, identifier, false);
        const common::Value* cached = bundle ? (*bundle)->infoValue(pc::kInfoCachedCodeSigningInfo) : nullptr;
        if (cached && cached->dictionary()) {
            HLT_LOG(kLogNotice, "Migrating code signing info from bundle container upon request for %@", (*bundle)->identifier);
            common::Dictionary info = *cached->dictionary();
            // Readers look under kCodeSigningEntitlementsKey, so the entitlements are copied
            // there; without this the migrated info would seem to have none. The old key stays in
            // the info as well.
            if (auto e = info.find("Entitlements"); e != info.end()) info[std::string(pc::kCodeSigningEntitlementsKey)] = e->second;
            entry = HLTCodeSigningEntry(std::move(info), 2);
            // A failed write is only logged: this caller still gets the info, and a later read
            // that finds no record takes this path again.
            if (auto added = db_->addCodeSigningEntry(*entry, (*bundle)->identifier); !added)
                HLT_LOG(kLogError, "Failed to write code signing info to DB for %@ : %@", identifier, added.error().description());
        }
    }
    // A record without info yields none. The bundle container is consulted only when there is no
    // record at all.
    return entry ? entry->codeSigningInfo : std::nullopt;
}

std::optional<common::Dictionary> HLTCodeSigningMapping::codeSigningInfoForIdentifier(const std::string& identifier, bool externalRequest) {
    auto read = db_->codeSigningEntryWithIdentifier(identifier);
    // A database error ends the read here instead of passing for a missing record; otherwise the
    // migration could write over a record that exists but could not be read.
    if (!read && !isNotInDatabase(read.error())) {
        HLT_LOG(kLogError, "Error retrieving entry from DB with identifier %@ : %@", identifier, read.error().description());
        return std::nullopt;
    }
    return codeSigningInfoForEntry(read ? std::optional<HLTCodeSigningEntry>(*read) : std::nullopt, identifier, externalRequest);
}

// The result points into holder, which the caller owns and must keep alive and unchanged while
// using the pointer. Null covers missing info, a missing key and a value that is not a dictionary.
const common::Dictionary* HLTCodeSigningMapping::storedEntitlements(const std::string& identifier, std::optional<common::Dictionary>& holder) {
    holder = codeSigningInfoForIdentifier(identifier, false);
    if (!holder) return nullptr;
    auto it = holder->find(pc::kCodeSigningEntitlementsKey);
    return it == holder->end() ? nullptr : it->second.dictionary();
}

GroupList HLTCodeSigningMapping::storedSystemGroups(const std::string& identifier) {
    std::optional<common::Dictionary> holder;
    const common::Dictionary* entitlements = storedEntitlements(identifier, holder);
    GroupList list = groupList(identifier, entitlements, pc::kSystemGroupsEntitlement);
    // The second entitlement counts only when the first is absent, unusable or empty; the two
    // lists are never merged.
    if (!list || list->empty()) list = groupList(identifier, entitlements, pc::kSystemGroupContainersEntitlement);
    if (!list) return std::nullopt;
    // Ids without the prefix are dropped one by one, unlike wrong types in groupList, which void
    // the list. If none qualifies, the result is an empty list, not none.
    std::vector<std::string> prefixed;
    for (const std::string& id : *list) {
        if (id.starts_with(pc::kSystemGroupPrefix)) prefixed.push_back(id);
        else HLT_LOG(kLogError, "System group ID %@ does not have proper prefix, ignoring.", id);
    }
    return prefixed;
}

std::optional<common::Dictionary> HLTCodeSigningMapping::getCodeSigningInfoForIdentifier(const std::string& identifier) {
    // This read takes the lock for writing because the lookup can add a record, when the info
    // still sits in the bundle container.
    AllIdentifiersLock writing(true);
    return onQueue([&] { return codeSigningInfoForIdentifier(identifier, true); });
}

std::optional<common::Dictionary> HLTCodeSigningMapping::entitlementsForIdentifier(const std::string& identifier) {
    return onQueue([&]() -> std::optional<common::Dictionary> {
        std::optional<common::Dictionary> holder;
        const common::Dictionary* e = storedEntitlements(identifier, holder);
        // The dictionary is copied out because the pointer leads into holder, which ends with this
        // lambda.
        return e ? std::optional<common::Dictionary>(*e) : std::nullopt;
    });
}

Result<HLTCodeSigningEntry> HLTCodeSigningMapping::codeSigningEntryForIdentifier(const std::string& identifier) {
    return onQueue([&]() -> Result<HLTCodeSigningEntry> {
        // Reads the record alone, with no look into the bundle container. The store's error is
        // returned unchanged, so callers have to tell NotInDatabase from other failures
        // themselves, as processCallerRegisteredEntitlements does.
        auto read = db_->codeSigningEntryWithIdentifier(identifier);
        if (!read && !isNotInDatabase(read.error()))
            HLT_LOG(kLogError, "Error retrieving entry from DB with identifier %@ : %@", identifier, read.error().description());
        return read;
    });
}

bool HLTCodeSigningMapping::identifierHasSystemContainer(const std::string& identifier) {
    return onQueue([&] {
        std::optional<common::Dictionary> holder;
        const common::Dictionary* e = storedEntitlements(identifier, holder);
        // boolAt gives an optional, so the comparison with true turns a missing value into false.
        return e && common::Value(*e).boolAt(pc::kSystemContainerEntitlement) == true;
    });
}

std::uint64_t HLTCodeSigningMapping::dataContainerTypeForIdentifier(const std::string& identifier) {
    return onQueue([&]() -> std::uint64_t {
        auto read = db_->codeSigningEntryWithIdentifier(identifier);
        // A result of 0 can mean a record with class 0, no record, or a failed read; only the last
        // leaves a log line. The bundle container is not consulted, so an identifier not yet
        // migrated gives 0 here.
        if (read) return read->dataContainerClass;
        if (!isNotInDatabase(read.error()))
            HLT_LOG(kLogError, "Error retrieving entry from DB with identifier %@ : %@", identifier, read.error().description());
        return 0;
    });
}

GroupList HLTCodeSigningMapping::appGroupIdentifiersForIdentifier(const std::string& identifier) {
    return onQueue([&] {
        std::optional<common::Dictionary> holder;
        // The entitlements live in holder, which has to exist until groupList has copied the
        // strings out.
        return groupList(identifier, storedEntitlements(identifier, holder), pc::kApplicationGroupsEntitlement);
    });
}

GroupList HLTCodeSigningMapping::systemGroupIdentifiersForIdentifier(const std::string& identifier) {
    return onQueue([&] { return storedSystemGroups(identifier); });
}

OptionalText HLTCodeSigningMapping::parentIdentifierForChildIdentifier(const std::string& identifier) {
    return onQueue([&]() -> OptionalText {
        auto parent = db_->parentIdentifierForChildIdentifier(identifier);
        // None stands both for "has no parent" and for a failed lookup; the log is the only place
        // where they differ.
        if (parent) return *parent;
        if (!isNotInDatabase(parent.error()))
            HLT_LOG(kLogError, "Error retrieving child bundles ids from DB with identifier %@ : %@", identifier, parent.error().description());
        return std::nullopt;
    });
}

bool HLTCodeSigningMapping::codeSigningInfoExistForIdentifier(const std::string& identifier) {
    // Counts placeholder and invalid records too, since this is an internal read, and like other
    // such reads it may move info out of the bundle container.
    return onQueue([&] { return codeSigningInfoForIdentifier(identifier, false).has_value(); });
}

bool HLTCodeSigningMapping::identifierHasCallerRegisteredEntitlements(const std::string& identifier) {
    return onQueue([&] {
        auto read = db_->codeSigningEntryWithIdentifier(identifier);
        if (!read && !isNotInDatabase(read.error()))
            HLT_LOG(kLogError, "Error retrieving entry from DB with identifier %@ : %@", identifier, read.error().description());
        // False when there is no record or the read failed, so false alone does not prove that an
        // installer registered the identifier.
        return read && read->registeredByCaller;
    });
}

GroupList HLTCodeSigningMapping::childBundleIdentifiersForParentIdentifier(const std::string& identifier) {
    return onQueue([&]() -> GroupList {
        auto children = db_->childIdentifiersForParentIdentifier(identifier);
        // An empty list is passed on as it is; none means that the store had no answer or failed.
        if (children) return *children;
        if (!isNotInDatabase(children.error()))
            HLT_LOG(kLogError, "Error retrieving child bundles ids from DB with identifier %@ : %@", identifier, children.error().description());
        return std::nullopt;
    });
}

// ---- processing ----------------------------------------------------------------------------

std::uint64_t HLTCodeSigningMapping::processCodeSigningInfo(const std::optional<common::Dictionary>& info, const OptionalText& identifier,
                                                            const std::optional<common::Dictionary>& options) {
    // The lock comes before the queue. Taken the other way round, a body on the queue could wait
    // for the lock while its holder waits for the queue, and neither would proceed.
    AllIdentifiersLock writing(true);
    return onQueue([&] { return processOnQueue(info, identifier, options); });
}

// Collects the records to write in two parallel lists, the parent's first and then the
// identifier's own, and writes them at the end. Missing info means removal and takes the same
// path, so withdrawn groups and system containers are handled there too.
std::uint64_t HLTCodeSigningMapping::processOnQueue(const std::optional<common::Dictionary>& info, const OptionalText& identifier,
                                                    const std::optional<common::Dictionary>& options) {
    if (!identifier) return codeOf(ResultCode::WrongArgumentKind);
    auto guarded = HLTGuardExceptions<std::uint64_t>(__func__, [&]() -> Result<std::uint64_t> {
        const std::string& s = *identifier;
        auto current = db_->codeSigningEntryWithIdentifier(s);
        // An unreadable record stops the work before anything is changed, because without the old
        // state the comparison below would be meaningless.
        if (!current && !isNotInDatabase(current.error())) {
            HLT_LOG(kLogError, "Error retrieving entry from DB with identifier %@ : %@", s, current.error().description());
            return errorNumber(current.error());
        }
        // Missing options become an empty dictionary, which gives class 0, both flags false and no
        // parent.
        const common::Value o(options.value_or(common::Dictionary{}));
        std::vector<HLTCodeSigningEntry> values;
        std::vector<std::string> ids;
        HLTCodeSigningEntry fresh;
        fresh.dataContainerClass = o.uint64At(pc::kOptionDataContainerClass).value_or(0);
        if (const std::string* parent = o.stringAt(pc::kOptionParentBundleId)) {
            auto parentRecord = db_->codeSigningEntryWithIdentifier(*parent);
            if (!parentRecord && !isNotInDatabase(parentRecord.error())) {
                HLT_LOG(kLogError, "Error retrieving entry from DB with identifier %@ : %@", s, parentRecord.error().description());
                return errorNumber(parentRecord.error());
            }
            // Starts from the parent's whole stored record, so that rewriting it with one more
            // child keeps its info, flags and class.
            HLTCodeSigningEntry p = parentRecord ? *parentRecord : HLTCodeSigningEntry();
            std::vector<std::string> children = p.childBundleIdentifiers.value_or(std::vector<std::string>{});
            // Keeps the child list free of duplicates: with {a} stored, registering b queues {a,
            // b}, while registering a again queues nothing for the parent.
            if (std::find(children.begin(), children.end(), s) == children.end()) {
                children.push_back(s);
                p.childBundleIdentifiers = children;
                HLT_LOG(kLogDebug, "Staging Child Bundles: %@ for parent ID: %@ by appending: %@", common::Value(common::Array(children.begin(), children.end())).description(),
                        *parent, s);
                values.push_back(p);
                ids.push_back(*parent);
            }
        }
        fresh.registeredByCaller = o.boolAt(pc::kOptionRegisteredByCaller) == true;
        fresh.placeholder = o.boolAt(pc::kOptionPlaceholderEntitlements) == true;
        fresh.codeSigningInfo = info;
        // The whole record is compared, flags and class included, so the same info with another
        // class still counts as a change. Without a stored record nothing is unchanged, and a
        // first registration goes through all the steps below.
        const bool unchanged = current && *current == fresh;
        if (!unchanged) {
            const common::Dictionary* newEntitlements = fresh.entitlements();
            // A withdrawn system container goes, through the daemon's own client; the lock is held.
            std::optional<common::Dictionary> holder;
            // The old entitlements have to be read before the write at the end replaces them. If
            // no record exists, this read may itself create one from the bundle container.
            const common::Dictionary* oldEntitlements = storedEntitlements(s, holder);
            const bool hadSystemContainer = oldEntitlements && common::Value(*oldEntitlements).boolAt(pc::kSystemContainerEntitlement) == true;
            const bool keepsSystemContainer = newEntitlements && common::Value(*newEntitlements).boolAt(pc::kSystemContainerEntitlement) == true;
            // Removal counts as withdrawal: without info newEntitlements is null, so
            // keepsSystemContainer is false. If the entitlement was true before and is true now,
            // the container stays.
            if (hadSystemContainer && !keepsSystemContainer) {
                auto container = HLTContainerCache::sharedInstance().containerForUser(pc::kSystemContainerUserId, 12, s, false);
                if (!container) {
                    HLT_LOG(kLogError, "Failed to retrieve system container %@: %@", s, container.error().description());
                } else {
                    HLT_LOG(kLogError, "Deleting system container for ID: %@ because it is no longer in the entitlements", s);
                    auto staged = HLTClientConnection::sharedClientConnection().stageForDeleteContainersWithUsers(
                        {common::Value::uint32(pc::kSystemContainerUserId)}, {common::Value((*container)->uuid)},
                        common::Array{common::Value(s)}, {common::Value::uint64((*container)->containerClass)}, false);
                    // Neither a container that cannot be found nor a failed staging stops the
                    // registration; the new record is still written.
                    if (!staged)
                        HLT_LOG(kLogError, "Failed to destroy system container with identifier %@: %llu", s,
                                static_cast<unsigned long long>(errorNumber(staged.error())));
                }
            }
            GroupList newApp = groupList(s, newEntitlements, pc::kApplicationGroupsEntitlement);
            GroupList oldApp = mutableCopy(groupList(s, oldEntitlements, pc::kApplicationGroupsEntitlement));
            // Called as soon as either side has a list, even if both are equal. A first
            // registration passes none as old, a removal none as new, and a change from {a, b} to
            // {b} passes both lists in full.
            if (newApp || oldApp) HLTGroupManager::defaultManager().handleChangeFromOldGroupContainerIds(oldApp, newApp, kApplicationGroupType);
            GroupList newSystem = groupList(s, newEntitlements, pc::kSystemGroupsEntitlement);
            // The same fallback as in storedSystemGroups, so that old and new groups are drawn
            // from the same pair of entitlements.
            if (!newSystem || newSystem->empty()) newSystem = groupList(s, newEntitlements, pc::kSystemGroupContainersEntitlement);
            GroupList oldSystem = storedSystemGroups(s);
            if (newSystem || oldSystem) HLTGroupManager::defaultManager().handleChangeFromOldGroupContainerIds(oldSystem, newSystem, kSystemGroupType);
            // An entry without info is the signal by which setCodeSigningDictionaryValues deletes
            // the record.
            values.push_back(info ? fresh : HLTCodeSigningEntry());
            ids.push_back(s);
        }
        // Reached with nothing to write when the record is unchanged and the parent, if one was
        // named, already lists this child.
        if (values.empty()) return codeOf(ResultCode::Success);
        auto written = setCodeSigningDictionaryValues(values, ids);
        return written ? errorNumber(*written) : codeOf(ResultCode::Success);
    });
    // The body returns only plain numbers, even for database failures, so an error found here
    // comes from the guard around it.
    return guarded ? *guarded : errorNumber(guarded.error());
}

std::optional<common::Error> HLTCodeSigningMapping::setCodeSigningDictionaryValues(const std::vector<HLTCodeSigningEntry>& values,
                                                                                   const std::vector<std::string>& identifiers) {
    // The lists are matched by index, so unequal counts are refused before the first write.
    if (values.size() != identifiers.size())
        return HLT_ERROR(ResultCode::CountsDiffer, "Can't act on an invalid input: values count: %ld, IDs count: %ld",
                         static_cast<long>(values.size()), static_cast<long>(identifiers.size()));
    // A failed write or delete does not end the batch; the last such error is returned. If the
    // first and third of three fail, the second is still stored and the caller sees the third's
    // error.
    std::optional<common::Error> last;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string& d = identifiers[i];
        // Read again rather than taken from processOnQueue, because reading the old entitlements
        // there may have added a record since. A removal would otherwise miss it.
        auto current = db_->codeSigningEntryWithIdentifier(d);
        if (!current && !isNotInDatabase(current.error())) {
            HLT_LOG(kLogError, "Error retrieving entry from DB with identifier %@ : %@", d, current.error().description());
            // Unlike a failed write, a failed read ends the batch at once; entries handled before
            // it stay written.
            return current.error();
        }
        // Info decides the action. Without info, an existing record is deleted and a missing one
        // skipped; with info, an identical record is skipped and anything else is written.
        const bool present = values[i].codeSigningInfo.has_value();
        if (!present && !current) continue;
        if (present && current && values[i] == *current) continue;
        if (present) {
            if (auto added = db_->addCodeSigningEntry(values[i], d); !added) {
                HLT_LOG(kLogError, "Failed to write code signing info to DB for %@ : %@", d, added.error().description());
                last = added.error();
            } else {
                HLT_LOG(kLogDebug, "Set Code Signing Mapping for ID: %@ : %@", d, values[i].description());
            }
        } else if (auto deleted = db_->deleteCodeSigningEntryWithIdentifier(d); !deleted) {
            HLT_LOG(kLogError, "Failed to delete code signing info from DB for %@ : %@", d, deleted.error().description());
            last = deleted.error();
        } else {
            HLT_LOG(kLogDebug, "Deleted Code Signing Mapping for ID: %@", d);
        }
    }
    return last;
}

std::uint64_t HLTCodeSigningMapping::processCallerRegisteredEntitlements(const common::Dictionary& entitlements, const OptionalText& identifier) {
    if (!identifier) return codeOf(ResultCode::WrongArgumentKind);
    // This lookup has left the queue before processCodeSigningInfo takes the lock, which keeps the
    // order of lock first, queue second for a caller that is not on the queue.
    auto record = codeSigningEntryForIdentifier(*identifier);
    if (!record && !isNotInDatabase(record.error())) return errorNumber(record.error());
    if (record && record->codeSigningInfo) {
        // Info that was not registered by the caller takes precedence: the client's entitlements
        // are ignored and the call still reports success. A record without info does not count and
        // is registered below.
        if (!record->registeredByCaller) return codeOf(ResultCode::Success);
        // Equal entitlements end here, so a client that registers the same set again causes no
        // write and no group change.
        if (const common::Dictionary* stored = record->entitlements(); stored && *stored == entitlements) return codeOf(ResultCode::Success);
        HLT_LOG(kLogNotice, "%@ has changed entitlements. Re-registering.", *identifier);
    }
    // The new info holds nothing but the entitlements and replaces the earlier info as a whole.
    // Options not given here take their defaults, so placeholder becomes false and the class 0.
    return processCodeSigningInfo(common::Dictionary{{std::string(pc::kCodeSigningEntitlementsKey), common::Value(entitlements)}}, identifier,
                                  common::Dictionary{{std::string(pc::kOptionRegisteredByCaller), common::Value(true)}});
}

void HLTCodeSigningMapping::removeCodeSigningDictionariesForIdentifierAndItsChildren(const std::string& identifier) {
    onQueue([&] {
        std::vector<std::string> all;
        // The children are read before any record goes, while the link to them still exists. If
        // that read fails, nothing is removed; if there are none, only the identifier itself is
        // processed.
        auto children = db_->childIdentifiersForParentIdentifier(identifier);
        if (children) all = *children;
        else if (!isNotInDatabase(children.error())) {
            HLT_LOG(kLogError, "Error retrieving child bundles ids from DB with identifier %@ : %@", identifier, children.error().description());
            return;
        }
        // The parent goes last: for p with children a and b the order is a, b, p. Children of a or
        // b are not looked up.
        all.push_back(identifier);
        for (const std::string& id : all)
            if (std::uint64_t result = processOnQueue(std::nullopt, id, std::nullopt); result != codeOf(ResultCode::Success))
                HLT_LOG(kLogError, "Failed to clear entitlements for %@ : %llu", id, static_cast<unsigned long long>(result));
    });
}

std::uint64_t HLTCodeSigningMapping::invalidateCodeSigningInfoForAppsWithoutBundleContainer() {
    AllIdentifiersLock writing(true);
    return onQueue([&]() -> std::uint64_t {
        // Identifiers are collected first and invalidated afterwards, so the table is not changed
        // while it is being enumerated.
        std::vector<std::string> orphans;
        auto enumerated = db_->enumerateIdentifiersAndCodeSigningInfoUsingBlock([&](const std::string& id, const HLTCodeSigningEntry& e) {
            // This return leaves the block for one record only. Records registered by the caller
            // are passed over, whether or not a bundle container exists.
            if (e.registeredByCaller) return;
            // One container in any of these classes is enough to keep the record as it is.
            for (std::uint64_t bundleClass : {1, 3, 5})
                if (HLTContainerCache::sharedInstance().containerForUser(pc::kBundleUserId, bundleClass, id, false)) return;
            orphans.push_back(id);
        });
        // Runs before the enumeration error is looked at, so orphans found up to a failure are
        // still invalidated. A failure for a single id does not affect the returned code.
        for (const std::string& id : orphans)
            if (auto invalidated = db_->invalidateCodeSigningWithIdentifier(id); !invalidated)
                HLT_ERROR_OVER(ResultCode::DatabaseFailed, invalidated.error(), "Failed to invalidate code signing info for %@ : %@", id,
                               invalidated.error().description());
        if (enumerated.error) {
            HLT_LOG(kLogError, "Failed to enumerate containers when invalidating code signing info: %@", enumerated.error->description());
            return errorNumber(*enumerated.error);
        }
        return codeOf(ResultCode::Success);
    });
}

Result<void> HLTCodeSigningMapping::invalidateCodeSigningInfoForIdentifierAndItsChildren(const std::string& identifier) {
    // Parent and children are handled by one store call, and its result goes back unchanged.
    return onQueue([&] { return db_->invalidateCodeSigningForIdentifierAndAllChildren(identifier); });
}

bool HLTCodeSigningMapping::iterateGroupIdsWithKey(std::string_view key, std::optional<std::string_view> fallbackKey,
                                                   const std::function<void(const std::string&, const GroupList&)>& block) {
    return onQueue([&] {
        auto enumerated = db_->enumerateIdentifiersAndCodeSigningInfoUsingBlock([&](const std::string& id, const HLTCodeSigningEntry& e) {
            GroupList list = groupList(id, e.entitlements(), key);
            // The fallback also applies to an empty list, not just a missing one: an empty list
            // under key and {a} under fallbackKey gives {a}.
            if (fallbackKey && (!list || list->empty())) list = groupList(id, e.entitlements(), *fallbackKey);
            // The block is called for records without such a list as well, with none, so it has to
            // handle that case. It runs on the queue and holds up other database work until it
            // returns.
            block(id, list);
        });
        if (enumerated.error) HLT_LOG(kLogError, "Failed to enumerate code signing info: %@", enumerated.error->description());
        // The block has already run for the rows that could be read, so on false the caller holds
        // a partial picture and should not take a missing group as unused.
        return !enumerated.error && !enumerated.skippedRows;
    });
}

}  // namespace hollet
