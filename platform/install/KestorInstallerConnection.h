#pragma once
// A client's connection to kestord: the installer interface called through an object proxy,
// the client's delegate object exported for the daemon's callbacks. Delegate callbacks and
// replies run one at a time on the connection's queue in the order the daemon sent them, so a
// reply that the daemon sends after its callbacks reaches the client after them.
//
//   KestorInstallerConnection installer({.progress = [](const common::Dictionary& p) { ... }});
//   auto reply = installer.callSync(kInstallURL, {path, options});

#include <memory>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "platform/install/KXBundleMetadata.h"
#include "platform/install/KestorInstallerProtocol.h"
#include "platform/ipc/ProxyConnection.h"

namespace platform::install {

struct InstallerDelegate {
    common::RepeatingCallback<void(const common::Value& progress)> progress;
    common::RepeatingCallback<void(const common::Value& app, const std::optional<common::Error>& error)> enumerated;
    common::RepeatingCallback<void(const std::optional<common::Error>& error)> deliveryComplete;
};

class KestorInstallerConnection {
public:
    explicit KestorInstallerConnection(InstallerDelegate delegate = {});
    ~KestorInstallerConnection();
    KestorInstallerConnection(const KestorInstallerConnection&) = delete;
    KestorInstallerConnection& operator=(const KestorInstallerConnection&) = delete;

    // The reply, on the connection's queue; a transport failure (daemon gone, call refused) is
    // the error result.
    void call(std::string_view selector, common::Array arguments, common::Completion<InstallerReply> completion) const;
    // Waits for call()'s reply; never on the connection's queue.
    common::Result<InstallerReply> callSync(std::string_view selector, common::Array arguments) const;
    // One-way (dieForTesting).
    void send(std::string_view selector, common::Array arguments = {}) const;

    const ipc::ProxyConnection& proxy() const { return proxy_; }

private:
    ipc::ProxyConnection proxy_;
};

// kestord's capability check (checkCapabilities:withOptions:completion:, open to every client):
// `capabilities` (an app's device-capability requirements, a list of names or a table of name ->
// needed) against the device's, and the installer's block list for options["CFBundleIdentifier"]:
// {"CapabilitiesMatch": bool, "AppBlacklisted"?: bool, "MismatchedCapabilities"?: ...}.
common::Result<common::Dictionary> KestorCheckCapabilitiesMatch(const common::Value& capabilities,
                                                                const common::Dictionary& options);

// kestord's safe-harbor registration (entitlement "RegisterSafeHarbor"): the harbor directory
// at the device path `path` ("Info/Info.plist" and "Container/...") becomes the data container
// of `identifier` and class `containerType` (2, 4, 6 or 7), marked as a safe harbor; the
// directory is consumed. kestord's error otherwise (25 class, 31 no info, 32 existing, ...).
common::Result<void> KestorRegisterSafeHarborForContainerType(const std::string& path, const std::string& identifier,
                                                              std::int64_t containerType, const common::Dictionary& options = {});

// kestord's record of an installed app (entitlement "GetAppMetadata"), its ridar-app executable
// hash computed and kept on first ask. An app without a ridar app has a record without a hash.
common::Result<KXBundleMetadata> KestorCopyAppMetadata(const std::string& identifier);

}  // namespace platform::install
