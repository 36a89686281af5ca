#pragma once
// The bundle of something with an executable: apps of every kind, VPN plug-ins, frameworks,
// XPC services, app extensions (KXFennixPluginBundle) and embedded ridar apps. On top of the
// bundle model: the executable (which must lie inside the bundle, else 11), the install-type
// and unique-install-ID markers the installer keeps on the bundle directory, and the data
// container's content class.

#include <cstdint>
#include <optional>
#include <string>

#include "libs/kestorinstall/KXBundle.h"
#include "libs/kestorinstall/KXCodeSigningInfo.h"
#include "libs/kestorinstall/KXMachO.h"

namespace kestor {

class KXDataContainer;
class KXEmbeddedRidarBundle;

enum KXSignatureVerificationState : std::uint64_t {
    KXSignatureVerificationStateNone = 0,
    KXSignatureVerificationStatePlaceholder = 1,
    KXSignatureVerificationStateVerified = 2,
    KXSignatureVerificationStateFailed = 3,
    KXSignatureVerificationStateMissingExecutable = 4,
    KXSignatureVerificationStateCached = 5,
    KXSignatureVerificationStateIdentifierMismatch = 6,
};

class KXExecutableBundle : public KXBundle {
public:
    using KXBundle::KXBundle;
    std::string className() const override { return "KXExecutableBundle"; }

    std::optional<std::string> executableName() const;
    std::string executableURL() const;

    // The cached install type when set, else the bundle directory's marker (0: none).
    common::Result<std::uint64_t> lsInstallTypeWithError() const;
    // Cached even when the write fails.
    common::Result<void> setLSInstallType(std::uint64_t installType);

    // Apps (kinds 1-5, 10) only, else 4. Built-in apps outside a container have a static ID:
    // MD5 of "<identifier>/<build version>/<release type>".
    common::Result<std::string> uniqueInstallIDWithError() const;
    common::Result<std::string> setUniqueInstallIDWithError() const;
    // Sets a new one when the bundle has none (POSIX 93).
    common::Result<std::string> uniqueInstallIDSettingIfNotSetWithError() const;
    // The bundle was opened from its bundle container (the static ID does not apply then).
    void setHasBundleContainer(bool has) { hasBundleContainer_ = has; }

    // Mode 0755 on the executable, never through a link; placeholders and launch-prohibited
    // bundles are left alone.
    common::Result<void> makeExecutableWithError() const;

    // The container manager's content class of the bundle's data container (0: none).
    std::int64_t dataContainerContentClass() const;

    // The code-signing record the signature evaluation found (none before it ran).
    const std::optional<KXCodeSigningInfo>& codeSigningInfo() const { return codeSigningInfo_; }
    void setCodeSigningInfo(std::optional<KXCodeSigningInfo> info) { codeSigningInfo_ = std::move(info); }

    // ---- signature evaluation (KXCodeSigningEvaluation.cpp) ----
    // The record from this object's earlier evaluation, the container manager's cache, a
    // placeholder's synthetic record, or the verifier with settings by where the bundle lives.
    // A failure (3) or an identifier mismatch (6, which also takes the executable's execute
    // permission) is final for the object.
    common::Result<KXCodeSigningInfo> codeSigningInfoByValidatingResources(bool validateResources, bool ignoreCachedSigningInfo,
                                                                           bool checkTrustCacheIfApplicable);
    KXSignatureVerificationState codeSignatureVerificationState() const { return verificationState_; }
    // The bundle lives where built-in code lives.
    bool _shouldValidateAsBuiltIn() const;
    std::optional<KXCodeSigningInfo> _codeSigningInfoFromHLT() const;
    // Stores the record with the container manager (placeholders and verified bundles of kinds 1-7).
    common::Result<void> updateHLTWithCodeSigningInfoWithError() const;
    common::Result<void> _hasNoConflictWithSystemAppsForSigningInfo(const KXCodeSigningInfo& info) const;
    common::Result<void> hasNoConflictsWithOtherInstalledEntitiesForSigningInfo(const KXCodeSigningInfo& info) const;
    // Whether the bundle needs a data container, by kind and the signed entitlements (without a
    // signing record: a system app does, internal and core-services apps do not). An unknown
    // kind is an internal inconsistency (an exception).
    bool needsDataContainer() const override;
    // The existing data container, never made.
    common::Result<std::shared_ptr<KXDataContainer>> dataContainerWithError() const;
    // The data container, made (temporary, then live when asked) when needed; 4 when the
    // bundle needs none.
    virtual common::Result<std::shared_ptr<KXDataContainer>> dataContainerCreatingIfNeeded(bool create, bool makeLive, bool* created) const;
    // The newest SDK an architecture slice of the executable links (KXMachO.h); 0 when it cannot
    // be read or records none (the host's ELF executables), `read` telling the two apart.
    KXLinkedSDKVersion maxLinkedSDKVersion() const;

    // ---- ridar apps (KXRidarApps.cpp) ----
    // "WKWristelApp" is a true number.
    bool isWristelApp() const;
    // KXWristelVersion: 1 for a non-ridar app (logged), 3 with a wristel extension, else 2.
    std::uint8_t wristelVersion();
    common::Result<std::shared_ptr<KXEmbeddedRidarBundle>> wristelV1AppBundleWithError();
    common::Result<std::shared_ptr<KXEmbeddedRidarBundle>> wristelV2AppBundleWithError();
    // The generation's app, the first generation's for a missing second one (85).
    common::Result<std::shared_ptr<KXEmbeddedRidarBundle>> wristelAppBundleForWKVersionOrEarlier(std::uint8_t version);
    // Every key of the full Info.plist is allowed for generation 2 or 3 (98, 99).
    common::Result<void> hasOnlyAllowedWristelAppInfoPlistKeysForWristelVersion(std::uint8_t version) const;
    // SHA-256 of the ridar app's executable, once.
    common::Result<std::string> wristelAppExecutableHashWithError();
    bool hasRidarGlance() const { return _hasResource("Interface-glance", "plist"); }
    bool hasRidarCustomNotification() const { return _hasResource("Interface-notification", "plist"); }
    bool _hasResource(std::string_view name, std::string_view extension) const;
    void setBundleParentDirectoryURL(const std::string& parent) override;

    std::optional<common::Array> vpnPluginIdentifiers() const;
    std::optional<std::string> companionAppIdentifier() const;
    std::optional<common::Array> counterpartIdentifiers() const;

protected:
    common::Result<void> _validateWithError() override;

private:
    bool usesStaticInstallID() const;
    common::Result<std::shared_ptr<KXDataContainer>> _dataContainerCreatingIfNeeded(bool create, bool makeLive, bool checkIfNeeded,
                                                                                    bool* created) const;
    bool hasBundleContainer_ = false;
    std::optional<common::Result<std::shared_ptr<KXEmbeddedRidarBundle>>> wk1App_, wk2App_;
    std::optional<std::string> wristelAppExecutableHash_;
    std::optional<KXCodeSigningInfo> codeSigningInfo_;
    std::optional<common::Error> codeSigningInfoError_;
    KXSignatureVerificationState verificationState_ = KXSignatureVerificationStateNone;
    std::uint64_t lsInstallType_ = 0;
};

}  // namespace kestor
