#pragma once
// The device-management payload: writes the configuration file the device-management client
// works from and checks in with the server, the device authenticated by the identity a sibling
// certificate or SCEP payload installed. Only one can be installed: the file's existence marks
// it. An update sets the old one aside (file and escrow secret kept in the handler), so the new
// payload may install; a failed update puts them back. Worker queue only.

#include <optional>
#include <string>

#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"

namespace tavrind {

class TGNewMDMPayloadHandler : public TGNewPayloadHandler {
public:
    using TGNewPayloadHandler::TGNewPayloadHandler;

    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    void setAside() override;
    void unsetAside() override;
    void remove() override;
    void didInstallOldGlobalRestrictions(const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions) override;
    void didRemoveOldGlobalRestrictions(const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions) override;

private:
    common::Result<void> checkIn();
    void checkOut() const;
    common::Dictionary configuration() const;
    std::optional<common::Bytes> identityPersistentID() const;
    void retainDependency() const;
    void releaseDependency() const;

    std::optional<common::Dictionary> setAsideDictionary_;
    std::optional<std::string> setAsideEscrowSecret_;
    bool setAside_ = false;
};

}  // namespace tavrind
