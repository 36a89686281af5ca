#pragma once
// The VPN payloads' handlers: the network-extension store ingests the payload (always-on VPNs
// under their own type), with the credentials the user typed, the certificates the
// configuration names and, for a per-app VPN, its app rules. PPTP installs only interactively.

#include "daemons/tavrind/NewHandlers/TGNEPayloadHandler.h"

namespace tavrind {

class TGVPNPayloadHandlerBase : public TGNEPayloadHandler {
public:
    static const NEPayloadKind kKind;
    // None when the store has no ingestion handler for the payload.
    template <class Handler>
    static std::unique_ptr<TGNewPayloadHandler> make(const platform::profiles::Payload& payload, std::weak_ptr<TGProfileHandler> owner) {
        if (!platform::netext::ProfileIngestionHandler::forPayloadType(ingestionTypeOf(payload))) return nullptr;
        return std::make_unique<Handler>(payload, std::move(owner));
    }
    TGVPNPayloadHandlerBase(platform::profiles::Payload payload, std::weak_ptr<TGProfileHandler> owner)
        : TGNEPayloadHandler(std::move(payload), std::move(owner), kKind) {}

    common::Array userInputFields() override;
    common::Result<void> preflightUserInputResponses(const common::Array& responses) override;
    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    bool isInstalled() override;
    void didInstallOldGlobalRestrictions(const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions) override;

    common::Error cannotInstallError() const;
    static common::Error PPTPDeprecatedError();
    // The identifiers of every managed network-extension configuration.
    static common::Array managedServiceIDs();

protected:
    std::string ingestionType() const override { return ingestionTypeOf(payload()); }
    platform::netext::NEPayload nePayload() const override;

private:
    static std::string ingestionTypeOf(const platform::profiles::Payload& payload);
    bool isAlwaysOn() const;
    std::string displayName() const;

    common::Dictionary answers_;
};

class TGNewVPNPayloadHandler : public TGVPNPayloadHandlerBase {
public:
    using TGVPNPayloadHandlerBase::TGVPNPayloadHandlerBase;
};

class TGAppLayerVPNHandler : public TGVPNPayloadHandlerBase {
public:
    using TGVPNPayloadHandlerBase::TGVPNPayloadHandlerBase;

protected:
    std::optional<common::Error> installService(platform::netext::IngestedConfiguration& configuration) override;
};

}  // namespace tavrind
