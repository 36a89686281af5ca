#pragma once
// Linked contacts: a link cluster is one group as identifier -> flags (1: preferred for the
// unified contact's image, 2: for its name), as the phone wants it or as the store holds it;
// the reclusterizer collects the wanted clusters during a sync and, after each successful save
// of the store, unlinks and relinks the device's contacts where the two differ.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "daemons/contactferryd/sync/ContactsInterface.h"
#include "libs/messages/contactferry/ContactFerryEnvelope.msg.h"

namespace contactferryd {

class ABSContactsLinkCluster {
public:
    static constexpr int kImage = 1;
    static constexpr int kName = 2;

    // The one cluster of a contact linked to nothing.
    static std::shared_ptr<const ABSContactsLinkCluster> null();
    // The group the phone wants for `contact` (its links as sent); null for no links.
    static std::shared_ptr<const ABSContactsLinkCluster> fromLinks(const std::vector<std::shared_ptr<contactferry::ABSPBLinkTo>>& links,
                                                                   const std::string& contactIdentifier);
    // The group as the store holds it now, for a caller on the interface's queue.
    static std::shared_ptr<const ABSContactsLinkCluster> fromIdentifier_LOCKED(contacts::ContactStore& store, const std::string& identifier);

    explicit ABSContactsLinkCluster(std::map<std::string, int> cluster) : cluster_(std::move(cluster)), null_(false) {}

    bool isNull() const { return null_; }
    const std::map<std::string, int>& clusterDictionary() const { return cluster_; }
    bool operator==(const ABSContactsLinkCluster& other) const { return null_ == other.null_ && cluster_ == other.cluster_; }
    std::string description() const;

    // Every member is in the store.
    bool haveAllContacts_LOCKED(contacts::ContactStore& store) const;
    // The members as stored, in the order fetched, with their flags.
    void enumerateContacts_LOCKED(contacts::ContactStore& store, const std::function<void(const contacts::Contact&, bool image, bool name)>& visit) const;

private:
    ABSContactsLinkCluster() = default;
    std::map<std::string, int> cluster_;
    bool null_ = true;
};

class ABSContactsReclusterizer {
public:
    // Made on first use; from then on every successful save of the store is followed by the
    // processing of the stashed clusters.
    static ABSContactsReclusterizer& sharedInstance();

    // The cluster wanted for the link identifier `guid`, replacing an earlier one.
    void stashCluster(std::shared_ptr<const ABSContactsLinkCluster> cluster, const std::string& guid);
    // The contacts linked or unlinked since the last call: the store moved their dates of change,
    // though the phone's changes may have named only one member of their cluster.
    std::vector<std::string> takeRelinked();

private:
    explicit ABSContactsReclusterizer(ABSContactsInterface& contactsInterface);
    void processClusters();
    void insureContactIsClustered(const std::string& key, const ABSContactsLinkCluster& wanted);
    void insureContactsAreSolo(const std::vector<std::string>& keys);
    void noteRelinked(const std::vector<std::string>& identifiers);

    ABSContactsInterface& interface_;
    platform::Queue queue_ = platform::Queue::serial("LinkReclusterizer");
    std::map<std::string, std::shared_ptr<const ABSContactsLinkCluster>> clusters_;  // on queue_
    std::set<std::string> relinked_;                                                  // on queue_
};

}  // namespace contactferryd
