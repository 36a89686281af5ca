#include "daemons/tavrind/tavrind/TGDependencyManager.h"

#include <algorithm>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/tavrind/writers/TGNotifications.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/profiles/ProfileLog.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using common::Array;
using common::Dictionary;
using common::Value;
using profiles::kGeneralLog;

bool missing(std::string_view dependent, std::string_view parent, std::string_view domain) {
    return dependent.empty() || parent.empty() || domain.empty();
}

std::size_t dependentCount(const Dictionary& store, std::string_view parent, std::string_view domain) {
    const auto parents = store.find(std::string(domain));
    const Value* list = parents == store.end() ? nullptr : parents->second.find(parent);
    return list && list->array() ? list->array()->size() : 0;
}

void appendDependent(Dictionary& store, std::string_view dependent, std::string_view parent, std::string_view domain) {
    Value& parents = store[std::string(domain)];
    if (!parents.dictionary()) parents = Value(Dictionary{});
    Value& list = (*parents.dictionary())[std::string(parent)];
    if (!list.array()) list = Value(Array{});
    list.array()->emplace_back(std::string(dependent));
}

// Takes away the first equal entry; true when the parent's list emptied (the parent and an
// emptied domain are gone then).
bool takeDependent(Dictionary& store, std::string_view dependent, std::string_view parent, std::string_view domain) {
    const auto domainIt = store.find(std::string(domain));
    if (domainIt == store.end() || !domainIt->second.dictionary()) return false;
    Dictionary& parents = *domainIt->second.dictionary();
    const auto parentIt = parents.find(std::string(parent));
    if (parentIt == parents.end() || !parentIt->second.array()) return false;
    Array& list = *parentIt->second.array();
    const auto entry = std::find(list.begin(), list.end(), Value(std::string(dependent)));
    if (entry == list.end()) return false;
    list.erase(entry);
    if (!list.empty()) return false;
    parents.erase(parentIt);
    if (parents.empty()) store.erase(domainIt);
    return true;
}

void writeStore(const Dictionary& store, const std::string& devicePath) {
    auto bytes = common::plist::write(Value(store), common::plist::Format::Binary);
    if (!bytes) return;
    const auto host = common::fs::hostPath(devicePath);
    std::error_code ec;
    std::filesystem::create_directories(host.parent_path(), ec);
    (void)common::fs::writeFileAtomically(host, *bytes, 0644);
}

}  // namespace

TGDependencyManager& TGDependencyManager::sharedManager() {
    static TGDependencyManager* const manager = new TGDependencyManager;
    return *manager;
}

void TGDependencyManager::addDependent(std::string_view dependent, std::string_view parent, std::string_view domain, bool toSystem, bool toUser) {
    if (missing(dependent, parent, domain)) {
        kGeneralLog.error("Attempting to add dependent %@ to parent %@ in domain %@. Ignoring.", std::string(dependent), std::string(parent),
                          std::string(domain));
        return;
    }
    memberQueue_.sync([&] { memberQueueAddDependent(dependent, parent, domain, toSystem, toUser); });
}

void TGDependencyManager::removeDependent(std::string_view dependent, std::string_view parent, std::string_view domain, bool fromSystem,
                                          bool fromUser) {
    if (missing(dependent, parent, domain)) {
        kGeneralLog.error("Attempting to remove dependent %@ from parent %@ in domain %@. Ignoring.", std::string(dependent), std::string(parent),
                          std::string(domain));
        return;
    }
    memberQueue_.sync([&] { memberQueueRemoveTrackingOrphans(dependent, parent, domain, fromSystem, fromUser); });
}

void TGDependencyManager::addDependent(std::string_view dependent, std::string_view parent, std::string_view domain,
                                       std::string_view reciprocalDomain, bool toSystem, bool toUser) {
    if (missing(dependent, parent, domain) || reciprocalDomain.empty()) return;
    memberQueue_.sync([&] {
        memberQueueAddDependent(dependent, parent, domain, toSystem, toUser);
        memberQueueAddDependent(parent, dependent, reciprocalDomain, toSystem, toUser);
    });
}

void TGDependencyManager::removeDependent(std::string_view dependent, std::string_view parent, std::string_view domain,
                                          std::string_view reciprocalDomain, bool fromSystem, bool fromUser) {
    if (missing(dependent, parent, domain) || reciprocalDomain.empty()) return;
    memberQueue_.sync([&] {
        memberQueueRemoveTrackingOrphans(dependent, parent, domain, fromSystem, fromUser);
        memberQueueRemoveTrackingOrphans(parent, dependent, reciprocalDomain, fromSystem, fromUser);
    });
}

void TGDependencyManager::memberQueueRemoveTrackingOrphans(std::string_view dependent, std::string_view parent, std::string_view domain,
                                                           bool fromSystem, bool fromUser) {
    const std::size_t system = dependentCount(memberQueueSystemDomains_, parent, domain);
    const std::size_t user = dependentCount(memberQueueUserDomains_, parent, domain);
    memberQueueRemoveDependent(dependent, parent, domain, fromSystem, fromUser);
    const bool systemEmptied = system > 0 && dependentCount(memberQueueSystemDomains_, parent, domain) == 0;
    const bool userEmptied = user > 0 && dependentCount(memberQueueUserDomains_, parent, domain) == 0;
    if (systemEmptied || userEmptied) memberQueueAddOrphanParent(parent, domain, systemEmptied, userEmptied);
}

