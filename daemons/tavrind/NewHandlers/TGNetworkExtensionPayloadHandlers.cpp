#include "daemons/tavrind/NewHandlers/TGNetworkExtensionPayloadHandlers.h"

#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "daemons/tavrind/tavrind/TGDependencyManager.h"
#include "platform/profiles/PayloadPaths.h"
#include "platform/profiles/PayloadTypes.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
namespace netext = platform::netext;
using Step = NEPayloadKind::Step;

common::Error dnsProxyError(const profiles::Payload&, Step) { return TGDNSProxyPayloadHandler::internalError(); }

common::Error usageRulesError(const profiles::Payload&, Step step) {
    return TGNetworkUsageRulesPayloadHandler::internalErrorWithCode(step == Step::Lock ? 41000 : step == Step::Save ? 41002 : 41001);
}

common::Error contentFilterError(const profiles::Payload&, Step step) {
    if (step == Step::Certificates) return handlerError("TGWebContentFilterErrorDomain", 40001, "ERROR_CONTENT_FILTER_INVALID_CERTIFICATE");
    return TGWebContentFilterPayloadHandler::internalError();
}

constexpr std::string_view kPluginFilterType = "Plugin";

}  // namespace

const NEPayloadKind TGDNSProxyPayloadHandler::kKind{"DNSProxy", &dnsProxyError, false, "TGDNSProxyPayloadHandler", /*quietLockFailure=*/true};
const NEPayloadKind TGNetworkUsageRulesPayloadHandler::kKind{"NetworkUsageRules", &usageRulesError, false, "NetworkUsageRules"};
const NEPayloadKind TGWebContentFilterPayloadHandler::kKind{"ContentFilter", &contentFilterError, false, "TGWebContentFilterPayloadHandler"};

common::Error TGDNSProxyPayloadHandler::internalError() { return handlerError("TGDNSProxyErrorDomain", 51000, "ERROR_DNS_PROXY_INTERNAL_ERROR"); }

netext::NEPayload TGDNSProxyPayloadHandler::nePayload() const { return netext::NEPayload(payload::ownEntries(payload())); }

common::Result<void> TGDNSProxyPayloadHandler::installWithInstaller(TGInstaller&, const common::Dictionary&, const InteractionClientRef&) {
    // A type the store takes no payload of is a broken invariant of the lookup: refused, never fatal.
    if (!ingestionHandler()) return common::Unexpected(internalError());
    return ingest(nePayload());
}

common::Error TGNetworkUsageRulesPayloadHandler::internalErrorWithCode(std::int64_t code) {
    return handlerError("TGNetworkUsageRulesErrorDomain", code, "ERROR_NETWORK_USAGE_INTERNAL_ERROR");
}

netext::NEPayload TGNetworkUsageRulesPayloadHandler::nePayload() const {
    common::Dictionary contents{{"PayloadDisplayName", payload::string(payload(), "PayloadDisplayName").value_or(payload().uuid)}};
    if (const common::Value* rules = payload::entry(payload(), "ApplicationRules")) contents["ApplicationRules"] = *rules;
    return netext::NEPayload(std::move(contents));
}

common::Result<void> TGNetworkUsageRulesPayloadHandler::installWithInstaller(TGInstaller&, const common::Dictionary&, const InteractionClientRef&) {
    return ingest(nePayload());
}

common::Error TGWebContentFilterPayloadHandler::internalError() {
    return handlerError("TGWebContentFilterErrorDomain", 40000, "ERROR_CONTENT_FILTER_INTERNAL_ERROR");
}

bool TGWebContentFilterPayloadHandler::isPlugin() const { return payload::string(payload(), "FilterType") == kPluginFilterType; }

netext::NEPayload TGWebContentFilterPayloadHandler::nePayload() const {
    const common::Dictionary* configuration = payload::dictionary(payload(), "PluginConfiguration");
    return netext::NEPayload(configuration ? *configuration : payload::ownEntries(payload()));
}

void TGWebContentFilterPayloadHandler::addDependency() const {
    TGDependencyManager::sharedManager().addDependent(payload().uuid, profileIdentifier(*this), profiles::kDMProfileWithWebContentFilterToPayloadUUIDDependencyKey);
}

void TGWebContentFilterPayloadHandler::removeDependency() const {
    TGDependencyManager::sharedManager().removeDependent(payload().uuid, profileIdentifier(*this), profiles::kDMProfileWithWebContentFilterToPayloadUUIDDependencyKey);
}

common::Result<void> TGWebContentFilterPayloadHandler::installWithInstaller(TGInstaller&, const common::Dictionary&, const InteractionClientRef&) {
    if (!isPlugin()) {
        addDependency();
        return {};
    }
    return ingest(nePayload());
}

void TGWebContentFilterPayloadHandler::setAside() {
    if (isPlugin()) TGNEPayloadHandler::setAside();
    else removeDependency();
}

void TGWebContentFilterPayloadHandler::unsetAside() {
    if (isPlugin()) TGNEPayloadHandler::unsetAside();
    else addDependency();
}

void TGWebContentFilterPayloadHandler::remove() {
    if (isPlugin()) TGNEPayloadHandler::remove();
    else if (!profileIsSetAside(*this)) removeDependency();
}

}  // namespace tavrind
