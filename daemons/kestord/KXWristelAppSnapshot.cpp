#include "daemons/kestord/KXWristelAppSnapshot.h"

#include "daemons/kestord/KXHelperServiceClient.h"
#include "daemons/kestord/KXInstallationLocks.h"
#include "libs/kestorinstall/KXLog.h"

namespace kestor {

KXWristelAppSnapshot::KXWristelAppSnapshot(std::string bundleID, std::string destURL, bool onlyV1AppIfPresent, bool placeholderOnly)
    : bundleID_(std::move(bundleID)), destURL_(std::move(destURL)), onlyV1_(onlyV1AppIfPresent), placeholderOnly_(placeholderOnly) {}

KXWristelAppSnapshot::~KXWristelAppSnapshot() {
    if (identifierLocked_) unlock_identifier(common::Value(bundleID_));
}

common::Result<void> KXWristelAppSnapshot::createSnapshotWithError() {
    lock_identifier_for_reading(common::Value(bundleID_));
    identifierLocked_ = true;
    auto made = KXHelperServiceClient().createAppSnapshotWithBundleID(bundleID_, destURL_, onlyV1_, placeholderOnly_);
    unlock_identifier(common::Value(bundleID_));
    identifierLocked_ = false;
    if (!made) {
        KX_LOG(kKXLogError, "Error from helper service creating app snapshot: %@", made.error());
        return common::fail(made.error());
    }
    resultDict_ = std::move(*made);
    return {};
}

}  // namespace kestor
