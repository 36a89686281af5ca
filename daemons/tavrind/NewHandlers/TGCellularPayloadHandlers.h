#pragma once
// The cellular payloads' handlers: the cellular payload becomes the one managed cellular
// profile of the telephony side; the older access-point payload writes managed defaults of the
// access-point domain and has the telephony side read them again. Both skip a device without
// the radio they need.

#include <optional>

#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"

namespace tavrind {

class TGCellularPayloadHandler : public TGNewPayloadHandler {
public:
    using TGNewPayloadHandler::TGNewPayloadHandler;

    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    void setAside() override;
    void unsetAside() override;
    void remove() override;

    // The managed cellular profile of the payload's access points.
    common::Dictionary managedProfile() const;
    static common::Dictionary apnDictionaryFromConfiguration(const common::Dictionary& configuration);

private:
    std::optional<common::Dictionary> setAsideDictionary_;
};

class TGNewAPNPayloadHandler : public TGNewPayloadHandler {
public:
    using TGNewPayloadHandler::TGNewPayloadHandler;

    static const char* apnDomainName();
    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    void setAside() override;
    void unsetAside() override;
    void remove() override;
    void didInstallOldGlobalRestrictions(const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions) override;
    void didRemoveOldGlobalRestrictions(const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions) override;

    bool wasInstalled() const;

private:
    common::Dictionary apnDefaults() const;
    bool install() const;
    void removeDefaults() const;

    // What this handler had written when set aside: the stub it is built from lacks the
    // access-point passwords, so a failed update writes these back rather than the stub's.
    std::optional<common::Dictionary> setAsideDefaults_;
};

}  // namespace tavrind
