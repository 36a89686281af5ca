#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"

#include <functional>
#include <map>

#include "daemons/tavrind/NewHandlers/TGCellularPayloadHandlers.h"
#include "daemons/tavrind/NewHandlers/TGDAVAccountPayloadHandlers.h"
#include "daemons/tavrind/NewHandlers/TGFontPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGGmailAccountPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGLoggingPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGNetworkExtensionPayloadHandlers.h"
#include "daemons/tavrind/NewHandlers/TGNewDefaultsPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGNewEASAccountPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGNewEmailAccountPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGNewGlobalHTTPProxyPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGNewMDMPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGNewPlainCertificatePayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGNewRestrictionsPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGNewSCEPPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGNewSubCalAccountPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGNewWAPIIdentityCertificatePayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGNewWebClipPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGNewWiFiPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGPayloadFileHandlers.h"
#include "daemons/tavrind/NewHandlers/TGSingleSignOnPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGSkyrelPayloadHandlers.h"
#include "daemons/tavrind/NewHandlers/TGSmallPayloadHandlers.h"
#include "daemons/tavrind/NewHandlers/TGVPNPayloadHandlers.h"
#include "daemons/tavrind/tavrind/TGDependencyManager.h"
#include "daemons/tavrind/tavrind/TGProfileHandler.h"
#include "daemons/tavrind/writers/TGKeychain.h"
#include "platform/profiles/CertificatePayloads.h"
#include "platform/profiles/DependencyReader.h"
#include "platform/profiles/PayloadTypes.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;

using Factory = std::function<std::unique_ptr<TGNewPayloadHandler>(const profiles::Payload&, std::weak_ptr<TGProfileHandler>)>;

template <class Handler>
Factory make() {
    return [](const profiles::Payload& payload, std::weak_ptr<TGProfileHandler> owner) {
        return std::make_unique<Handler>(payload, std::move(owner));
    };
}

