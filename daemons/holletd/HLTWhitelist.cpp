/*
 * Answers two questions from tables fixed when the object is built: whether a container has a
 * directory named after its identifier, and whether a client may look up a container other than
 * its own. The shared instance turns the constant lists into maps and passes them, with the client
 * grants, to the constructor, which files the per-class lookups into an array indexed by container
 * class. The well-known queries read the map for class 12 or 13. The lookup check tries the grants
 * open to any client first, then those of the calling client. The queries are const, so they need
 * no lock.
 */
#include "daemons/holletd/HLTWhitelist.h"

#include "libs/holletcontainer/HLTGlobalConfiguration.h"

namespace hollet {

namespace {

// The platform daemons whose containers have fixed directory names, and the lookups granted
// beyond a client's own identifier.
const std::vector<std::string> kWellKnownSystemContainers = {"com.tamsor.tavrind", "com.tamsor.mosketd"};
// Each entry ends up as both key and value of the group map, so adding an identifier here also
// fixes its directory name.
const std::vector<std::string> kWellKnownSystemGroupContainers = {
    "systemgroup.com.tamsor.configurationprofiles", "systemgroup.com.tamsor.lsd",
    "systemgroup.com.tamsor.kestorhelperlogs",      "systemgroup.com.tamsor.cachordresources",
    "systemgroup.com.tamsor.deverideduz",           "systemgroup.com.tamsor.regulatory",
    "systemgroup.com.tamsor.powerlog",              "systemgroup.com.tamsor.installationhistory"};
// Added on internal builds: the code-coverage data of every process.
constexpr const char* kCodeCoverageSystemGroup = "systemgroup.com.tamsor.codecoverage";

// Maps each identifier to itself, because a well-known container's directory name is its
// identifier. A repeated identifier collapses into one entry.
std::map<std::string, std::string> identity(const std::vector<std::string>& ids) {
    std::map<std::string, std::string> out;
    for (const std::string& id : ids) out[id] = id;
    return out;
}

}  // namespace

HLTWhitelist& HLTWhitelist::sharedWhitelist() {
    // The static initialiser runs under the language's own guard, so concurrent first callers get
    // the same object. It is never deleted, so references to it stay valid during process exit.
    static HLTWhitelist* const whitelist = [] {
        // A copy, so that the coverage group can be appended while the constant list stays as it
        // is.
        std::vector<std::string> groups = kWellKnownSystemGroupContainers;
        if (HLTGlobalConfiguration::sharedInstance().isInternalImage()) groups.emplace_back(kCodeCoverageSystemGroup);
        // A nullopt grant covers every identifier in classes 0 to 13; the last three clients get
        // one identifier in one class each.
        std::map<std::string, std::optional<ClassGrants>> clients = {
            {"com.tamsor.kestord", std::nullopt},
            {"com.tamsor.KestorHelperService", std::nullopt},
            {"com.tamsor.brockeld", std::nullopt},
            {"com.tamsor.pivrantor", std::nullopt},
            {"com.tamsor.lurvaned", std::nullopt},
            {"com.tamsor.scrivd", std::nullopt},
            {"com.tamsor.tiklophotosd", ClassGrants{{7, std::set<std::string>{"group.com.tamsor.photos"}}}},
            {"com.tamsor.quarrishd", ClassGrants{{2, std::set<std::string>{"com.tamsor.Bridge"}}}},
            {"com.tamsor.notivad", ClassGrants{{2, std::set<std::string>{"com.tamsor.MobileMessages"}}}},
        };
        // The class 10 entry opens com.tamsor.scrivd to any caller, including one with no client
        // identifier.
        return new HLTWhitelist(identity(kWellKnownSystemContainers), identity(groups), {{10, {"com.tamsor.scrivd"}}},
                                std::move(clients));
    }();  // built once, for the process
    return *whitelist;
}

HLTWhitelist::HLTWhitelist(std::map<std::string, std::string> systemContainers,
                           std::map<std::string, std::string> systemGroupContainers,
                           std::map<std::uint64_t, std::vector<std::string>> lookupByContainer,
                           std::map<std::string, std::optional<ClassGrants>> lookupByClient)
    : systemWhitelist_(std::move(systemContainers)), systemGroupWhitelist_(std::move(systemGroupContainers)),
      lookupByClient_(std::move(lookupByClient)) {
    // Classes without an entry stay nullopt, which grants nothing here, unlike an empty optional
    // in a client's grant. A class of 14 or more has no slot and is dropped.
    for (auto& [containerClass, ids] : lookupByContainer)
        if (containerClass < lookupByContainer_.size()) lookupByContainer_[containerClass] = std::set<std::string>(ids.begin(), ids.end());
}

std::optional<std::string> HLTWhitelist::wellknownSystemContainerForId(const std::string& identifier) const {
    auto it = systemWhitelist_.find(identifier);
    return it == systemWhitelist_.end() ? std::nullopt : std::optional<std::string>(it->second);
}
bool HLTWhitelist::systemContainerIdIsWellknown(const std::string& identifier) const { return systemWhitelist_.count(identifier); }
// The identifiers come out in sorted order, since they are read from a map.
std::vector<std::string> HLTWhitelist::wellknownSystemContainers() const {
    std::vector<std::string> out;
    for (const auto& [id, name] : systemWhitelist_) out.push_back(id);
    return out;
}

std::optional<std::string> HLTWhitelist::wellknownSystemGroupContainerForId(const std::string& identifier) const {
    auto it = systemGroupWhitelist_.find(identifier);
    return it == systemGroupWhitelist_.end() ? std::nullopt : std::optional<std::string>(it->second);
}
bool HLTWhitelist::systemGroupContainerIdIsWellknown(const std::string& identifier) const {
    return systemGroupWhitelist_.count(identifier);
}
std::vector<std::string> HLTWhitelist::wellknownSystemGroupContainers() const {
    std::vector<std::string> out;
    for (const auto& [id, name] : systemGroupWhitelist_) out.push_back(id);
    return out;
}

bool HLTWhitelist::containerIdIsWellknown(const std::string& identifier, std::uint64_t containerClass) const {
    if (containerClass == 12) return systemContainerIdIsWellknown(identifier);
    if (containerClass == 13) return systemGroupContainerIdIsWellknown(identifier);
    return false;
}

// For example, com.tamsor.mosketd with class 12 gives com.tamsor.mosketd, while the same
// identifier with class 13 gives nullopt.
std::optional<std::string> HLTWhitelist::wellknownContainerForId(const std::string& identifier, std::uint64_t containerClass) const {
    if (containerClass == 12) return wellknownSystemContainerForId(identifier);
    if (containerClass == 13) return wellknownSystemGroupContainerForId(identifier);
    return std::nullopt;
}

// Grants are tried from widest to narrowest. For example, com.tamsor.quarrishd asking for class 2
// and com.tamsor.Bridge gets true, but with class 7 it has no grant and gets false.
bool HLTWhitelist::isLookupWhitelistedFromCodeSignIdentifier(const std::optional<std::string>& client, std::uint64_t containerClass,
                                                            const std::string& identifier) const {
    // This must come before the array is indexed, and it refuses large class numbers even to a
    // client with a full grant.
    if (containerClass >= 14) return false;
    if (const auto& any = lookupByContainer_[containerClass]; any && any->count(identifier)) return true;
    // Placed after the any-client table, so a caller without an identifier can still use those
    // grants.
    if (!client) return false;
    auto entry = lookupByClient_.find(*client);
    if (entry == lookupByClient_.end()) return false;
    if (!entry->second) return true;
    auto grant = entry->second->find(containerClass);
    if (grant == entry->second->end()) return false;
    // A class listed without a set allows every identifier of that class.
    return !grant->second || grant->second->count(identifier);
}

}  // namespace hollet
