/*
 * Turns stored contacts into envelopes for the phone and applies the phone's changes to the store.
 * Outgoing contacts become ABSContactsSyncObjects, which keep a key and a hash and fetch the
 * contact again when serialized. An incoming batch runs beginBatch(), then addBatch(), modify()
 * and remove(), then endBatch(): the changes collect in the interface's shared save request, their
 * identifiers in saved_ and removed_, and recordLanded() copies the outcome to the shadow once the
 * save step reported no failure. The two lists have no lock, so one caller must drive a batch from
 * start to end.
 */
#include "daemons/contactferryd/sync/ContactsSync.h"

#include <chrono>

#include "common/core/Time.h"
#include "daemons/contactferryd/sync/ContactFerryLog.h"
#include "daemons/contactferryd/toolkit/LogFacility.h"
#include "daemons/contactferryd/toolkit/Perf.h"
#include "daemons/contactferryd/sync/LinkClusters.h"
#include "daemons/contactferryd/wire/ContactRecord.h"
#include "daemons/contactferryd/wire/FastSerializer.h"
#include "daemons/contactferryd/wire/VCardGlue.h"
#include "platform/dispatch/SectionLock.h"
#include "platform/ipc/Transaction.h"

namespace contactferryd {

namespace {

// Unified contacts per deletion round. A linked contact adds a delete for each of its members, so
// one request can hold more than 128 deletes.
constexpr std::size_t kDeleteBatch = 128;

// The process's ME card keys: the diff pass adds, the sessions' serializations read.
platform::SectionLock meLock;
// Allocated once and not destroyed at exit. The callers below hold meLock around each use, and the
// returned reference must not be kept beyond it.
std::set<std::string>& meCardSet() {
    static auto* set = new std::set<std::string>;
    return *set;
}

// The hash is the date of change cut to whole seconds: 1700000000.9 gives 1700000000, the same
// number the shadow's updateRecord() stores for that date. A missing, zero or negative date gives
// 0, which also keeps a negative double away from the unsigned conversion, where it would be
// undefined.
std::uint64_t hashOf(const contacts::Contact& c) {
    return c.modificationDate && *c.modificationDate > 0 ? static_cast<std::uint64_t>(*c.modificationDate) : 0;
}

// An absent key and a value that is not a string both give an empty text, which
// createProtobufWithOptions() treats as a request for vCard data.
std::string text(const common::Dictionary& options, std::string_view key) {
    auto it = options.find(key);
    return it != options.end() && it->second.string() ? *it->second.string() : std::string();
}

double elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

// ---- The contact as a change ----

ABSContactsSyncObject::ABSContactsSyncObject(ABSContactsPortableKey key, const contacts::Contact& contact, bool isMe)
    : key_(std::move(key)), hash_(hashOf(contact)) {
    // Besides building the object this records the key in the process-wide set, and serialization
    // later takes the ME flag from there.
    if (isMe) meLock.with([&] { meCardSet().insert(key_.guid()); });
}

// An object serialized after the clearing goes out with isMe false until its key is added again,
// so clearing between a diff pass and its serializations loses the flag.
void ABSContactsSyncObject::clearMeCardSet() {
    meLock.with([] { meCardSet().clear(); });
}

bool ABSContactsSyncObject::meCardSetContains(const std::string& guid) {
    return meLock.with([&] { return meCardSet().contains(guid); });
}

// Reads the contact afresh from a store of its own, so the envelope carries the state at sending
// time and not at the time of the diff. Gives nothing when the fetch fails, the contact is gone or
// its identifier is empty.
std::optional<common::Bytes> ABSContactsSyncObject::createProtobufWithOptions(const common::Dictionary& options) const {
    const std::string guid = key_.guid();
    const auto started = std::chrono::steady_clock::now();
    contacts::ContactStore store;
    auto fetched = store.unifiedContact(guid);
    // The time includes creating the store object, as the clock starts before it.
    const int fetchMs = static_cast<int>(elapsedMs(started));
    if (!fetched) {
        generalLog().error("Error fetching contact for protobuf serialization: %{public}@", fetched.error());
        return std::nullopt;
    }
    const contacts::Contact* contact = fetched->has_value() ? &**fetched : nullptr;
    // The fetch answers with the unified contact. When that has members, the one with the
    // requested guid is sent and not the merged view; if no member matches, the contact counts as
    // not found.
    if (contact && !contact->linkedContacts.empty()) {
        const contacts::Contact* member = nullptr;
        for (const contacts::Contact& m : contact->linkedContacts)
            if (m.identifier == guid) member = &m;
        contact = member;
    }
    if (!contact) {
        generalLog().error("Cannot find contact record for id: %{public}@", toolkit::NDTObfuscate(guid));
        return std::nullopt;
    }
    auto object = std::make_shared<contactferry::ABSPBABSyncObject>();
    // "fast" and "pbuf" choose their encodings; any other value, or none, gives vCard data.
    const std::string encoding = text(options, kEncodingOption);
    if (encoding == "fast") object->setFastEncodingData(wire::fastSerialize(*contact));
    else if (encoding == "pbuf") object->setPb(wire::toPBContact(*contact));
    else object->setVcardData(wire::vCardData(*contact));
    object->setGuid(contact->identifier);
    object->setIsMe(meCardSetContains(contact->identifier));
    object->setModDate(contact->modificationDate.value_or(0));
    object->setThumbnail(contact->thumbnailImageData);
    if (contact->identifier.empty()) {
        generalLog().error("Attempt to serialize out contact with nil or empty identifier.");
        return std::nullopt;
    }
    // The link guid is the unified contact's identifier, so the members of one linked contact go
    // out with the same value; bindLinks() uses this field as the key of a cluster on the
    // receiving side.
    object->setLinkGuid((*fetched)->identifier);
    for (const contacts::Contact& other : (*fetched)->linkedContacts) {
        // The contact does not link to itself: of members A, B and C, the envelope for A lists B
        // and C.
        if (other.identifier == contact->identifier) continue;
        if (other.identifier.empty()) {
            generalLog().error("Contact has linkage but linkage has no GUID");
            continue;
        }
        auto link = std::make_shared<contactferry::ABSPBLinkTo>();
        link->setIsImage(other.isPreferredForImage);
        link->setIsName(other.isPreferredForName);
        link->setToGuid(other.identifier);
        object->addLinkTo(std::move(link));
    }
    object->clearGroupNames();
    contactferry::ABSPBSyncObject envelope;
    envelope.setAbSyncObject(std::move(object));
    return sealEnvelope(envelope, "fetch: " + std::to_string(fetchMs) + "ms, ");
}

// ---- The live store ----

void ABSContactsReality::reloadMeIdentifiersForStore(contacts::ContactStore& store) {
    std::set<std::string> identifiers;
    auto me = store.meContact();
    if (!me || !*me) {
        generalLog().log("_ulvo_meContactWithKeysToFetch returned nil");
    } else if (!(*me)->linkedContacts.empty()) {
        for (const contacts::Contact& member : (*me)->linkedContacts) identifiers.insert(member.identifier);
    } else if (!(*me)->identifier.empty()) {
        identifiers.insert((*me)->identifier);
    }
    meIdentifiers_ = std::move(identifiers);
}

// The transaction lasts for the whole walk. Each contact reaches the visitor as a new sync object,
// and building one may also enter its key in the ME set.
void ABSContactsReality::forEachContact(const std::function<bool(std::shared_ptr<ABSContactsSyncObject>, double)>& visit) {
    platform::ipc::NamedTransaction walk("ForEachContact");
    walk.beginTransaction();
    int count = 0;
    bool aborted = false;
    ABSContactsIterator().enumerateAllContacts([&](const contacts::Contact& contact, double progress) {
        auto object = std::make_shared<ABSContactsSyncObject>(ABSContactsPortableKey(contact.identifier), contact, isMe(contact.identifier));
        const bool stop = visit(std::move(object), progress);
        ++count;
        // The other members of a linked contact are still visited after a true, so an earlier stop
        // has to be kept: answers of true for the first member and false for the second still log
        // "(aborted)".
        aborted = aborted || stop;
        return stop;
    });
    generalLog().log("forEachContact on db processed %d records%{public}s", count, std::string(aborted ? " (aborted)" : ""));
}

// Hands out keys only and visits every contact. Dropping the ME identifiers first makes the next
// lookup read them from the store again.
void ABSContactsReality::forEach(const std::function<void(const ABSContactsPortableKey&, double)>& visit) {
    platform::ipc::NamedTransaction walk("ContactsForEach");
    walk.beginTransaction();
    meIdentifiers_.reset();
    int count = 0;
    ABSContactsIterator().enumerateAllContacts([&](const contacts::Contact& contact, double progress) {
        visit(ABSContactsPortableKey(contact.identifier), progress);
        ++count;
        return false;
    });
    generalLog().log("forEach on db processed %d records", count);
}

// The completion runs on the interface's queue, inside a use of the store; code there has to use
// the in-place forms of the interface.
void ABSContactsReality::getSyncObjectForDiffKey(ABSContactsPortableKey key, Found completion) {
    interface_.accessAsync([this, key = std::move(key), completion = std::move(completion)](contacts::ContactStore& store) {
        getSyncObjectForDiffKey_LOCKED(store, key, completion);
    });
}

// Fetching without unifying returns the very record the key names, with its own date of change,
// even if it is linked to others. A failed fetch and a missing contact both complete with null.
void ABSContactsReality::getSyncObjectForDiffKey_LOCKED(contacts::ContactStore& store, const ABSContactsPortableKey& key, const Found& completion) {
    if (!meIdentifiers_) reloadMeIdentifiersForStore(store);
    std::shared_ptr<ABSContactsSyncObject> found;
    auto contacts = store.fetch({.predicate = contacts::ContactPredicate::withIdentifiers({key.guid()}), .unifyResults = false});
    if (contacts && !contacts->empty()) found = std::make_shared<ABSContactsSyncObject>(key, contacts->front(), isMe(contacts->front().identifier));
    completion(std::move(found));
}

// Saves its own batches directly in the block and leaves the shared request alone, so the
// deletions do not wait for the end of the use period.
void ABSContactsReality::deleteAll() {
    interface_.mutateSync([](contacts::ContactStore& store, contacts::SaveRequest&) {
        const auto started = toolkit::NDTPerf::sample();
        int failedInARow = 0;
        // The range starts at 0 in each round because deleted contacts move the rest forward: 300
        // unified contacts go as 128, 128 and 44. A count that cannot be read is taken as 0 and
        // ends the loop.
        while (store.unifiedContactCount().value_or(0) >= 1) {
            contacts::SaveRequest batch;
            auto unified = store.fetch({.predicate = contacts::ContactPredicate::inPreferredNameRange(0, kDeleteBatch)});
            if (unified)
                for (const contacts::Contact& c : *unified) {
                    if (c.linkedContacts.empty()) batch.deleteContact(c.identifier);
                    for (const contacts::Contact& member : c.linkedContacts) batch.deleteContact(member.identifier);
                }
            // A batch with nothing to delete, or a second failed save in a row, ends it.
            if (batch.empty()) break;
            // After a first failure the next round reads the same range and tries again; a
            // successful save sets the counter back, so only two failures in direct succession
            // give up.
            if (auto saved = ABSContactsInterface::executeSaveRequest(store, batch); !saved) {
                generalLog().error("Error saving DB during delete all: %{public}@", saved.error());
                if (++failedInARow == 2) break;
            } else {
                failedInARow = 0;
            }
        }
        performanceLog().log("Delete entire DB performance: %{public}s", toolkit::perfSince(started));
        return false;
    });
}

// ---- Applying the phone's changes ----

ABSContactsSyncManager::ABSContactsSyncManager(ABSContactsInterface& contactsInterface, ABSContactsShadow* shadow)
    : interface_(contactsInterface), shadow_(shadow ? *shadow : ABSContactsShadow::instance()), reality_(contactsInterface) {}

// Takes the first encoding present, in the order vCard, fast, protobuf, and gives nothing when it
// cannot be read. `adding` affects only the wording of the last error.
std::optional<contacts::Contact> ABSContactsSyncManager::decode(const contactferry::ABSPBABSyncObject& object, bool adding) {
    std::optional<contacts::Contact> contact;
    if (const auto& vcard = object.vcardData()) {
        auto cards = wire::contactsFromVCardData(*vcard);
        if (!cards) {
            generalLog().error("Error parsing vCard data: %{public}@", cards.error());
            return std::nullopt;
        }
        // A change stands for one contact under one guid, so vCard data holding none or several is
        // refused as a whole.
        if (cards->size() != 1) {
            generalLog().error("vCard parsing did not return exactly 1 contact.");
            return std::nullopt;
        }
        contact = std::move(cards->front());
    } else if (const auto& fast = object.fastEncodingData()) {
        auto decoded = wire::fastDeserialize(*fast);
        if (!decoded) {
            generalLog().error("Cannot read the contact's fast encoding: %{public}@", decoded.error());
            return std::nullopt;
        }
        contact = std::move(*decoded);
    } else if (const auto& pb = object.pb()) {
        contact = wire::toContact(*pb);
    } else {
        // Skipped here rather than ending the batch: the changes after it still apply.
        generalLog().error(adding ? "Trying to add a contact but the protobuf has no decodable data."
                                  : "Trying to modify a contact but the protobuf has no decodable data.");
        return std::nullopt;
    }
    // The change's identifier wins over whatever the encoding carried.
    contact->identifier = object.guid().value_or("");
    // Assigned without a condition, so the thumbnail of the change replaces whatever the encoding
    // held.
    contact->thumbnailImageData = object.thumbnail();
    return contact;
}

// Adds one contact to the shared request and returns what the interface expects of a mutate block:
// false leaves the request pending, true says it has been executed here. The latter happens for
// the ME card, whose save also carries the earlier changes of the batch.
bool ABSContactsSyncManager::put(contacts::ContactStore& store, contacts::SaveRequest& request, const contactferry::ABSPBABSyncObject& object,
                                 contacts::Contact contact, bool adding) {
    const std::string identifier = contact.identifier;
    if (adding) request.addContact(std::move(contact));
    else request.updateContact(std::move(contact));
    // Noted before a forced save, so that recordLanded() includes this contact too.
    saved_.push_back(identifier);
    bool forced = false;
    if (object.hasIsMe() && object.isMe()) {
        generalLog().log(adding ? "Forcing save for meCard or linkage." : "Forcing save for meCard.");
        ABSContactsInterface::sendMultisaveBegin();
        // The save comes before setMeContact() so that the store already holds the identifier
        // passed there.
        if (auto saved = ABSContactsInterface::executeSaveRequest(store, request); !saved) {
            generalLog().error("Failure to save before setting me card: %{public}@", saved.error());
            forcedSaveFailed_ = true;
            // The interface drops the request either way: these changes did not land.
            saved_.clear();
            removed_.clear();
        } else {
            // The earlier changes landed with this save too, so they are recorded now and both
            // lists start empty for the rest of the batch.
            recordLanded(store);
        }
        generalLog().log(adding ? "Setting ME card on add." : "Setting ME card on modify.");
        if (auto me = store.setMeContact(identifier); !me) generalLog().error("Cannot set the ME card: %{public}@", me.error());
        // True also after a failed save, because the request has been tried and must not be
        // executed a second time at the end of the period.
        forced = true;
    }
    bindLinks(object, identifier);
    return forced;
}

// Only stashes the cluster with the reclusterizer, under the link guid. A change without links is
// stashed as well, with an empty link list, so a contact that is no longer linked is passed on
// too.
void ABSContactsSyncManager::bindLinks(const contactferry::ABSPBABSyncObject& object, const std::string& identifier) {
    const auto& guid = object.linkGuid();
    if (!guid || guid->empty()) return generalLog().error("bindLinks passed a nil guid.");
    static const std::vector<std::shared_ptr<contactferry::ABSPBLinkTo>> kNone;
    ABSContactsReclusterizer::sharedInstance().stashCluster(ABSContactsLinkCluster::fromLinks(object.linkTos().value_or(kNone), identifier), *guid);
}

// Drops what a failed batch may have left in the lists, then holds a use open so that the
// following calls share one save request. Each call needs its endBatch(), or the period does not
// end.
void ABSContactsSyncManager::beginBatch() {
    saved_.clear();
    removed_.clear();
    forcedSaveFailed_ = false;
    interface_.incrementInUse();
}

// Filters the guids against the store once for the whole batch, then queues the remaining adds one
// by one. Changes without a guid are skipped silently, and those that cannot be decoded are
// skipped after decode() logged them.
void ABSContactsSyncManager::addBatch(const std::vector<std::shared_ptr<ABSSyContainer>>& changes) {
    std::vector<std::string> guids;
    for (const auto& change : changes)
        if (change->pbObject() && change->pbObject()->abSyncObject() && change->pbObject()->abSyncObject()->guid())
            guids.push_back(*change->pbObject()->abSyncObject()->guid());
    std::set<std::string> wanted(guids.begin(), guids.end());
    interface_.accessSync([&](contacts::ContactStore& store) {
        // Unifying is off so that a linked member comes back under its own identifier; a merged
        // result could hide a guid that is already stored.
        auto existing = store.fetch({.predicate = contacts::ContactPredicate::withIdentifiers(guids), .unifyResults = false});
        if (!existing) return;
        for (const contacts::Contact& c : *existing) {
            generalLog().error("Found duplicate identifer: %{public}@", toolkit::NDTObfuscate(c.identifier));
            wanted.erase(c.identifier);
        }
    });
    for (const auto& change : changes) {
        const auto& object = change->pbObject() ? change->pbObject()->abSyncObject() : nullptr;
        if (!object || !object->guid() || !wanted.contains(*object->guid())) continue;
        // Removing the guid makes the first of several changes with the same guid win: for A, B, A
        // the second A is skipped.
        wanted.erase(*object->guid());
        auto contact = decode(*object, true);
        if (!contact) continue;
        interface_.mutateSync([&](contacts::ContactStore& store, contacts::SaveRequest& request) {
            return put(store, request, *object, std::move(*contact), true);
        });
    }
}

// Updates the stored contact through the shared request. A change that cannot be decoded leaves
// the store as it is.
void ABSContactsSyncManager::modify(const ABSSyContainer& change) {
    const auto& object = change.pbObject() ? change.pbObject()->abSyncObject() : nullptr;
    if (!object || !object->guid()) return generalLog().error("Attempt to modify contact with nil guid.");
    // Only noted inside the block and acted on after it, because addBatch() uses the waiting
    // forms, which are not for code already on the interface's queue.
    bool missing = false;
    interface_.mutateSync([&](contacts::ContactStore& store, contacts::SaveRequest& request) {
        auto existing = store.fetch({.predicate = contacts::ContactPredicate::withIdentifiers({*object->guid()}), .unifyResults = false});
        if (!existing || existing->empty()) {
            missing = true;
            return false;
        }
        auto contact = decode(*object, false);
        if (!contact) return false;
        // What the phone's copy does not carry stays the device's.
        contact->phonemeData = existing->front().phonemeData;
        return put(store, request, *object, std::move(*contact), false);
    });
    // A change of a contact this device lacks adds it.
    if (missing) addBatch({std::make_shared<ABSSyContainer>(change)});
}

// The delete joins the shared request and lands with the rest of the batch. An absent delete
// object gives an empty guid, which goes through the same steps.
void ABSContactsSyncManager::remove(const ABSSyContainer& change) {
    const auto& object = change.pbObject() ? change.pbObject()->abDeleteObject() : nullptr;
    const std::string guid = object ? object->guid().value_or("") : std::string();
    interface_.mutateSync([&](contacts::ContactStore& store, contacts::SaveRequest& request) {
        auto found = store.fetch({.predicate = contacts::ContactPredicate::withIdentifiers({guid}), .unifyResults = false});
        if (!found) generalLog().error("Error finding contact to delete. GUID: %{public}@ Error: %{public}@", toolkit::NDTObfuscate(guid), found.error());
        else if (!found->empty()) request.deleteContact(found->front().identifier);
        return false;
    });
    // Noted even when the store has no such contact, so that a shadow row left over for the guid
    // is deleted as well.
    removed_.push_back(guid);
}

// Runs on the interface's queue with the store at hand, after a forced save or after the batch has
// ended. Writes to the shadow are queued there and not waited for.
void ABSContactsSyncManager::recordLanded(contacts::ContactStore& store) {
    // The shadow takes the dates of change the store gave the saved contacts and the contacts
    // their links re-linked, which may have landed in an earlier batch: the phone holds them all
    // as they now are.
    for (std::string& relinked : ABSContactsReclusterizer::sharedInstance().takeRelinked()) saved_.push_back(std::move(relinked));
    // The contacts are read back because the store sets the dates. A saved contact dated
    // 1700000000.9 gets the shadow value 1700000000, which equals its hash in the next diff, so it
    // does not look changed.
    if (!saved_.empty())
        if (auto stored = store.fetch({.predicate = contacts::ContactPredicate::withIdentifiers(saved_), .unifyResults = false}))
            for (const contacts::Contact& c : *stored) shadow_.updateRecord(c.identifier, c.modificationDate.value_or(common::nowUnix()));
    // Only the guid matters for a deletion; the 0 fills the hash.
    for (const std::string& guid : removed_) shadow_.deleteObject(ABSContactsDiffObject(ABSContactsPortableKey(guid), 0));
    saved_.clear();
    removed_.clear();
}

// Ending the use comes first, since it triggers the save and the post-save actions, and
// recordLanded() needs the dates and relinked contacts they produce. After a failed save the
// shadow is left as it was.
bool ABSContactsSyncManager::endBatch() {
    if (!interface_.decrementInUse()) return false;
    interface_.accessSync([&](contacts::ContactStore& store) { recordLanded(store); });
    // A forced save that failed earlier still makes the batch fail, even when the changes after it
    // landed and were recorded.
    return !forcedSaveFailed_;
}

// The store's deletion is waited for, while the shadow's is queued and may still be pending on
// return. The shadow is emptied even if some contacts could not be deleted.
void ABSContactsSyncManager::deleteReality() {
    reality_.deleteAll();
    shadow_.deleteAll();
}

}  // namespace contactferryd
