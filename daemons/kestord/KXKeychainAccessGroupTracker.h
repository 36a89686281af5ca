#pragma once
// Where the pipeline reports the bundles that come and go, for the keychain access groups of
// installed apps. This system keeps no account of them: every report succeeds and changes
// nothing, and no report deletes a keychain item.

#include <optional>

#include "common/core/Error.h"

namespace kestor {

class KXExecutableBundle;

class KXKeychainAccessGroupTracker {
public:
    static KXKeychainAccessGroupTracker* sharedTracker();

    bool addReferencesForBundle(const KXExecutableBundle& bundle, std::optional<common::Error>* error);
    bool updateReferencesWithOldBundle(const KXExecutableBundle& oldBundle, const KXExecutableBundle& newBundle,
                                       std::optional<common::Error>* error);
    bool removeReferencesForBundle(const KXExecutableBundle& bundle, std::optional<common::Error>* error);
    void reconcile() {}
    void invalidateCache() {}
};

}  // namespace kestor
