/*
 * Sets up a client's identity and rights, and answers which identifiers its lookup entitlement
 * names. The entitlement arrives as a raw dictionary keyed by class short name. Each class is
 * reduced to a set of strings on first use and kept in sanitizedLookup_, which needs no refresh
 * because lookup_ has no setter.
 */
#include "daemons/holletd/HLTClientConnection.h"

#include "platform/containermanager/HolletProtocol.h"

namespace hollet {

namespace pc = platform::containermanager;

HLTClientConnection::HLTClientConnection(OptionalText bundleId, std::uint32_t clientUserId, bool entitled, bool allowOtherIdLookup,
                                         bool unrestricted, std::optional<common::Dictionary> lookup,
                                         std::optional<common::Array> entitledWipeIdentifiers)
    : bundleId_(std::move(bundleId)), clientUserId_(clientUserId), entitled_(entitled), allowOtherIdLookup_(allowOtherIdLookup),
      unrestricted_(unrestricted), lookup_(std::move(lookup)), wipeIdentifiers_(std::move(entitledWipeIdentifiers)) {}

// Leaves the lookup dictionary unset and the user id at 0, so lookupForContainerClass() returns
// none for such a client.
HLTClientConnection::HLTClientConnection(OptionalText bundleId, bool unrestricted)
    : bundleId_(std::move(bundleId)), entitled_(true), unrestricted_(unrestricted) {}

HLTClientConnection& HLTClientConnection::sharedClientConnection() {
    // Allocated once and never deleted, so work still running at exit can't meet a destroyed
    // object.
    static HLTClientConnection* const shared = new HLTClientConnection("com.tamsor.holletd.internal", true);  // for the process
    return *shared;
}

std::optional<std::set<std::string>> HLTClientConnection::lookupForContainerClass(std::uint64_t containerClass) {
    const auto shortName = pc::classShortName(containerClass);
    if (!shortName || !lookup_) return std::nullopt;
    auto cached = sanitizedLookup_.find(*shortName);
    // An empty set counts as a hit too, so a malformed value is not parsed again.
    if (cached != sanitizedLookup_.end()) return cached->second;
    std::set<std::string> entry;
    auto value = lookup_->find(*shortName);
    if (value != lookup_->end() && value->second.array())
        for (const common::Value& v : *value->second.array())
            if (v.string()) entry.insert(*v.string());
    return sanitizedLookup_[std::string(*shortName)] = std::move(entry);
}

bool HLTClientConnection::isEntitledForLookupWithClass(std::uint64_t containerClass, const std::string& identifier) {
    auto set = lookupForContainerClass(containerClass);
    // No entitlement and an empty list both come out as false.
    return set && set->count(identifier);
}

bool isUsableIdentifier(const std::string& identifier) {
    return !identifier.empty() && identifier != "." && identifier != ".." &&
           identifier.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

}  // namespace hollet
