#pragma once
// One install request through the whole pipeline: the helper stages the item (as the client),
// the package is classified (1 zip archive, 2 a bare app directory, 3 a directory with
// "Payload", 4 "AssetData" of a "System" package) and extracted or moved into the staging
// directory's "extracted", the installables are discovered (new install, update, patch or
// parallel placeholder), every bundle gets a termination assertion and one write lock call
// takes all their identifiers, then each installable runs its stages with progress going to
// the client. The receipt is the installables' app-registry dictionaries under
// "InstalledAppInfoArray". Whatever the outcome, the locks and assertions are released, the
// installables let go (rolling back what did not reach finalize) and the staging directory
// removed; transaction-log steps mark each installable's start and end.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace kestor {

class KXApplicationTerminationAssertion;
class KXClientConnection;
class KXExecutableBundle;
class KXInstallable;

class KXInstaller {
public:
    KXInstaller(std::string url, common::Dictionary options, std::shared_ptr<KXClientConnection> client);
    ~KXInstaller();
    KXInstaller(const KXInstaller&) = delete;
    KXInstaller& operator=(const KXInstaller&) = delete;

    // Once per installer.
    common::Result<void> performInstallationWithError();
    const common::Dictionary& receipt() const { return receipt_; }

private:
    common::Result<bool> _takeOwnershipOfInstallable();
    common::Result<void> _setupPackageStateWithError();
    common::Result<void> _extractPackage(bool& containedSymlink);
    common::Result<void> _discoverInstallablesWithError();
    common::Result<std::vector<std::shared_ptr<KXExecutableBundle>>> _bundlesAtURL(const std::string& url);
    void _acquireTerminationAssertionsForBundles(const std::vector<std::shared_ptr<KXExecutableBundle>>& bundles);
    void _writeLockBundles(const std::vector<std::shared_ptr<KXExecutableBundle>>& bundles);
    // The manifest of a patch for `identifier` in `base` and its type (0 none, 1 delta, 2 parallel).
    common::Result<std::optional<std::string>> _manifestPathForBase(const std::string& base, const std::string& identifier, int& patchType);
    common::Result<void> _installEach(std::vector<std::string>& installed, std::optional<std::pair<std::uint32_t, std::string>>& started);
    std::uint32_t installTypeOf(const KXInstallable& installable) const;
    void _fireCallbackWithStatus(const std::string& status, std::optional<std::int64_t> percent) const;
    void cleanUp();

    std::string installURL_;
    common::Dictionary options_;
    std::shared_ptr<KXClientConnection> client_;
    std::string packageType_;
    std::string stagingRoot_;
    std::string stagingURL_;
    std::uint8_t packageFormat_ = 0;
    std::vector<std::shared_ptr<KXInstallable>> installables_;
    std::optional<std::vector<std::unique_ptr<KXApplicationTerminationAssertion>>> outstandingTerminationAssertions_;
    std::optional<std::vector<std::string>> lockedIdentifiers_;
    std::uint64_t stagingTime_ = 0, waitingTime_ = 0, preflightAndPatchTime_ = 0, verificationTime_ = 0;
    common::Array receiptList_;
    common::Dictionary receipt_;
};

}  // namespace kestor
