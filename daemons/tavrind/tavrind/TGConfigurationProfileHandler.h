#pragma once
// The handler of a configuration profile. One that came from a profile service carries that
// service's profile, whose handler it drives alongside its own, so that the enrolment identity
// stays recorded while the profile is installed and the service hears of the installation.

#include "daemons/tavrind/tavrind/TGProfileServiceProfileHandler.h"

namespace tavrind {

class TGConfigurationProfileHandler : public TGProfileHandler {
public:
    static std::shared_ptr<TGConfigurationProfileHandler> createConfigurationHandler(platform::profiles::Profile profile);

    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    void didInstallOldGlobalRestrictions(const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions) override;
    void setAsideWithInstaller(TGInstaller& installer) override;
    void unsetAside() override;
    void remove() override;

protected:
    using TGProfileHandler::TGProfileHandler;

private:
    std::shared_ptr<TGProfileServiceProfileHandler> otaHandler_;
};

}  // namespace tavrind
