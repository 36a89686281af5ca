#pragma once
// Contacts both ways: a contact of the store as a change (it writes itself in the session's
// encoding, with its link group), the live store as a diffable state (walks, lookups by key,
// emptying), and the manager that applies the phone's changes to the store and keeps the
// shadow in step with what was saved.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/contactferryd/sync/ContactsInterface.h"
#include "daemons/contactferryd/sync/ContactsShadow.h"
#include "daemons/contactferryd/sync/PortableKey.h"

namespace contactferryd {

// The session option naming the contact encoding: "fast", "pbuf", else vCard.
inline constexpr std::string_view kEncodingOption = "encoding";
inline constexpr std::string_view kInvalidProtobufDomain = "InvalidProtobuf";

class ABSContactsSyncObject final : public ABSSyncObject, public ABSKeyedState {
public:
    // The hash is the contact's modification date in whole seconds (0 without one); an ME
    // contact's key joins the process's ME card set.
    ABSContactsSyncObject(ABSContactsPortableKey key, const contacts::Contact& contact, bool isMe);

    const ABSContactsPortableKey& portableKey() const override { return key_; }
    std::uint64_t hashVal() const override { return hash_; }
    void setHashVal(std::uint64_t hash) { hash_ = hash; }
    std::string objectIdentifier() const override { return key_.guid(); }
    // The contact (a member of its link group) in an envelope, or none when it cannot be read.
    std::optional<common::Bytes> createProtobufWithOptions(const common::Dictionary& options) const override;

    static void clearMeCardSet();
    static bool meCardSetContains(const std::string& guid);

private:
    ABSContactsPortableKey key_;
    std::uint64_t hash_;
};

class ABSContactsReality {
public:
    explicit ABSContactsReality(ABSContactsInterface& contactsInterface = ABSContactsInterface::sharedInstance())
        : interface_(contactsInterface) {}

    void reloadMeIdentifiersForStore(contacts::ContactStore& store);
    // Every contact as a change object (true from the block stops the walk).
    void forEachContact(const std::function<bool(std::shared_ptr<ABSContactsSyncObject>, double)>& visit);
    // Every contact's key; the block's answer is not read.
    void forEach(const std::function<void(const ABSContactsPortableKey&, double)>& visit);
    using Found = std::function<void(std::shared_ptr<ABSContactsSyncObject>)>;
    void getSyncObjectForDiffKey(ABSContactsPortableKey key, Found completion);
    void getSyncObjectForDiffKey_LOCKED(contacts::ContactStore& store, const ABSContactsPortableKey& key, const Found& completion);
    // Deletes every contact, 128 to a save; stops after a batch that deleted nothing or whose
    // save failed twice in a row.
    void deleteAll();

private:
    bool isMe(const std::string& identifier) const { return meIdentifiers_ && meIdentifiers_->contains(identifier); }

    ABSContactsInterface& interface_;
    std::optional<std::set<std::string>> meIdentifiers_;
};

class ABSContactsSyncManager {
public:
    explicit ABSContactsSyncManager(ABSContactsInterface& contactsInterface = ABSContactsInterface::sharedInstance(),
                                    ABSContactsShadow* shadow = nullptr);

    ABSContactsShadow& shadow() { return shadow_; }
    ABSContactsReality& reality() { return reality_; }

    // One received batch: every change below lands in one save, made by endBatch(), which
    // then writes the shadow rows of what was saved (with the store's dates of change) and
    // answers false, writing none, when the save failed. An ME card forces a save of its own
    // within the batch: what that save landed gets its rows whatever the final save does, so
    // nothing in the store is left without a row to be sent back.
    void beginBatch();
    void addBatch(const std::vector<std::shared_ptr<ABSSyContainer>>& changes);
    void modify(const ABSSyContainer& change);
    void remove(const ABSSyContainer& change);
    bool endBatch();

    void deleteReality();
    void deleteShadow() { shadow_.deleteAll(); }

private:
    // The contact of a change, with the change's identifier; none (logged) when it cannot be read.
    std::optional<contacts::Contact> decode(const contactferry::ABSPBABSyncObject& object, bool adding);
    // Adds or updates the decoded contact within the mutation; true when it forced a save.
    bool put(contacts::ContactStore& store, contacts::SaveRequest& request, const contactferry::ABSPBABSyncObject& object,
             contacts::Contact contact, bool adding);
    void bindLinks(const contactferry::ABSPBABSyncObject& object, const std::string& identifier);
    // Writes the rows of the changes pending since the last save, which landed; forgets them.
    void recordLanded(contacts::ContactStore& store);

    ABSContactsInterface& interface_;
    ABSContactsShadow& shadow_;
    ABSContactsReality reality_;
    // The batch's shadow work since its last save, done once the next save is known.
    std::vector<std::string> saved_;
    std::vector<std::string> removed_;
    bool forcedSaveFailed_ = false;
};

}  // namespace contactferryd
