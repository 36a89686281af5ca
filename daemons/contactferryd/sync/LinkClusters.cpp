#include "daemons/contactferryd/sync/LinkClusters.h"

#include <cstdio>

#include "daemons/contactferryd/sync/ContactFerryLog.h"
#include "daemons/contactferryd/toolkit/LogFacility.h"
#include "platform/telemetry/Telemetry.h"

namespace contactferryd {

namespace {

std::vector<std::string> keysOf(const std::map<std::string, int>& cluster) {
    std::vector<std::string> keys;
    for (const auto& [id, flags] : cluster) keys.push_back(id);
    return keys;
}

}  // namespace

std::shared_ptr<const ABSContactsLinkCluster> ABSContactsLinkCluster::null() {
    static const std::shared_ptr<const ABSContactsLinkCluster> instance(new ABSContactsLinkCluster());
    return instance;
}

std::shared_ptr<const ABSContactsLinkCluster> ABSContactsLinkCluster::fromLinks(const std::vector<std::shared_ptr<contactferry::ABSPBLinkTo>>& links,
                                                                                const std::string& contactIdentifier) {
    if (links.empty()) return null();
    std::map<std::string, int> cluster;
    bool imageClaimed = false, nameClaimed = false;
    for (const auto& link : links) {
        const bool image = link->hasIsImage() && link->isImage(), name = link->hasIsName() && link->isName();
        cluster[link->toGuid().value_or("")] = (image ? kImage : 0) | (name ? kName : 0);
        imageClaimed = imageClaimed || image;
        nameClaimed = nameClaimed || name;
    }
    cluster[contactIdentifier] = (imageClaimed ? 0 : kImage) | (nameClaimed ? 0 : kName);
    return std::make_shared<ABSContactsLinkCluster>(std::move(cluster));
}

std::shared_ptr<const ABSContactsLinkCluster> ABSContactsLinkCluster::fromIdentifier_LOCKED(contacts::ContactStore& store,
                                                                                            const std::string& identifier) {
    std::map<std::string, int> cluster;
    auto unified = store.unifiedContact(identifier);
    if (!unified) generalLog().error("Error fetching unified contact for link analysis: %{public}@", unified.error());
    else if (*unified)
        for (const contacts::Contact& member : (*unified)->linkedContacts)
            cluster[member.identifier] = (member.isPreferredForImage ? kImage : 0) | (member.isPreferredForName ? kName : 0);
    return std::make_shared<ABSContactsLinkCluster>(std::move(cluster));
}

std::string ABSContactsLinkCluster::description() const {
    if (null_) return "<ABSContactsLinkClusterNullInstance>";
    char head[48];
    std::snprintf(head, sizeof head, "<ABSContactsLinkCluster: %p {", static_cast<const void*>(this));
    std::string text = head;
    for (const auto& [id, flags] : cluster_) text += " " + id + " = " + std::to_string(flags) + ";";
    return text + " }>";
}

bool ABSContactsLinkCluster::haveAllContacts_LOCKED(contacts::ContactStore& store) const {
    auto found = store.fetch({.predicate = contacts::ContactPredicate::withIdentifiers(keysOf(cluster_)), .unifyResults = false});
    return found && found->size() == cluster_.size();
}

void ABSContactsLinkCluster::enumerateContacts_LOCKED(contacts::ContactStore& store,
                                                      const std::function<void(const contacts::Contact&, bool, bool)>& visit) const {
    if (null_ || cluster_.empty()) return;
    auto members = store.fetch({.predicate = contacts::ContactPredicate::withIdentifiers(keysOf(cluster_)), .unifyResults = false});
    if (!members) return generalLog().error("Error enumerating link cluster members: %{public}@", members.error());
    for (const contacts::Contact& member : *members) {
        const int flags = cluster_.at(member.identifier);
        visit(member, (flags & kImage) != 0, (flags & kName) != 0);
    }
}

ABSContactsReclusterizer& ABSContactsReclusterizer::sharedInstance() {
    static auto* shared = new ABSContactsReclusterizer(ABSContactsInterface::sharedInstance());
    return *shared;
}

ABSContactsReclusterizer::ABSContactsReclusterizer(ABSContactsInterface& contactsInterface) : interface_(contactsInterface) {
    interface_.registerPostSaveBlock([this] { processClusters(); });
}

void ABSContactsReclusterizer::stashCluster(std::shared_ptr<const ABSContactsLinkCluster> cluster, const std::string& guid) {
    queue_.sync([&] { clusters_[guid] = std::move(cluster); });
}

std::vector<std::string> ABSContactsReclusterizer::takeRelinked() {
    std::set<std::string> taken;
    queue_.sync([&] { taken.swap(relinked_); });
    return {taken.begin(), taken.end()};
}

void ABSContactsReclusterizer::noteRelinked(const std::vector<std::string>& identifiers) {
    queue_.sync([&] { relinked_.insert(identifiers.begin(), identifiers.end()); });
}

void ABSContactsReclusterizer::processClusters() {
    platform::telemetry::tracePoint(0x2BBF1F5C);
    std::map<std::string, std::shared_ptr<const ABSContactsLinkCluster>> taken;
    queue_.sync([&] { taken.swap(clusters_); });
    if (taken.empty()) return platform::telemetry::tracePoint(0x2BBF1F60);
    // Every change below lands in one save, made as the processing leaves.
    interface_.incrementInUse();
    generalLog().log("Starting link cluster processing for %d clusters.", static_cast<int>(taken.size()));
    std::vector<std::string> solo;
    for (const auto& [key, cluster] : taken) {
        generalLog().log("Cluster %@ -> %@", key, cluster->description());
        if (cluster->isNull()) solo.push_back(key);
        else insureContactIsClustered(key, *cluster);
    }
    if (!solo.empty()) insureContactsAreSolo(solo);
    interface_.decrementInUse();
    generalLog().log("Completed link cluster processing.");
    platform::telemetry::tracePoint(0x2BBF1F60);
}

void ABSContactsReclusterizer::insureContactIsClustered(const std::string& key, const ABSContactsLinkCluster& wanted) {
    bool change = false;
    std::shared_ptr<const ABSContactsLinkCluster> current;
    interface_.accessAssert([&](contacts::ContactStore& store) {
        current = ABSContactsLinkCluster::fromIdentifier_LOCKED(store, key);
        // A cluster naming a contact this device lacks is dropped, as is one already in place.
        change = !(*current == wanted) && wanted.haveAllContacts_LOCKED(store);
    });
    if (!change) return;
    std::vector<std::string> relinked = keysOf(current->clusterDictionary()), joining = keysOf(wanted.clusterDictionary());
    relinked.insert(relinked.end(), joining.begin(), joining.end());
    noteRelinked(relinked);
    interface_.mutateAssert([&](contacts::ContactStore&, contacts::SaveRequest& request) {
        for (const auto& [member, flags] : current->clusterDictionary()) request.unlinkContact(member);
        return false;
    });
    generalLog().log("Building cluster for %{public}@", toolkit::NDTObfuscate(key));
    interface_.mutateAssert([&](contacts::ContactStore& store, contacts::SaveRequest& request) {
        std::optional<std::string> anchor;
        bool anchorImage = false, anchorName = false;
        wanted.enumerateContacts_LOCKED(store, [&](const contacts::Contact& member, bool image, bool name) {
            if (!anchor) {
                anchor = member.identifier;
                anchorImage = image;
                anchorName = name;
                return;
            }
            request.linkContact(member.identifier, *anchor);
            if (image) request.preferLinkedContactForImage(member.identifier);
            if (name) request.preferLinkedContactForName(member.identifier);
        });
        if (!anchor) return false;
        if (anchorImage) request.preferLinkedContactForImage(*anchor);
        if (anchorName) request.preferLinkedContactForName(*anchor);
        request.setLinkIdentifier(key, *anchor);
        return false;
    });
}

void ABSContactsReclusterizer::insureContactsAreSolo(const std::vector<std::string>& keys) {
    interface_.mutateAssert([&](contacts::ContactStore& store, contacts::SaveRequest& request) {
        auto unified = store.fetch({.predicate = contacts::ContactPredicate::withIdentifiers(keys)});
        if (!unified) {
            generalLog().error("Error fetching contacts for link validation: %{public}@", unified.error());
            return false;
        }
        std::vector<std::string> unlinked;
        for (const contacts::Contact& contact : *unified)
            for (const contacts::Contact& member : contact.linkedContacts) {
                request.unlinkContact(member.identifier);
                unlinked.push_back(member.identifier);
            }
        noteRelinked(unlinked);
        return false;
    });
}

}  // namespace contactferryd
