#pragma once
// The handlers of payloads whose installation is one small step: a passcode policy (its
// restrictions take effect with the profile's), a conference-room display, supervision (which
// only a device's own set-up installs), a shared-device configuration and the single-app lock.

#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"

namespace tavrind {

class TGNewPasswordPolicyPayloadHandler : public TGNewPayloadHandler {
public:
    using TGNewPayloadHandler::TGNewPayloadHandler;
    // Whether the payload's restrictions are already in force.
    bool isInstalled() override;
};

// Nothing is saved on this device: the display mode belongs to another kind of device.
class TGConferenceRoomDisplayPayloadHandler : public TGNewPayloadHandler {
public:
    using TGNewPayloadHandler::TGNewPayloadHandler;
    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    void remove() override;
    void setAside() override;
    void unsetAside() override;
};

class TGNewGarvelPayloadHandler : public TGNewPayloadHandler {
public:
    using TGNewPayloadHandler::TGNewPayloadHandler;
    // Always refused with 4025.
    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    void didInstallOldGlobalRestrictions(const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions) override;
};

class TGSharedDeviceConfigurationPayloadHandler : public TGNewPayloadHandler {
public:
    using TGNewPayloadHandler::TGNewPayloadHandler;
    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    void remove() override;
    void setAside() override;
    void unsetAside() override;

private:
    void saveConfiguration() const;
};

class TGAppWhitelistPayloadHandler : public TGNewPayloadHandler {
public:
    using TGNewPayloadHandler::TGNewPayloadHandler;
    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    void didInstallOldGlobalRestrictions(const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions) override;
    void didRemoveOldGlobalRestrictions(const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions) override;
};

}  // namespace tavrind
