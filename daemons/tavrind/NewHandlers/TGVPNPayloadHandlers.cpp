#include "daemons/tavrind/NewHandlers/TGVPNPayloadHandlers.h"

#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/TavrindProtocol.h"
#include "platform/profiles/UserInput.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
namespace netext = platform::netext;

constexpr std::string_view kVPNTypeAlwaysOn = "AlwaysOn";
constexpr std::string_view kVPNTypePPTP = "PPTP";

common::Error vpnError(const profiles::Payload& payload, NEPayloadKind::Step step) {
    const std::string name = payload::string(payload, "UserDefinedName").value_or(payload.friendlyName);
    if (step == NEPayloadKind::Step::Certificates)
        return handlerError("TGVPNErrorDomain", 15003, "ERROR_VPN_INVALID_CERTIFICATES", {common::Value(name)});
    return handlerError("TGVPNErrorDomain", 15000, "ERROR_VPN_COULD_NOT_INSTALL", {common::Value(name)});
}

// A prompt: the field's key, when the contents lack `key` but say it is required, and where
// its answer goes.
struct VPNPrompt {
    const char* field;
    const char* contentKey;
    const char* requiredKey;
    const char* title;
    std::int64_t fieldType;
};
constexpr VPNPrompt kPrompts[] = {
    {"kVPNUserInputUserName", "AuthName", "AuthNameRequired", "USERNAME_PROMPT_TITLE", 0},
    {"kVPNUserInputPassword", "AuthPassword", "AuthPasswordRequired", "PASSWORD_PROMPT_TITLE", 3},
    {"kVPNUserInputProxyUserName", "HTTPProxyUsername", "HTTPProxyUsernameRequired", "USERNAME_PROMPT_TITLE", 0},
    {"kVPNUserInputProxyPassword", "HTTPProxyPassword", "HTTPProxyPasswordRequired", "PASSWORD_PROMPT_TITLE", 3},
    {"kVPNUserInputSharedSecret", "SharedSecret", "SharedSecretRequired", "VPN_SHARED_SECRET_PROMPT_TITLE", 3},
    {"kVPNUserInputPIN", "PromptForVPNPIN", "PromptForVPNPINRequired", "VPN_PIN_PROMPT_TITLE", 3},
};

}  // namespace

const NEPayloadKind TGVPNPayloadHandlerBase::kKind{"VPN", &vpnError, true, nullptr};

std::string TGVPNPayloadHandlerBase::ingestionTypeOf(const profiles::Payload& payload) {
    return payload::string(payload, "VPNType") == kVPNTypeAlwaysOn ? std::string(netext::kAlwaysOnVPNPayloadType) : payload.type;
}

bool TGVPNPayloadHandlerBase::isAlwaysOn() const { return payload::string(payload(), "VPNType") == kVPNTypeAlwaysOn; }

std::string TGVPNPayloadHandlerBase::displayName() const { return payload::string(payload(), "UserDefinedName").value_or(payload().friendlyName); }

common::Error TGVPNPayloadHandlerBase::cannotInstallError() const { return vpnError(payload(), NEPayloadKind::Step::Create); }

common::Error TGVPNPayloadHandlerBase::PPTPDeprecatedError() { return handlerError("TGVPNErrorDomain", 15000, "ERROR_VPN_PPTP_DEPRECATED"); }

netext::NEPayload TGVPNPayloadHandlerBase::nePayload() const {
    netext::NEPayload ne(payload().content);
    ne.setPostprocessedPayloadContents(answers_);
    return ne;
}

