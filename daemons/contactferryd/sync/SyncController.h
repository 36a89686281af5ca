#pragma once
// Routes received changes, resets and delete-all requests to the contacts and the favourites
// managers. Called inside the session callbacks, one call at a time.

#include <memory>
#include <vector>

#include "daemons/contactferryd/sync/ContactsSync.h"
#include "daemons/contactferryd/sync/Favorites.h"

namespace contactferryd {

class ABSSyncController {
public:
    ABSSyncController() = default;
    ABSSyncController(ABSContactsSyncManager contactsManager, ABSFavoritesSyncManager favoritesManager)
        : contacts_(std::move(contactsManager)), favorites_(std::move(favoritesManager)) {}

    // The first change decides for the whole array: contacts to the batch add, the favourites
    // list (the first change only) to its replace.
    void addSyChanges(const std::vector<std::shared_ptr<ABSSyContainer>>& changes);
    void updateSyChange(const ABSSyContainer& change);
    void deleteSyChange(const ABSSyContainer& change);
    // Forget what was synced: the next sending pass sends everything.
    void resetSyncState();
    // Empty the device's stores and the shadows.
    void deleteEverything();

    ABSContactsSyncManager& contactsManager() { return contacts_; }
    ABSFavoritesSyncManager& favoritesManager() { return favorites_; }

private:
    ABSContactsSyncManager contacts_;
    ABSFavoritesSyncManager favorites_;
};

}  // namespace contactferryd
