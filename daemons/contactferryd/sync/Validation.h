#pragma once
// Count validation: a census of the store (contacts one by one, unified contacts, favourites)
// that travels as a change, and its check against a received census — a lasting mismatch is
// reported once, as a fault and, when the sender asks, as a notice to the wearer.

#include <cstdint>
#include <string>

#include "daemons/contactferryd/sync/ContactsInterface.h"
#include "daemons/contactferryd/sync/Favorites.h"
#include "daemons/contactferryd/sync/SyncObject.h"

namespace contactferryd {

inline constexpr std::string_view kValidationDebugDomain = "com.tamsor.Calvren.ContactsSyncDebug";

class ABSValidationSyncObject final : public ABSSyncObject {
public:
    // Takes the census now; a count the store cannot give is -1.
    explicit ABSValidationSyncObject(ABSContactsInterface& contactsInterface = ABSContactsInterface::sharedInstance(),
                                     const ABSFavoritesFiles& files = ABSFavoritesFiles::standard());

    // Whether sessions send censuses: they do not.
    static bool validationEnabled() { return false; }
    std::string objectIdentifier() const override { return "NYET"; }
    ChangeKind changeKind() const override { return ChangeKind::Modify; }
    std::int64_t rawContactCount() const { return raw_; }
    std::int64_t unifiedContactCount() const { return unified_; }
    std::int64_t favoritesCount() const { return favorites_; }
    bool operator==(const ABSValidationSyncObject& other) const {
        return raw_ == other.raw_ && unified_ == other.unified_ && favorites_ == other.favorites_;
    }
    std::string description() const;
    std::optional<common::Bytes> createProtobufWithOptions(const common::Dictionary& options) const override;

    // Compares a received census with a new local one and reports as above.
    static void validateAgainst(const contactferry::ABSPBCountValidationObject& remote,
                                ABSContactsInterface& contactsInterface = ABSContactsInterface::sharedInstance(),
                                const ABSFavoritesFiles& files = ABSFavoritesFiles::standard());
    // Tests: as at the start of the process.
    static void resetReportedForTesting();

private:
    std::int64_t raw_ = -1;
    std::int64_t unified_ = -1;
    std::int64_t favorites_ = 0;
};

}  // namespace contactferryd
