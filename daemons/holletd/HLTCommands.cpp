#include "daemons/holletd/HLTCommands.h"

#include <algorithm>

#include "daemons/holletd/HLTClientConnection.h"
#include "daemons/holletd/HLTCodeSigningMapping.h"
#include "daemons/holletd/HLTDataProtectionChangeOperation.h"
#include "daemons/holletd/HLTGroupManager.h"
#include "daemons/holletd/HLTHolletMigrator.h"
#include "daemons/holletd/HLTLocks.h"
#include "daemons/holletd/HLTWhitelist.h"
#include "libs/holletcontainer/HLTErrors.h"
#include "libs/holletcontainer/HLTGlobalConfiguration.h"
#include "libs/holletcontainer/HLTLog.h"
#include "platform/containermanager/HolletProtocol.h"
#include "platform/dispatch/Queue.h"

namespace hollet::commands {

namespace pc = platform::containermanager;
using common::Value;

namespace {

std::uint64_t u64(const HLTCommandContext& c, std::string_view key) { return c.request.body().uint64At(key).value_or(0); }
std::uint32_t u32(const HLTCommandContext& c, std::string_view key) { return static_cast<std::uint32_t>(u64(c, key)); }
bool flag(const HLTCommandContext& c, std::string_view key) { return c.request.body().boolAt(key).value_or(false); }

OptionalText text(const HLTCommandContext& c, std::string_view key) {
    const std::string* s = c.request.body().stringAt(key);
    return s ? OptionalText(*s) : std::nullopt;
}

// "Identifier", or the client's own signing identifier when the key is missing.
OptionalText identifierOrClient(const HLTCommandContext& c) {
    if (!c.request.find(pc::kIdentifierKey)) return c.client->clientBundleIdentifier();
    return text(c, pc::kIdentifierKey);
}

std::optional<common::Uuid> uuid(const HLTCommandContext& c, std::string_view key) {
    const Value* v = c.request.find(key);
    return v && v->isUuid() ? v->asUuid() : std::nullopt;
}

void fail(HLTCommandContext& c, const common::Error& error) { c.result = errorNumber(error); }

// The mapped user for the row's class; false (result 38) when it may not be named.
bool validUser(HLTCommandContext& c, std::uint64_t containerClass, std::uint32_t& mapped, std::string_view key = pc::kUserIdKey) {
    return validateUserId(u32(c, key), containerClass, c.client->clientUserId(), &mapped, &c.result);
}

void replyPaths(HLTCommandContext& c, const std::map<std::string, std::string>& paths) {
    common::Dictionary d;
    for (const auto& [id, path] : paths) d[id] = Value(path);
    c.replyBody().set(std::string(pc::kReplyGroupContainerDictKey), Value(std::move(d)));
}

// Sends the reply of an asynchronous command with `number`.
common::OnceCallback<void(std::uint64_t)> replyLater(HLTCommandContext& c) {
    return [reply = c.reply, client = c.client](std::uint64_t number) {
        reply->body().set(std::string(pc::kReplyErrorKey), Value::uint64(number));
        std::move(*reply).send();
    };
}

}  // namespace

bool validateUserId(std::uint32_t requested, std::uint64_t containerClass, std::uint32_t clientUserId, std::uint32_t* mapped,
                    std::uint64_t* result) {
    std::optional<std::uint32_t> user;
    if (pc::isBundleClass(containerClass)) {
        if (requested == pc::kBundleUserId) user = pc::kBundleUserId;
    } else if (pc::isSystemClass(containerClass)) {
        if (requested == pc::kSystemContainerUserId) user = pc::kSystemContainerUserId;
    } else if (clientUserId > 500) {
        if (requested == clientUserId || requested == pc::kCurrentUserId) user = clientUserId;
    } else if (requested == pc::kCurrentUserId) {
        user = HLTGlobalConfiguration::sharedInstance().currentMobileUserId();
    } else if (HLTIsUserIdValidForClass(containerClass, requested)) {
        user = requested;
    }
    if (!user) {
        if (result) {
            HLT_LOG(kLogError, "Invalid userId %u for class %llu from client %u", requested, static_cast<unsigned long long>(containerClass),
                    clientUserId);
            *result = codeOf(ResultCode::InvalidArgument);
        }
        return false;
    }
    if (mapped) *mapped = *user;
    return true;
}

void createOrLookupContainer(HLTCommandContext& c) {
    const std::uint64_t containerClass = u64(c, pc::kContainerClassKey);
    std::uint32_t user;
    if (!validUser(c, containerClass, user)) return;
    auto container = c.client->createOrLookupContainerForUser(user, identifierOrClient(c), flag(c, pc::kCreateIfNecessaryKey), containerClass,
                                                              flag(c, pc::kTransientKey), true);
    if (!container) return fail(c, container.error());
    Value& r = c.replyBody();
    r.set(std::string(pc::kReplyUuidKey), Value((*container)->uuid));
    r.set(std::string(pc::kReplyExistedKey), Value((*container)->existed));
    r.set(std::string(pc::kReplyPathKey), Value((*container)->url));
    r.set(std::string(pc::kReplyIdentifierKey), Value((*container)->identifier));
}

void containersForUser(HLTCommandContext& c) {
    const std::uint64_t containerClass = u64(c, pc::kContainerClassKey);
    std::uint32_t user;
    if (!validUser(c, containerClass, user)) return;
    auto containers = c.client->containersForUser(user, containerClass, flag(c, pc::kTransientKey));
    if (!containers) return fail(c, containers.error());
    common::Array ids, uuids;
    for (const HLTMetadataPtr& m : *containers) {
        ids.emplace_back(m->identifier);
        uuids.emplace_back(m->uuid);
    }
    c.replyBody().set(std::string(pc::kReplyIdsArrayKey), Value(std::move(ids)));
    c.replyBody().set(std::string(pc::kReplyUuidsArrayKey), Value(std::move(uuids)));
}

void replaceContainer(HLTCommandContext& c) {
    const auto oldUuid = uuid(c, pc::kOldContainerUuidKey);
    std::uint64_t oldClass = 0;
    std::uint32_t oldUser = 0;
    OptionalText oldIdentifier;
    if (c.request.find(pc::kOldContainerUuidKey)) {
        oldClass = u64(c, pc::kOldContainerClassKey);
        oldIdentifier = text(c, pc::kOldIdentifierKey);
        if (!validUser(c, oldClass, oldUser, pc::kOldContainerUserIdKey)) return;
    }
    const std::uint64_t newClass = u64(c, pc::kNewContainerClassKey);
    std::uint32_t newUser;
    if (!validUser(c, newClass, newUser, pc::kNewContainerUserIdKey)) return;
    if (auto replaced = c.client->replaceContainer(oldUuid, uuid(c, pc::kNewContainerUuidKey), oldUser, newUser, oldIdentifier,
                                                   text(c, pc::kNewIdentifierKey), oldClass, newClass, false, false);
        !replaced)
        fail(c, replaced.error());
}

void stageContainerForDelete(HLTCommandContext& c) {
    const common::Value& body = c.request.body();
    const common::Array empty;
    const common::Array* classes = body.arrayAt(pc::kContainerClassesArrayKey);
    const common::Array* uuids = body.arrayAt(pc::kUuidsArrayKey);
    const common::Array* users = body.arrayAt(pc::kUserIdsArrayKey);
    std::optional<common::Array> identifiers;
    if (const common::Value* ids = body.find(pc::kIdentifiersArrayKey)) {
        if (ids->array()) identifiers = *ids->array();
        else HLT_LOG(kLogError, "Got non-Array input for the identifiers array");
    }
    const std::size_t classCount = classes ? classes->size() : 0, uuidCount = uuids ? uuids->size() : 0;
    const std::size_t userCount = users ? users->size() : 0, identifierCount = identifiers ? identifiers->size() : 0;
    // Parallel lists of unequal length name no container: refused before anything is locked.
    if (classCount != uuidCount || userCount != uuidCount || identifierCount != uuidCount) {
        HLT_ERROR(ResultCode::InvalidInput, "Can't act on an invalid input: UUIDString count: %ld, class count: %ld, ID count: %ld",
                  static_cast<long>(uuidCount), static_cast<long>(classCount), static_cast<long>(identifierCount));
        c.result = codeOf(ResultCode::InvalidInput);
        return;
    }
    common::Array mappedUsers;
    for (std::size_t i = 0; i < userCount; ++i) {
        std::uint32_t mapped;
        if (!validateUserId(static_cast<std::uint32_t>((*users)[i].asUInt64().value_or(0)), (*classes)[i].asUInt64().value_or(0),
                            c.client->clientUserId(), &mapped, &c.result))
            return;
        mappedUsers.push_back(Value::uint32(mapped));
    }
    if (auto staged = c.client->stageForDeleteContainersWithUsers(mappedUsers, uuids ? *uuids : empty, identifiers, classes ? *classes : empty, true);
        !staged)
        fail(c, staged.error());
}

void deleteContainersOnDeathRow(HLTCommandContext& c) { c.client->deleteContainersOnDeathRowWithCompletion(replyLater(c)); }

void setInfoValue(HLTCommandContext& c) {
    const std::uint64_t containerClass = u64(c, pc::kContainerClassKey);
    std::uint32_t user;
    if (!validUser(c, containerClass, user)) return;
    const Value* value = c.request.find(pc::kValueKey);
    if (auto set = c.client->setInfoValue(value ? std::optional<Value>(*value) : std::nullopt, text(c, pc::kKeyKey), user,
                                          uuid(c, pc::kUuidKey), text(c, pc::kIdentifierKey), containerClass, true);
        !set)
        fail(c, set.error());
}

void infoValue(HLTCommandContext& c) {
    const std::uint64_t containerClass = u64(c, pc::kContainerClassKey);
    std::uint32_t user;
    if (!validUser(c, containerClass, user)) return;
    auto value = c.client->infoValueForKey(text(c, pc::kKeyKey), user, uuid(c, pc::kUuidKey), text(c, pc::kIdentifierKey), containerClass, true);
    if (!value) return fail(c, value.error());
    c.replyBody().set(std::string(pc::kReplyInfoValueKey), *value);
}

void containerMetadata(HLTCommandContext& c) {
    const std::uint64_t containerClass = u64(c, pc::kContainerClassKey);
    std::uint32_t user;
    if (!validUser(c, containerClass, user)) return;
    auto metadata = c.client->metadataForUser(user, uuid(c, pc::kUuidKey), text(c, pc::kIdentifierKey), containerClass);
    if (!metadata) return fail(c, metadata.error());
    c.replyBody().set(std::string(pc::kReplyPathKey), Value((*metadata)->url));
    c.replyBody().set(std::string(pc::kReplyTransientKey), Value((*metadata)->transient));
    if (flag(c, pc::kInfoDictRequestedKey) && (*metadata)->info)
        c.replyBody().set(std::string(pc::kReplyInfoDictionaryKey), Value(*(*metadata)->info));
}

void recreateDefaultStructure(HLTCommandContext& c) {
    const std::uint64_t containerClass = u64(c, pc::kContainerClassKey);
    std::uint32_t user;
    if (!validUser(c, containerClass, user)) return;
    if (auto done = c.client->recreateDefaultStructureForUser(user, uuid(c, pc::kUuidKey), text(c, pc::kIdentifierKey), containerClass); !done)
        fail(c, done.error());
}

void regenerateDirectoryUUID(HLTCommandContext& c) {
    const std::uint64_t containerClass = u64(c, pc::kContainerClassKey);
    std::uint32_t user;
    if (!validUser(c, containerClass, user)) return;
    if (auto done = c.client->regenerateDirectoryUUIDForUser(user, uuid(c, pc::kUuidKey), text(c, pc::kIdentifierKey), containerClass); !done)
        fail(c, done.error());
}

void deleteContainer(HLTCommandContext& c) {
    const std::uint64_t containerClass = u64(c, pc::kContainerClassKey);
    std::uint32_t user;
    if (!validUser(c, containerClass, user)) return;
    if (auto done = c.client->deleteContainerForUser(user, text(c, pc::kIdentifierKey), containerClass, flag(c, pc::kTransientKey)); !done)
        fail(c, done.error());
}

void wipePluginDataContainerContent(HLTCommandContext& c) {
    std::uint32_t user;
    if (!validUser(c, 4, user)) return;
    if (auto done = c.client->deleteDataContainerContentForUser(user, text(c, pc::kIdentifierKey), 4); !done) fail(c, done.error());
}

void deleteDataContainerContent(HLTCommandContext& c) {
    const std::uint64_t containerClass = u64(c, pc::kContainerClassKey);
    std::uint32_t user;
    if (!validUser(c, containerClass, user)) return;
    c.client->setUnrestricted(true);
    if (auto done = c.client->deleteDataContainerContentForUser(user, text(c, pc::kIdentifierKey), containerClass); !done)
        fail(c, done.error());
}

void groupContainerPaths(HLTCommandContext& c) {
    std::uint32_t user;
    if (!validUser(c, 7, user)) return;
    auto paths = HLTGroupManager::defaultManager().groupContainerPathsForUser(user, *c.client, identifierOrClient(c));
    if (!paths) return fail(c, paths.error());
    replyPaths(c, *paths);
}

void groupContainerIdentifiers(HLTCommandContext& c) {
    std::uint32_t user;
    if (!validUser(c, 7, user)) return;
    auto ids = HLTGroupManager::defaultManager().groupContainerIdentifiersForUser(user, identifierOrClient(c));
    if (!ids) return fail(c, ids.error());
    c.replyBody().set(std::string(pc::kReplyGroupIdentifiersArrayKey), Value(common::Array(ids->begin(), ids->end())));
}

void systemContainerPath(HLTCommandContext& c) {
    const OptionalText identifier = identifierOrClient(c);
    if (identifier && identifier != c.client->clientBundleIdentifier() && !c.client->allowOtherIdLookup() &&
        HLTWhitelist::sharedWhitelist().systemContainerIdIsWellknown(*identifier))
        c.client->setAllowOtherIdLookup(true);
    auto container = c.client->createOrLookupContainerForUser(pc::kSystemContainerUserId, identifier, true, 12, false, true);
    if (!container) return fail(c, container.error());
    c.replyBody().set(std::string(pc::kReplyPathKey), Value((*container)->url));
}

void systemGroupContainerPaths(HLTCommandContext& c) {
    auto paths = HLTGroupManager::defaultManager().groupContainerPathsForUser(pc::kSystemContainerUserId, *c.client, identifierOrClient(c));
    if (!paths) return fail(c, paths.error());
    replyPaths(c, *paths);
}

void systemGroupContainerPath(HLTCommandContext& c) {
    const OptionalText group = text(c, pc::kGroupIdentifierKey);
    const OptionalText identifier = identifierOrClient(c);
    HLTCodeSigningMapping* mapping = HLTCodeSigningMapping::sharedInstance();
    const OptionalText& own = c.client->clientBundleIdentifier();
    const GroupList entitled = mapping && own ? mapping->systemGroupIdentifiersForIdentifier(*own) : std::nullopt;
    OptionalText path;
    if (group && entitled && std::find(entitled->begin(), entitled->end(), *group) != entitled->end()) {
        auto paths = HLTGroupManager::defaultManager().groupContainerPathsForUser(pc::kSystemContainerUserId, *c.client, identifier);
        if (!paths) c.result = errorNumber(paths.error());
        else if (auto it = paths->find(*group); it != paths->end()) path = it->second;
    } else if (group && (HLTWhitelist::sharedWhitelist().systemGroupContainerIdIsWellknown(*group) || c.client->allowGroupIdLookup())) {
        c.client->setAllowGroupIdLookup(true);
        auto container = c.client->createOrLookupContainerForUser(pc::kSystemContainerUserId, group, true, 13, false, true);
        if (container) path = (*container)->url;
        else c.result = errorNumber(container.error());
    } else {
        c.result = codeOf(ResultCode::NotEntitled);
        if (group != "systemgroup.com.tamsor.quillstream") {
            std::string only;
            for (const std::string& g : entitled.value_or(std::vector<std::string>{})) only += (only.empty() ? "" : ", ") + g;
            HLT_LOG(kLogError, "%@ is not entitled for system group identifier: %@.  Only entitled for: %@", own.value_or("(null)"),
                    group.value_or("(null)"), "(" + only + ")");
        }
        return;
    }
    if (!path) {
        HLT_LOG(kLogError, "Did not find system group container with identifier: %@ for %@", group.value_or("(null)"),
                identifier.value_or("(null)"));
        c.result = codeOf(ResultCode::NotFound);
        return;
    }
    c.replyBody().set(std::string(pc::kReplyPathKey), Value(*path));
}

void processCodeSigningInfo(HLTCommandContext& c) {
    HLTCodeSigningMapping* mapping = HLTCodeSigningMapping::sharedInstance();
    if (!mapping) {
        c.result = codeOf(ResultCode::DatabaseFailed);
        return;
    }
    const common::Dictionary* info = c.request.body().dictionaryAt(pc::kCodeSigningInfoKey);
    const common::Dictionary* options = c.request.body().dictionaryAt(pc::kOptionsDictionaryKey);
    c.result = mapping->processCodeSigningInfo(info ? std::optional<common::Dictionary>(*info) : std::nullopt, text(c, pc::kIdentifierKey),
                                               options ? std::optional<common::Dictionary>(*options) : std::nullopt);
}

void codeSigningInfo(HLTCommandContext& c) {
    HLTCodeSigningMapping* mapping = HLTCodeSigningMapping::sharedInstance();
    const OptionalText identifier = text(c, pc::kIdentifierKey);
    auto info = mapping && identifier ? mapping->getCodeSigningInfoForIdentifier(*identifier) : std::nullopt;
    if (!info) {
        c.result = codeOf(ResultCode::NotFound);
        return;
    }
    c.replyBody().set(std::string(pc::kReplyInfoDictionaryKey), Value(*info));
}

void invalidateCodeSigningInfo(HLTCommandContext& c) {
    HLTCodeSigningMapping* mapping = HLTCodeSigningMapping::sharedInstance();
    c.result = mapping ? mapping->invalidateCodeSigningInfoForAppsWithoutBundleContainer() : codeOf(ResultCode::DatabaseFailed);
}

void setDataProtection(HLTCommandContext& c) {
    const std::uint64_t containerClass = u64(c, pc::kContainerClassKey);
    std::uint32_t user;
    if (!validUser(c, containerClass, user)) return;
    HLTDataProtectionManager::defaultManager().setDataProtectionOnDataContainerForUser(
        user, text(c, pc::kIdentifierKey), containerClass, static_cast<int>(c.request.body().int64At(pc::kDataProtectionClassKey).value_or(0)),
        flag(c, pc::kIsThirdPartyKey), flag(c, pc::kRetryIfLockedKey), replyLater(c));
}

void diskUsage(HLTCommandContext& c) {
    const std::uint64_t containerClass = u64(c, pc::kContainerClassKey);
    std::uint32_t user;
    if (!validUser(c, containerClass, user)) return;
    auto [usage, number] = c.client->diskUsageForUserId(user, uuid(c, pc::kUuidKey), text(c, pc::kIdentifierKey), containerClass);
    if (number != codeOf(ResultCode::Success)) c.result = number;
    c.replyBody().set(std::string(pc::kReplyDiskUsageKey), Value::uint64(usage));
}

void performPivrant(HLTCommandContext& c) {
    if (auto migrated = HLTHolletMigrator::sharedInstance().performPivrantorMigration(); !migrated) {
        HLT_LOG(kLogError, "Failed to perform data migration : %@", migrated.error().description());
        fail(c, migrated.error());
    }
}

void performPerUserPivrant(HLTCommandContext& c) {
    if (auto migrated = HLTHolletMigrator::sharedInstance().performPerUserPivrantForClientConnection(*c.client); !migrated) {
        HLT_LOG(kLogError, "Failed to perform per-user data migration : %@", migrated.error().description());
        fail(c, migrated.error());
    }
}

void retryTest(HLTCommandContext& c) {
    if (!HLTGlobalConfiguration::sharedInstance().isInternalImage()) {
        HLT_LOG(kLogError, "People really shouldn't be calling this on non-internal installs!");
        return;
    }
    std::uint32_t user;
    if (!validUser(c, 2, user)) return;
    c.result = c.client->retryTestForUser(user, u64(c, pc::kNumRetryCrashesKey));
}

void stageSharedContent(HLTCommandContext& c) {
    auto staged = c.client->stageSharedContentForIdentifier(text(c, pc::kIdentifierKey), text(c, pc::kSourcePathKey), text(c, pc::kDestPathKey));
    if (!staged) return fail(c, staged.error());
    c.replyBody().set(std::string(pc::kReplyPathKey), Value(*staged));
}

void setNetworkExtension(HLTCommandContext& c) {
    c.client->setAllowOtherIdLookup(true);
    if (auto done = c.client->setNetworkExtensionForUser(HLTGlobalConfiguration::sharedInstance().currentMobileUserId(),
                                                         text(c, pc::kIdentifierKey), u64(c, pc::kContainerClassKey));
        !done)
        fail(c, done.error());
}

void userManagedAssetsPath(HLTCommandContext& c) {
    bool existed = false;
    auto path = c.client->userManagedAssetsPathForUser(HLTGlobalConfiguration::sharedInstance().currentMobileUserId(), text(c, pc::kIdentifierKey),
                                                       flag(c, pc::kIsRelativeKey), flag(c, pc::kCreateIfNecessaryKey), &existed);
    if (!path) return fail(c, path.error());
    c.replyBody().set(std::string(pc::kReplyPathKey), Value(*path));
    c.replyBody().set(std::string(pc::kReplyExistedKey), Value(existed));
}

void deleteUserManagedAsset(HLTCommandContext& c) {
    if (auto done = c.client->deleteUserManagedAssetForUser(HLTGlobalConfiguration::sharedInstance().currentMobileUserId(),
                                                            text(c, pc::kIdentifierKey), text(c, pc::kSourcePathKey));
        !done)
        fail(c, done.error());
}

void setTestLock(HLTCommandContext& c) {
    if (!HLTGlobalConfiguration::sharedInstance().isInternalImage()) {
        HLT_LOG(kLogError, "Unsupported call to set lock!");
        return;
    }
    // One request at a time: the record of held locks and the locks themselves change together.
    static platform::Queue* const serial = new platform::Queue(platform::Queue::serial("com.tamsor.holletd.testlocks"));
    static std::uint64_t held = 0;
    const std::uint64_t lock = u64(c, pc::kTestLockKey);
    const bool enable = flag(c, pc::kEnableKey);
    serial->sync([&] {
        auto& locks = HLTTestLocks::sharedInstance();
        if (lock == 6 && !enable) {
            locks.setEnabled(false);
            held = 0;  // the reset released every lock the record shows
            return;
        }
        if (lock > 5) {
            c.result = codeOf(ResultCode::InvalidArgument);
            return;
        }
        const std::uint64_t bit = 1ULL << lock;
        if (enable) {
            if (held & bit) return;
            // Lock 0 and lock 1 wait for each other's all-identifiers lock: never both.
            if ((lock == 0 && (held & 2)) || (lock == 1 && (held & 1))) {
                c.result = codeOf(ResultCode::InvalidArgument);
                return;
            }
            held |= bit;
            locks.setEnabled(true);
            locks.acquireLock(lock);
            return;
        }
        if (!(held & bit)) return;
        held &= lock <= 1 ? ~3ULL : ~bit;
        locks.releaseLock(lock);
        if (held == 0) locks.setEnabled(false);
    });
}

}  // namespace hollet::commands
