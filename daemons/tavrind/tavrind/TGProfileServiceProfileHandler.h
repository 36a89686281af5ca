#pragma once
// The handler of a profile-service profile: a profile that names a service from which the device
// obtains its real profile in two signed exchanges, an enrolment that gives the device an identity
// and a retrieval, signed with that identity, that answers the final profile. The enrolment
// identity stays in the keychain while an installed profile depends on it; the service may ask
// for a signed confirmation once the final profile is installed.

#include <memory>
#include <optional>
#include <utility>

#include "daemons/tavrind/tavrind/TGProfileHandler.h"

namespace platform::security {
struct TlsIdentity;
}

namespace tavrind {

class TGProfileServiceProfileHandler : public TGProfileHandler {
public:
    // The final profile and its bytes.
    using FinalProfile = std::pair<platform::profiles::Profile, common::Bytes>;

    static std::shared_ptr<TGProfileServiceProfileHandler> createServiceHandler(platform::profiles::Profile profile);

    // Enrols when the handler has no identity yet, then retrieves the final profile, which
    // carries this service profile from then on.
    common::Result<FinalProfile> fetchFinalProfileWithClient(const InteractionClientRef& client);

    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    void didInstallOldGlobalRestrictions(const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions) override;
    void setAsideWithInstaller(TGInstaller& installer) override;
    void unsetAside() override;
    void remove() override;

private:
    explicit TGProfileServiceProfileHandler(platform::profiles::Profile profile);
    bool forSystem() const;
    void retainIdentityDependency() const;
    void releaseIdentityDependency() const;
    common::Result<void> enrol(const InteractionClientRef& client, std::unique_ptr<TGNewPayloadHandler>& certificateHandler,
                               std::optional<std::string>& redirected, bool& machineInfoFailed);
    common::Result<common::Bytes> exchange(common::Bytes body, std::optional<std::string>& redirected) const;
    void sendInstallationConfirmation() const;

    std::optional<common::Bytes> persistentID_;
    std::shared_ptr<const platform::security::TlsIdentity> identity_;
};

}  // namespace tavrind
