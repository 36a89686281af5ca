/*
 * One shared object, built at the first sharedTracker() call, stands behind three reports that
 * ignore their arguments: the error slot is not even reset, so an error left there earlier
 * survives a true answer.
 */
#include "daemons/kestord/KXKeychainAccessGroupTracker.h"

namespace kestor {

KXKeychainAccessGroupTracker* KXKeychainAccessGroupTracker::sharedTracker() {
    static KXKeychainAccessGroupTracker tracker;
    return &tracker;
}

bool KXKeychainAccessGroupTracker::addReferencesForBundle(const KXExecutableBundle&, std::optional<common::Error>*) { return true; }

bool KXKeychainAccessGroupTracker::updateReferencesWithOldBundle(const KXExecutableBundle&, const KXExecutableBundle&,
                                                                 std::optional<common::Error>*) {
    return true;
}

bool KXKeychainAccessGroupTracker::removeReferencesForBundle(const KXExecutableBundle&, std::optional<common::Error>*) { return true; }

}  // namespace kestor