// The payload types with a handler of their own.
const std::map<std::string, Factory, std::less<>>& handlerTable() {
    static const std::map<std::string, Factory, std::less<>> table{
        {std::string(profiles::kRestrictionsPayloadType), make<TGNewRestrictionsPayloadHandler>()},
        {std::string(profiles::kDefaultsPayloadType), make<TGNewDefaultsPayloadHandler>()},
        {std::string(profiles::kHomeScreenLayoutPayloadType), make<TGHomeScreenLayoutPayloadHandler>()},
        {std::string(profiles::kNotificationSettingsPayloadType), make<TGNotificationSettingsPayloadHandler>()},
        {std::string(profiles::kWebClipPayloadType), make<TGNewWebClipPayloadHandler>()},
        {std::string(profiles::kPasswordPolicyPayloadType), make<TGNewPasswordPolicyPayloadHandler>()},
        {std::string(profiles::kConferenceRoomDisplayPayloadType), make<TGConferenceRoomDisplayPayloadHandler>()},
        {std::string(profiles::kSupervisionPayloadType), make<TGNewGarvelPayloadHandler>()},
        {std::string(profiles::kSharedDeviceConfigurationPayloadType), make<TGSharedDeviceConfigurationPayloadHandler>()},
        {std::string(profiles::kSingleAppPayloadType), make<TGAppWhitelistPayloadHandler>()},
        {std::string(profiles::kFontPayloadType), make<TGFontPayloadHandler>()},
        {std::string(profiles::kLoggingPayloadType), make<TGLoggingPayloadHandler>()},
        {std::string(profiles::kSkyrelPayloadType), make<TGSkyrelPayloadHandler>()},
        {std::string(profiles::kSkyrelSecurityPayloadType), make<TGSkyrelSecurityPayloadHandler>()},
        {std::string(profiles::kCellularPayloadType), make<TGCellularPayloadHandler>()},
        {std::string(profiles::kAPNPayloadType), make<TGNewAPNPayloadHandler>()},
        {std::string(profiles::kWiFiPayloadType), make<TGNewWiFiPayloadHandler>()},
        {std::string(profiles::kVPNPayloadType), &TGVPNPayloadHandlerBase::make<TGNewVPNPayloadHandler>},
        {std::string(profiles::kAppLayerVPNPayloadType), &TGVPNPayloadHandlerBase::make<TGAppLayerVPNHandler>},
        {std::string(profiles::kGlobalHTTPProxyPayloadType), make<TGNewGlobalHTTPProxyPayloadHandler>()},
        {std::string(profiles::kDNSProxyPayloadType), make<TGDNSProxyPayloadHandler>()},
        {std::string(profiles::kNetworkUsageRulesPayloadType), make<TGNetworkUsageRulesPayloadHandler>()},
        {std::string(profiles::kWebContentFilterPayloadType), make<TGWebContentFilterPayloadHandler>()},
        {std::string(profiles::kRootCertificatePayloadType), make<TGNewPlainCertificatePayloadHandler>()},
        {std::string(profiles::kPkcs1CertificatePayloadType), make<TGNewPlainCertificatePayloadHandler>()},
        {std::string(profiles::kPemCertificatePayloadType), make<TGNewPlainCertificatePayloadHandler>()},
        {std::string(profiles::kPkcs12CertificatePayloadType), make<TGNewPlainCertificatePayloadHandler>()},
        {std::string(profiles::kWAPIIdentityCertificatePayloadType), make<TGNewWAPIIdentityCertificatePayloadHandler>()},
        {std::string(profiles::kSCEPPayloadType), make<TGNewSCEPPayloadHandler>()},
        {std::string(profiles::kSingleSignOnPayloadType), make<TGSingleSignOnPayloadHandler>()},
        {std::string(profiles::kCalDAVAccountPayloadType), make<TGNewCalDAVAccountPayloadHandler>()},
        {std::string(profiles::kCardDAVAccountPayloadType), make<TGNewCardDAVAccountPayloadHandler>()},
        {std::string(profiles::kLDAPAccountPayloadType), make<TGNewLDAPAccountPayloadHandler>()},
        {std::string(profiles::kEASAccountPayloadType), make<TGNewEASAccountPayloadHandler>()},
        {std::string(profiles::kInkwendPayloadType), make<TGInkwendPayloadHandler>()},
        {std::string(profiles::kEmailAccountPayloadType), make<TGNewEmailAccountPayloadHandler>()},
        {std::string(profiles::kSubCalAccountPayloadType), make<TGNewSubCalAccountPayloadHandler>()},
        {std::string(profiles::kGmailAccountPayloadType), make<TGGmailAccountPayloadHandler>()},
        {std::string(profiles::kMDMPayloadType), make<TGNewMDMPayloadHandler>()},
    };
    return table;
}

}  // namespace

TGNewPayloadHandler::TGNewPayloadHandler(profiles::Payload payload, std::weak_ptr<TGProfileHandler> profileHandler)
    : payload_(std::move(payload)), profileHandler_(std::move(profileHandler)) {}

std::unique_ptr<TGNewPayloadHandler> TGNewPayloadHandler::handlerWithProfileHandler(const profiles::Payload& payload,
                                                                                    std::weak_ptr<TGProfileHandler> profileHandler) {
    auto it = payload.unknown ? handlerTable().end() : handlerTable().find(payload.type);
    if (it != handlerTable().end()) return it->second(payload, std::move(profileHandler));
    return std::make_unique<TGNewPayloadHandler>(payload, std::move(profileHandler));
}

bool TGNewPayloadHandler::hasHandlerForPayloadType(std::string_view type) { return handlerTable().count(type) > 0; }

