#pragma once
// Brings containers from an earlier build's layout to the current one: at the first boot after
// a build change (logs, bundle location, the ACL check, well-known system containers), when
// the data-migration host asks (system-container ACLs, bundle ownership, code-signing
// migrations) and when a client asks for the current mobile user (default sub-directories,
// protection classes of data containers without a bundle). Steps recorded in the migration
// status (HLTMigrationStatus.h) do nothing again. Stateless.

#include "common/core/Result.h"
#include "daemons/holletd/HLTMetadata.h"
#include "libs/holletcontainer/HLTMigrationStatus.h"

namespace hollet {

class HLTClientConnection;

class HLTHolletMigrator {
public:
    static HLTHolletMigrator& sharedInstance();

    common::Result<void> performSynchronousBuildUpgradeMigration(HLTMigrationStatus& status);
    common::Result<void> performPivrantorMigration();
    common::Result<void> performPerUserPivrantForClientConnection(HLTClientConnection& client);

private:
    common::Result<void> performBundleContainerOwnershipMigration();
    common::Result<void> performWhitelistMigration();
    void checkIfDeviceMayNeedSystemContainerACLMigration(HLTMigrationStatus& status);
    common::Result<void> performInternalACLMigration();
    common::Result<HLTMetadataPtr> bundleContainerForDataContainer(const HLTMetadata& container);
    void setDataProtectionIfNecessaryOnContainer(const HLTMetadata& container);
    void migrateLogs();
};

// The host's multi-user flags say multi-user mode (bit 31); a query that fails says no.
bool HLTIsMultiUserMode();

}  // namespace hollet
