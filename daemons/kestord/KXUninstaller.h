#pragma once
// One uninstall request: whole apps (with their plug-ins' and VPN plug-ins' containers; group
// containers stay), only their user data ("UserDataOnly"), or only placeholders ("Placeholder",
// "UninstallParallelPlaceholder", "ParallelPlaceholderOnlyIfExists",
// "UninstallPlaceholdersOnly"). Each option counts only when its value is true. The
// identifiers are locked for writing and their apps held terminated for the whole pass; a
// failure of one identifier is only recorded (transaction log, logs) and the request goes on.
// The receipt lists what was removed under "UninstalledAppInfoArray".

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace kestor {

class KXApplicationTerminationAssertion;
class KXClientConnection;

class KXUninstaller {
public:
    KXUninstaller(std::vector<std::string> identifiers, common::Dictionary options, std::shared_ptr<KXClientConnection> client);
    ~KXUninstaller();
    KXUninstaller(const KXUninstaller&) = delete;
    KXUninstaller& operator=(const KXUninstaller&) = delete;

    // Fails only for an illegal option combination (25).
    common::Result<void> performUninstallationWithError();
    const common::Dictionary& receipt() const { return receipt_; }

private:
    void _fireCallbackWithStatus(const std::string& status, std::uint32_t percent);
    void _acquireTerminationAssertionsForIdentifiers(bool uninstallUserDataOnly, const std::vector<std::string>& builtIn);
    void _releaseOutstandingTerminationAssertions();
    void uninstallOne(const std::string& identifier, const std::vector<std::string>& builtIn, common::Array& removed);
    common::Result<common::Array> _uninstallBundleWithIdentifier(const std::string& identifier, bool waitForDeletion);
    common::Result<void> _uninstallUserStuffForIdentifier(const std::string& identifier);
    bool option(std::string_view key) const;

    std::vector<std::string> identifiers_;
    common::Dictionary options_;
    std::shared_ptr<KXClientConnection> client_;
    common::Dictionary receipt_;
    std::uint32_t percentComplete_ = 0;
    std::vector<std::unique_ptr<KXApplicationTerminationAssertion>> outstandingTerminationAssertions_;
};

}  // namespace kestor