common::Result<void> TGNewPayloadHandler::preflightUserInputResponses(const common::Array&) { return {}; }
common::Result<void> TGNewPayloadHandler::stageForInstallationWithInstaller(TGInstaller&, const InteractionClientRef&) { return {}; }
common::Result<void> TGNewPayloadHandler::installWithInstaller(TGInstaller&, const common::Dictionary&, const InteractionClientRef&) { return {}; }
void TGNewPayloadHandler::unstageFromInstallationWithInstaller(TGInstaller&) {}
void TGNewPayloadHandler::didInstallOldGlobalRestrictions(const common::Dictionary&, const common::Dictionary&) {}
void TGNewPayloadHandler::didRemoveOldGlobalRestrictions(const common::Dictionary&, const common::Dictionary&) {}
void TGNewPayloadHandler::setAsideWithInstaller(TGInstaller&) { setAside(); }

std::string TGNewPayloadHandler::description() const { return "<payload handler of " + payload_.type + " “" + payload_.identifier + "”>"; }

common::Dictionary TGNewPayloadHandler::promptDictionaryForKey(const profiles::PromptField& field) { return profiles::promptDictionary(field); }

std::optional<common::Value> TGNewPayloadHandler::prioritizeUserInput(const common::Array& responses, std::string_view key,
                                                                      const std::optional<common::Value>& field) {
    return profiles::prioritizeUserInput(responses, key, field);
}

void TGNewPayloadHandler::retainDependencyBetweenPersistentID(const common::Bytes& persistentID, const std::string& uuid, bool system, bool user) {
    TGDependencyManager::sharedManager().addDependent(uuid, profiles::hexString(persistentID), profiles::kDMCertificateToPayloadUUIDDependencyKey,
                                                      profiles::kDMPayloadUUIDToCertificateDependencyKey, system, user);
}

void TGNewPayloadHandler::releaseDependencyBetweenPersistentID(const common::Bytes& persistentID, const std::string& uuid, bool system, bool user) {
    TGDependencyManager::sharedManager().removeDependent(uuid, profiles::hexString(persistentID), profiles::kDMCertificateToPayloadUUIDDependencyKey,
                                                         profiles::kDMPayloadUUIDToCertificateDependencyKey, system, user);
}

void TGNewPayloadHandler::setPayloadValue(std::string_view key, common::Value value) {
    if (value.isNull()) payload_.content.erase(std::string(key));
    else payload_.content[std::string(key)] = std::move(value);
    if (auto owner = profileHandler()) owner->replaceStoredPayload(payload_);
}

common::Result<TGNewPayloadHandler::IdentityRef> TGNewPayloadHandler::copyIdentityImmediatelyWithInteractionClient(const InteractionClientRef&) {
    return IdentityRef{};
}

bool TGNewPayloadHandler::isInstalledForSystem() const {
    auto owner = profileHandler();
    return !owner || owner->profile().isInstalledForSystem();
}

common::Result<std::optional<common::Bytes>> TGNewPayloadHandler::temporaryPersistentIDForIdentityUUID(const std::optional<std::string>& uuid) {
    if (!uuid) return std::optional<common::Bytes>{};
    auto owner = profileHandler();
    TGNewPayloadHandler* source = owner ? owner->payloadHandlerWithUUID(*uuid) : nullptr;
    if (!source) return std::optional<common::Bytes>{};
    TRY_ASSIGN(const IdentityRef identity, source->copyIdentityImmediatelyWithInteractionClient(nullptr));
    if (!identity) return std::optional<common::Bytes>{};
    auto persistentID = saveIdentity(*identity, payload_.uuid, profiles::kTamsorIdentitiesKeychainGroup, isInstalledForSystem());
    if (persistentID) touchDependencyBetweenPersistentID(*persistentID, payload_.uuid);
    return persistentID;
}

void TGNewPayloadHandler::touchDependencyBetweenPersistentID(const common::Bytes& persistentID, const std::string& uuid, bool system, bool user) {
    retainDependencyBetweenPersistentID(persistentID, uuid, system, user);
    releaseDependencyBetweenPersistentID(persistentID, uuid, system, user);
}

}  // namespace tavrind
