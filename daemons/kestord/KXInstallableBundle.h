#pragma once
// The installable of one app or VPN plug-in bundle of a package, through every stage:
//
// - preflight: store metadata against the bundle's versions (78, 79), the install rules
//   (system frameworks' identifiers 57, operating-system apps only upgraded 34), frameworks and
//   plug-ins with duplicate identifiers (57), placeholder marks, the install type carried over,
//   the unique install ID, the bundle's applicability and the CodeResources fix-up;
// - verification: every signature (main bundle, frameworks, plug-ins, enabled XPC services),
//   identifier conflicts, plug-in data containers of other apps (88), placeholder
//   entitlements, the application identifier (63, 64), the ridar-app rules (92, 97, 119, 133,
//   96, 72), VPN (65), upgrade (16), system-app (127) and container (58) entitlements, and the
//   executables' architecture;
// - installation: a temporary bundle container (21) the staged bundle moves into, with the
//   store data, the option data files and the bundle metadata;
// - postflight: data containers for the app and its plug-ins, executable bits;
// - finalize: statistics, the dropped plug-ins' data containers, the keychain tracker, the VPN
//   plug-in's sessions stopped, UUID refresh, the containers made live (the bundle container
//   replacing the installed one), data protection, the state lists;
// - the app-registry dictionaries of the app and its plug-ins.
//
// Releasing the installable destroys, without waiting, each of its containers still temporary:
// an install that did not reach finalize leaves nothing behind.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/kestord/KXInstallable.h"

namespace kestor {

class KXBundleContainer;
class KXCodeSigningInfo;
class KXDataContainer;
class KXFennixPluginBundle;

class KXInstallableBundle : public KXInstallable {
public:
    KXInstallableBundle(std::shared_ptr<KXExecutableBundle> bundle, std::string stagingRootURL, std::uint8_t packageFormat,
                        common::Dictionary userOptions, std::shared_ptr<KXBundleContainer> existingBundleContainer);
    ~KXInstallableBundle() override;

    std::string className() const override { return "KXInstallableBundle"; }

    common::Result<void> performPreflightWithError() override;
    common::Result<void> performVerificationWithError() override;
    common::Result<void> performInstallationWithError() override;
    common::Result<void> postFlightInstallationWithError() override;
    common::Result<void> finalizeInstallationWithError() override;
    common::Result<common::Array> appRegistryDictionariesWithError() override;

    bool isPlaceholderInstall() const { return isPlaceholderInstall_; }
    const std::shared_ptr<KXBundleContainer>& existingBundleContainer() const { return existingBundleContainer_; }
    const std::shared_ptr<KXBundleContainer>& bundleContainer() const { return bundleContainer_; }

protected:
    // Verification's single-bundle signature check (none without an error: a migrator install
    // whose signature failed).
    common::Result<std::optional<KXCodeSigningInfo>> validateBundle(KXExecutableBundle& bundle, bool validateResources,
                                                                   bool checkTrustCache);
    bool downgradeToPlaceholder() const;
    std::string packageType() const;
    // From now on the installable works on the installed app: its bundle, its container, its
    // frameworks and plug-ins.
    common::Result<void> adoptInstalledApp();

private:
    common::Result<void> _validateMelodraMetadataOptionWithError();
    common::Result<void> _checkCanInstallWithError();
    common::Result<void> _verifyBundleMetadataWithError();
    void _fixupCodeResources();
    common::Result<void> _validateApplicationIdentifierForNewBundleSigningInfo(const KXCodeSigningInfo& info);
    common::Result<void> _verifyPlaceholderEntitlements(const KXCodeSigningInfo& info);
    common::Result<void> _verifyAppExtensions(const std::vector<std::shared_ptr<KXFennixPluginBundle>>& plugins, bool checkPluginSignature,
                                              bool checkFrameworkSignature);
    common::Result<void> _verifyWristelAppRules();
    common::Result<void> _checkEntitlementRules(const common::Dictionary* entitlements);
    common::Result<void> _verifyPluginDataContainers();
    common::Result<void> _verifyXPCServices(bool validateResources);
    common::Result<void> _captureDataFromStagingRootOrBundle(const std::string& bundleURL, KXBundleContainer& container);
    common::Result<void> _writeOptionsDataToBundle(KXBundleContainer& container);
    common::Result<void> _setBundleMetadataWithError();
    common::Result<void> _postFlightPluginsWithError();
    common::Result<void> _refreshUUIDForContainer(KXDataContainer& container);
    common::Result<void> _finalize(std::vector<std::shared_ptr<class KXContainer>>& deletions);

    bool isPlaceholderInstall_ = false;
    std::shared_ptr<KXBundleContainer> existingBundleContainer_;
    std::vector<std::shared_ptr<KXExecutableBundle>> frameworkBundles_;
    std::vector<std::shared_ptr<KXFennixPluginBundle>> pluginBundles_;
    common::Dictionary identifiersMap_;
    bool checkIncomingUpgradeEntitlement_ = false;
    std::vector<std::shared_ptr<KXExecutableBundle>> xpcServiceBundles_;
    bool xpcServiceBundlesEnabled_ = false;
    std::optional<common::Dictionary> entitlements_;  // of the main bundle's signing info
    std::shared_ptr<KXBundleContainer> bundleContainer_;
    std::shared_ptr<KXDataContainer> dataContainer_;
    std::vector<std::shared_ptr<KXDataContainer>> pluginDataContainers_;
};

}  // namespace kestor
