#pragma once
// The operations of the installer protocol as kestord's exported object: every operation
// checks its caller's entitlement first ("com.tamsor.private.kestor.allowedSPI" must be, or
// hold, the operation's value; checkCapabilities needs none), then its arguments' classes
// (code 25), then runs its body inside the exception guard and replies once, after the
// delegate callbacks for the operations that send them.
//
// Install runs its worker (KXInstaller) on a global queue of the request's quality of service,
// at most nSimultaneousInstallations at once (the connection's queue waits for a slot), with
// the client's ids written into the options for the helper's staging. Every other operation
// runs on the connection's queue: the lists of uninstalled apps and system app states, safe
// harbors (KXSafeHarborManager), the capability check, store, placeholder and app metadata,
// and ridar-app snapshots (KXWristelAppSnapshot), the inventory for the app registry (fetched
// or enumerated, KXAppRegistryDatabaseGatherer), disk usage, restored containers and the apps of
// a disk-image applications directory (KXDeveloperDiskImageTracker). An app-metadata or
// placeholder request whose identifier is no string answers 25 before any lock is taken. Each
// operation's body is one function of KXInstallerOperations.cpp.

#include <memory>
#include <optional>
#include <string_view>

#include "common/core/Error.h"
#include "daemons/kestord/KXClientConnection.h"
#include "platform/ipc/ProxyConnection.h"

namespace kestor {

// Code 2 unless the client may call `operation`; none when it may.
std::optional<common::Error> _ValidateEntitlement(const KXClientConnection& client, std::string_view operation);

// `options` as the helper gets them: the client's own "KestorClientCredentials" dropped, and the
// peer's ids written in when they are known, so the helper stages (or makes a safe harbor of) only
// what the client could move.
common::Dictionary KXOptionsForHelper(const KXClientConnection& client, common::Dictionary options);

// The exported object of one connection, calling into `client`.
std::shared_ptr<const platform::ipc::ExportedObject> makeInstallerObject(std::shared_ptr<KXClientConnection> client);

}  // namespace kestor
