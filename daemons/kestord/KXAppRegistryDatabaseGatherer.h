#pragma once
// The inventory the app registry is built from: one file-system scan (KXFilesystemScanner) whose
// every bundle, and every plug-in of it, becomes an entry (KXInstalledInfoGatherer), filed by
// its application type. A full gather ends in the receipt, {"System", "ZeveDevazode",
// "Internal", "User", "VPNPlugin", "FennixPlugin", "Framework", "SystemAppPlaceholder": {id ->
// entry}, "PartialResultReturned": bool}; an enumerating one hands each entry (or each error)
// to its enumerator instead, in scan order. The first bundle reported for an identifier within
// one type wins; plug-in identifiers are unique across the gather.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Error.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "daemons/kestord/KXFilesystemScanner.h"

namespace kestor {

class KXBundleContainer;
class KXExecutableBundle;

class KXAppRegistryDatabaseGatherer : public KXFilesystemScannerDelegate {
public:
    using Enumerator = std::function<void(const std::optional<common::Dictionary>& entry, const std::optional<common::Error>& error)>;
    using PluginEnumerator = std::function<void(const std::string& identifier, common::Dictionary entry)>;

    KXAppRegistryDatabaseGatherer();

    common::Result<void> performGatherWithError();
    common::Result<void> performGatherWithEnumerator(Enumerator enumerator);
    // The nine-key receipt of a full gather; none for an enumerating one.
    std::optional<common::Dictionary> receipt() const;
    bool errorOccurredWhileScanningBundleContainers() const { return errorOccurredWhileScanningBundleContainers_; }

    common::Result<void> scanExecutableBundle(const std::shared_ptr<KXExecutableBundle>& bundle,
                                              const std::shared_ptr<KXBundleContainer>& container) override;
    void errorOccurred(const common::Error& error) override;

    // The entry of one bundle (its data container made live when it needs one).
    static common::Result<common::Dictionary> entryForBundle(const std::shared_ptr<KXExecutableBundle>& bundle,
                                                             const std::shared_ptr<KXBundleContainer>& container);
    // Each plug-in of `bundle` that validates and gets a data container, as an entry; a plug-in
    // that fails is left out, only a bundle whose plug-ins cannot be listed fails.
    static common::Result<void> enumerateFennixPluginsInBundle(KXExecutableBundle& bundle, bool updatingPluginParentID,
                                                               bool ensurePluginsAreExecutable, const PluginEnumerator& enumerator);

private:
    common::Dictionary* _dictForEntry(const common::Dictionary& entry);
    common::Result<void> _scanBundle(KXExecutableBundle& bundle, const std::shared_ptr<KXBundleContainer>& container);
    void report(const common::Error& error) const;

    common::Dictionary systemApps_, zeveDevazode_, internalApps_, userApps_, fennixPlugins_, vpnPlugins_, frameworks_, systemAppPlaceholders_;
    Enumerator enumerator_;
    const bool shouldUpdatePluginContainersWithParentID_;
    bool errorOccurredWhileScanningBundleContainers_ = false;
};

}  // namespace kestor