void TGDependencyManager::memberQueueAddDependent(std::string_view dependent, std::string_view parent, std::string_view domain, bool toSystem,
                                                  bool toUser) {
    if (toSystem) {
        kGeneralLog.debug("Adding dependent %@ to parent %@ in domain %@ to system", std::string(dependent), std::string(parent), std::string(domain));
        appendDependent(memberQueueSystemDomains_, dependent, parent, domain);
    }
    if (toUser) {
        kGeneralLog.debug("Adding dependent %@ to parent %@ in domain %@ to user", std::string(dependent), std::string(parent), std::string(domain));
        appendDependent(memberQueueUserDomains_, dependent, parent, domain);
    }
    memberQueueRemoveOrphanParent(parent, domain, toSystem, toUser);
}

void TGDependencyManager::memberQueueRemoveDependent(std::string_view dependent, std::string_view parent, std::string_view domain,
                                                     bool fromSystem, bool fromUser) {
    if (fromSystem) {
        kGeneralLog.debug("Removing dependent %@ from parent %@ in domain %@ from system", std::string(dependent), std::string(parent),
                          std::string(domain));
        if (takeDependent(memberQueueSystemDomains_, dependent, parent, domain)) memberQueueAddOrphanParent(parent, domain, true, false);
    }
    if (fromUser) {
        kGeneralLog.debug("Removing dependent %@ from parent %@ in domain %@ from user", std::string(dependent), std::string(parent),
                          std::string(domain));
        if (takeDependent(memberQueueUserDomains_, dependent, parent, domain)) memberQueueAddOrphanParent(parent, domain, false, true);
    }
}

void TGDependencyManager::memberQueueAddOrphanParent(std::string_view parent, std::string_view domain, bool toSystem, bool toUser) {
    kGeneralLog.debug("Adding parent %@ to domain %@ orphan list.", std::string(parent), std::string(domain));
    if (toSystem) memberQueueSystemOrphans_[std::string(domain)].insert(std::string(parent));
    if (toUser) memberQueueUserOrphans_[std::string(domain)].insert(std::string(parent));
}

void TGDependencyManager::memberQueueRemoveOrphanParent(std::string_view parent, std::string_view domain, bool fromSystem, bool fromUser) {
    kGeneralLog.debug("Removing parent %@ from domain %@ orphan list.", std::string(parent), std::string(domain));
    for (auto [chosen, orphans] : {std::pair{fromSystem, &memberQueueSystemOrphans_}, std::pair{fromUser, &memberQueueUserOrphans_}}) {
        if (!chosen) continue;
        const auto set = orphans->find(domain);
        if (set == orphans->end()) continue;
        set->second.erase(std::string(parent));
        if (set->second.empty()) orphans->erase(set);
    }
}

std::optional<std::set<std::string>> TGDependencyManager::orphansIn(const Orphans& orphans, std::string_view domain) {
    const auto set = orphans.find(domain);
    return set == orphans.end() ? std::nullopt : std::optional(set->second);
}

std::optional<std::set<std::string>> TGDependencyManager::orphanedParentsForSystemDomain(std::string_view domain) const {
    std::optional<std::set<std::string>> orphans;
    memberQueue_.sync([&] { orphans = orphansIn(memberQueueSystemOrphans_, domain); });
    return orphans;
}

std::optional<std::set<std::string>> TGDependencyManager::orphanedParentsForUserDomain(std::string_view domain) const {
    std::optional<std::set<std::string>> orphans;
    memberQueue_.sync([&] { orphans = orphansIn(memberQueueUserOrphans_, domain); });
    return orphans;
}

std::optional<std::set<std::string>> TGDependencyManager::orphanedParentsForDomain(std::string_view domain) const {
    std::optional<std::set<std::string>> orphans;
    memberQueue_.sync([&] {
        auto system = orphansIn(memberQueueSystemOrphans_, domain), user = orphansIn(memberQueueUserOrphans_, domain);
        if (!system && !user) return;
        orphans = system.value_or(std::set<std::string>{});
        if (user) orphans->insert(user->begin(), user->end());
    });
    return orphans;
}

void TGDependencyManager::commitChanges(common::OnceCallback<void()> completion) {
    memberQueue_.sync([&] {
        kGeneralLog.debug("Committing dependency changes to disk.");
        writeStore(memberQueueSystemDomains_, systemStoragePath());
        writeStore(memberQueueUserDomains_, userStoragePath());
        memberQueueSystemOrphans_.clear();
        memberQueueUserOrphans_.clear();
        sendNotification(profiles::kDependencyChangedNotification);
    });
    if (completion) platform::Queue::global().async(std::move(completion));
}

void TGDependencyManager::commitChanges() {
    platform::Semaphore committed;
    commitChanges([&committed] { committed.signal(); });
    committed.wait();
}

}  // namespace tavrind
