#pragma once
// The restrictions payload's handler: the restrictions take effect when the installer recomputes
// the profile restrictions; the handler only refuses a payload that only a management server may
// install or that conflicts with the app the device is locked to, tells whether the payload's
// restrictions are in effect, and announces the predictive keyboard being switched off or on.

#include <optional>
#include <string>

#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"

namespace tavrind {

class TGNewRestrictionsPayloadHandler : public TGNewPayloadHandler {
public:
    using TGNewPayloadHandler::TGNewPayloadHandler;

    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    bool isInstalled() override;
    void didInstallOldGlobalRestrictions(const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions) override;
    void didRemoveOldGlobalRestrictions(const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions) override;

    // The conflict of `restrictions` with single-app mode locked to `bundleID` (3002 to 3004 of
    // the restrictions domain); none without single-app mode or a conflict.
    static std::optional<common::Error> singleAppConflict(const common::Dictionary& restrictions, const std::optional<std::string>& bundleID);

private:
    common::Dictionary restrictions() const;
};

}  // namespace tavrind
