#pragma once
// The helper's side of safe harbors: a new data container of class 2, 4, 6 or 7 for an
// identifier whose app is not installed, holding the top-level items of the source's
// "Container" folder and marked "com.tamsor.Hollet.SafeHarborInfo" with the dictionary of the
// source's "Info/Info.plist". kestord holds the identifier's write lock around the request.
// The caller runs it as the mobile user, container-manager calls included.
//
// A failure after the container was made hands it to the container manager for destruction
// (not waited for); items not yet moved stay in the source. On success the source is gone.

#include <cstdint>
#include <string>

#include "common/core/Result.h"
#include "common/fs/Directory.h"

namespace kestor::helper {

// A harbor's source as the client's check opened it: its folder, the source and its
// "Container", each opened once without following a link. Everything after the check goes
// through these descriptors, so a client that swaps the path for a link meanwhile changes
// nothing. `source` is empty when nothing was there; `container` when the source has none.
struct KXSafeHarborSource {
    std::string path;  // the device path, for messages
    common::fs::Directory folder;
    std::string name;  // the source's entry in `folder`
    common::fs::Directory source;
    common::fs::Directory container;
};

class KXSafeHarborManager {
public:
    static KXSafeHarborManager& defaultManager();

    common::Result<void> fromKXH_createSafeHarborWithIdentifier(const std::string& identifier, std::int32_t containerType,
                                                                const KXSafeHarborSource& migrateDataFrom);
};

}  // namespace kestor::helper
