#pragma once
// The DNS proxy, network usage rules and web content filter payloads' handlers. The first two
// always become network-extension configurations; a content filter does when it is of the
// plug-in type, and otherwise is the device's built-in filter, which the server-side effects
// build from the profiles recorded as carrying one.

#include "daemons/tavrind/NewHandlers/TGNEPayloadHandler.h"

namespace tavrind {

class TGDNSProxyPayloadHandler : public TGNEPayloadHandler {
public:
    static const NEPayloadKind kKind;
    TGDNSProxyPayloadHandler(platform::profiles::Payload payload, std::weak_ptr<TGProfileHandler> owner)
        : TGNEPayloadHandler(std::move(payload), std::move(owner), kKind) {}
    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    static common::Error internalError();

protected:
    platform::netext::NEPayload nePayload() const override;
    bool takesCertificates() const override { return false; }
};

class TGNetworkUsageRulesPayloadHandler : public TGNEPayloadHandler {
public:
    static const NEPayloadKind kKind;
    TGNetworkUsageRulesPayloadHandler(platform::profiles::Payload payload, std::weak_ptr<TGProfileHandler> owner)
        : TGNEPayloadHandler(std::move(payload), std::move(owner), kKind) {}
    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    static common::Error internalErrorWithCode(std::int64_t code);

protected:
    platform::netext::NEPayload nePayload() const override;
    bool takesCertificates() const override { return false; }
};

class TGWebContentFilterPayloadHandler : public TGNEPayloadHandler {
public:
    static const NEPayloadKind kKind;
    TGWebContentFilterPayloadHandler(platform::profiles::Payload payload, std::weak_ptr<TGProfileHandler> owner)
        : TGNEPayloadHandler(std::move(payload), std::move(owner), kKind) {}
    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    void setAside() override;
    void unsetAside() override;
    void remove() override;
    static common::Error internalError();

protected:
    platform::netext::NEPayload nePayload() const override;

private:
    bool isPlugin() const;
    void addDependency() const;
    void removeDependency() const;
};

}  // namespace tavrind
