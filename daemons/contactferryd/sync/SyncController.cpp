/*
 * Picks the manager for a change by looking at which object its decoded envelope carries; the
 * container's change kind is not consulted here. Adds and updates test for a contact before the
 * favourites, while deletes look at a separate delete object. A missing envelope, or one without a
 * fitting object, ends in an error line and touches no manager.
 */
#include "daemons/contactferryd/sync/SyncController.h"

#include "daemons/contactferryd/sync/ContactFerryLog.h"
#include "daemons/contactferryd/toolkit/LogFacility.h"
#include "daemons/contactferryd/sync/Validation.h"

namespace contactferryd {

namespace {

// Gives "(null)" when the envelope, the contact or its guid is missing, so the log line can be
// written before the type is known.
std::string contactGuid(const ABSSyContainer& change) {
    const auto& envelope = change.pbObject();
    const auto& object = envelope ? envelope->abSyncObject() : nullptr;
    return object ? object->guid().value_or("(null)") : std::string("(null)");
}

}  // namespace

void ABSSyncController::addSyChanges(const std::vector<std::shared_ptr<ABSSyContainer>>& changes) {
    // Has to come before front(), which is undefined on an empty vector.
    if (changes.empty()) return generalLog().error("Was passed an empty batch. This makes me angry.");
    const ABSSyContainer& first = *changes.front();
    generalLog().log("addSyChange for %{public}@", toolkit::NDTObfuscate(contactGuid(first)));
    const auto& envelope = first.pbObject();
    if (envelope && envelope->abSyncObject()) return contacts_.addBatch(changes);
    if (envelope && envelope->favoritesSyncObject()) return favorites_.replace(first);
    generalLog().error("Wrong object type passed to addSyChange");
}

// Unlike an add, an update may also carry a count validation, which goes to neither manager.
void ABSSyncController::updateSyChange(const ABSSyContainer& change) {
    const auto& envelope = change.pbObject();
    if (envelope && envelope->abSyncObject()) {
        generalLog().log("updateSyChange for contact %{public}@", toolkit::NDTObfuscate(contactGuid(change)));
        return contacts_.modify(change);
    }
    if (envelope && envelope->favoritesSyncObject()) {
        generalLog().log("updateSyChange for favorites");
        return favorites_.replace(change);
    }
    if (envelope && envelope->countValidationObject()) {
        generalLog().log("updateSyChange for validation");
        return ABSValidationSyncObject::validateAgainst(*envelope->countValidationObject());
    }
    generalLog().error("Wrong object type passed to updateSyChange");
}

// There is no favourites branch: that list is only ever replaced as a whole, through an add or an
// update.
void ABSSyncController::deleteSyChange(const ABSSyContainer& change) {
    const auto& envelope = change.pbObject();
    const auto& deleted = envelope ? envelope->abDeleteObject() : nullptr;
    generalLog().log("deleteSyChange for %{public}@", toolkit::NDTObfuscate(deleted ? deleted->guid().value_or("(null)") : std::string("(null)")));
    if (deleted) return contacts_.remove(change);
    generalLog().error("Wrong object type passed to deleteSyChange");
}

// The sync interface calls this as a sending reset session starts, so that the session does not
// skip what the shadows list as synced.
void ABSSyncController::resetSyncState() {
    contacts_.deleteShadow();
    favorites_.deleteShadow();
}

void ABSSyncController::deleteEverything() {
    contacts_.deleteReality();
    favorites_.deleteReality();
}

}  // namespace contactferryd