common::Array TGVPNPayloadHandlerBase::userInputFields() {
    common::Array fields;
    const common::Dictionary& contents = payload().content;
    for (const VPNPrompt& prompt : kPrompts) {
        // The proxy password is asked for on "HTTPProxyPasswordRequired", as the proxy user name is.
        if (contents.count(prompt.contentKey) || !contents.count(prompt.requiredKey)) continue;
        std::string description;
        const std::string field = prompt.field;
        if (field == "kVPNUserInputPassword" && contents.count("AuthName") && contents.at("AuthName").string())
            description = profiles::localizedFormat("VPN_PASSWORD_ACCOUNT_PROMPT_DESCRIPTION", {contents.at("AuthName")});
        else if (field == "kVPNUserInputProxyPassword" && contents.count("HTTPProxyUsername") && contents.at("HTTPProxyUsername").string())
            description = profiles::localizedFormat("VPN_PROXY_PASSWORD_ACCOUNT_PROMPT_DESCRIPTION", {contents.at("HTTPProxyUsername")});
        else {
            static const std::map<std::string, const char*> kDescriptions{
                {"kVPNUserInputUserName", "VPN_USERNAME_PROMPT_DESCRIPTION"},       {"kVPNUserInputPassword", "VPN_PASSWORD_PROMPT_DESCRIPTION"},
                {"kVPNUserInputProxyUserName", "VPN_PROXY_USERNAME_PROMPT_DESCRIPTION"}, {"kVPNUserInputProxyPassword", "VPN_PROXY_PASSWORD_PROMPT_DESCRIPTION"},
                {"kVPNUserInputSharedSecret", "VPN_SHARED_SECRET_PROMPT_DESCRIPTION"}, {"kVPNUserInputPIN", "VPN_PIN_PROMPT_DESCRIPTION"}};
            description = profiles::localizedFormat(kDescriptions.at(field), {common::Value(displayName())});
        }
        fields.emplace_back(promptDictionaryForKey({.key = field, .title = profiles::localizedString(prompt.title), .description = description,
                                                    .minimumLength = 0, .fieldType = prompt.fieldType, .flags = 1}));
    }
    return fields;
}

common::Result<void> TGVPNPayloadHandlerBase::preflightUserInputResponses(const common::Array& responses) {
    common::Dictionary answers;
    for (const common::Value& response : responses) {
        const std::string* key = response.stringAt(profiles::kIDUUIDKey);
        const common::Value* answer = response.find(profiles::kIDResponseKey);
        const VPNPrompt* prompt = nullptr;
        for (const VPNPrompt& p : kPrompts)
            if (key && *key == p.field) prompt = &p;
        if (!prompt) {
            profiles::kGeneralLog.notice("%@ didn't ask for user input for key %@", std::string("TGVPNPayloadHandlerBase"), key ? *key : std::string());
            continue;
        }
        if (answer) answers[prompt->contentKey] = *answer;
    }
    answers_ = std::move(answers);
    return {};
}

common::Result<void> TGVPNPayloadHandlerBase::installWithInstaller(TGInstaller&, const common::Dictionary& options, const InteractionClientRef&) {
    const auto interactive = options.find(std::string(profiles::kInstallProfileOptionIsInstalledInteractively));
    if (payload::string(payload(), "VPNType") == kVPNTypePPTP && !(interactive != options.end() && interactive->second.asFlag() == true)) {
        profiles::kGeneralLog.error("PPTP is deprecated starting from Ulvo 10 and valid configurations can not be created.");
        return common::Unexpected(PPTPDeprecatedError());
    }
    return ingest(nePayload());
}

bool TGVPNPayloadHandlerBase::isInstalled() {
    auto handler = ingestionHandler();
    if (!handler) return false;
    handler->loadConfigurationsForceReloadFromDisk();
    return handler->isInstalled(payload().uuid);
}

void TGVPNPayloadHandlerBase::didInstallOldGlobalRestrictions(const common::Dictionary&, const common::Dictionary&) {
    if (!isAlwaysOn()) return;
    auto handler = ingestionHandler();
    if (!handler || !handler->lockConfigurations()) return;
    handler->loadConfigurationsForceReloadFromDisk();
    (void)handler->enableAlwaysOnVpn();
    handler->unlockConfigurations();
}

common::Array TGVPNPayloadHandlerBase::managedServiceIDs() {
    common::Array ids;
    auto handler = netext::ProfileIngestionHandler::forPayloadType(netext::kNoPayloadType);
    if (!handler) return ids;
    handler->loadConfigurationsForceReloadFromDisk();
    for (const std::string& id : handler->managedConfigurationIdentifiers()) ids.emplace_back(id);
    return ids;
}

std::optional<common::Error> TGAppLayerVPNHandler::installService(netext::IngestedConfiguration& configuration) {
    const common::Array* domains = payload::array(payload(), "CorsalDomains");
    if (!configuration.setAppLayerVPNUUID(payload::string(payload(), "VPNUUID").value_or(""), domains ? *domains : common::Array{})) {
        profiles::kGeneralLog.error("Could not add Corsal App VPN rules");
        return cannotInstallError();
    }
    return std::nullopt;
}

}  // namespace tavrind
