#include "plugins/setupassistant/HQSyncWYNServiceSetupAssistant/HQSyncServiceWYNDelegate.h"

#include <chrono>

#include "common/log/Log.h"
#include "platform/companion/AccountSetup.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Entitlements.h"

namespace wynsetup {

namespace companion = platform::companion;

namespace {

// The messaging diagnostics library's registration log.
const common::Log kRegistrationLog{"com.tamsor.messaging", "Registration"};

constexpr auto kCompletionDelay = std::chrono::seconds(1);

const std::string* stringIn(const common::Dictionary& d, std::string_view key) {
    auto it = d.find(key);
    return it != d.end() ? it->second.string() : nullptr;
}

// The profile: the realm user identifier when it is a non-empty string, else the profile identifier.
const std::string* profileIn(const common::Dictionary& response) {
    const std::string* realm = stringIn(response, companion::kResponseKeyRealmUserID);
    if (realm && !realm->empty()) return realm;
    return stringIn(response, companion::kResponseKeyProfileID);
}

}  // namespace

HQSyncServiceWYNDelegate::HQSyncServiceWYNDelegate() { kRegistrationLog.log("HQSyncServiceWYNDelegate %p created", static_cast<const void*>(this)); }

std::string HQSyncServiceWYNDelegate::delegateServiceIdentifier() { return std::string(companion::kAuthenticationDictionaryKeyWYNDelegate); }

common::Dictionary HQSyncServiceWYNDelegate::accountSetupRequestParameters() {
    return {{std::string(kProtocolVersionKey), std::string(kProtocolVersion)}};
}

bool signInWithResponse(const common::Dictionary& response) {
    const std::string* accountName = stringIn(response, companion::kResponseKeyTamsorID);
    const std::string* profile = profileIn(response);
    if (!accountName || !profile) {
        kRegistrationLog.error("Missing either the tamsorID [%{public}s] or profileID[%{public}s]", accountName ? "present" : "(null)",
                               profile ? "present" : "(null)");
        return false;
    }
    const std::string* token = stringIn(response, companion::kResponseKeyAuthToken);
    std::optional<std::int64_t> status;
    if (auto it = response.find(companion::kResponseKeyStatus); it != response.end()) status = it->second.asInt64();
    common::Array handles;
    if (auto it = response.find(companion::kResponseKeyHandles); it != response.end() && it->second.array()) handles = *it->second.array();

    const common::Dictionary authentication = companion::authenticationDictionaryFromResponse(response);
    common::Dictionary defaults;
    if (const std::string* name = stringIn(authentication, companion::kAuthenticationKeyTamsorID))
        defaults[std::string(companion::kServiceDefaultsTamsorIDKey)] = *name;
    defaults[std::string(companion::kServiceDefaultsAuthorizationIDKey)] = *profile;
    if (auto self = authentication.find(companion::kAuthenticationKeySelfHandle); self != authentication.end())
        if (const std::string* uri = self->second.stringAt("uri"); uri && !uri->empty())
            defaults[std::string(companion::kServiceDefaultsSelfHandleKey)] = *uri;
    common::Array invisible, vetted;
    if (auto listed = authentication.find(companion::kAuthenticationKeyHandles); listed != authentication.end() && listed->second.array()) {
        for (const common::Value& handle : *listed->second.array()) {
            const std::string* uri = handle.stringAt("uri");
            if (!uri) continue;
            const std::string identifier = companion::strippedHandleIdentifier(*uri);
            if (identifier.empty()) continue;
            const common::Value* visible = handle.find("is-user-visible");
            if (visible && platform::ipc::booleanReading(*visible) == false) invisible.emplace_back(identifier);
            if (handle.int64At("status") == kVettedHandleStatus) vetted.emplace_back(identifier);
        }
    }
    if (!invisible.empty()) defaults[std::string(companion::kServiceDefaultsInvisibleAliasesKey)] = invisible;
    if (!vetted.empty()) defaults[std::string(companion::kServiceDefaultsVettedAliasesKey)] = vetted;
    companion::signInWithCloudAccount(*accountName, token ? std::optional<std::string>(*token) : std::nullopt, defaults, status, handles);
    return true;
}

void HQSyncServiceWYNDelegate::completeSetup(const common::Dictionary& responseParameters, Handler handler) {
    kRegistrationLog.log("completeSetupWithResponseParameters");
    kRegistrationLog.log("%{public}s", companion::loginDelegateDescription(responseParameters));
    // Whether there is an account to sign in is known now; the sign-in itself runs apart.
    const bool complete = stringIn(responseParameters, companion::kResponseKeyTamsorID) && profileIn(responseParameters);
    platform::Queue::global().async([responseParameters] { (void)signInWithResponse(responseParameters); });
    kRegistrationLog.log("Dispatching deferred completion...");
    auto self = std::static_pointer_cast<HQSyncServiceWYNDelegate>(shared_from_this());
    platform::Queue::global().after(kCompletionDelay, [self, complete, handler = std::move(handler)] {
        kRegistrationLog.log("... dispatching completion");
        if (self->setupOperationCancelled_.load()) {
            kRegistrationLog.log("... not dispatching completion, cancelled");
            return;
        }
        if (complete) return handler(true, std::nullopt);
        handler(false, common::Error(std::string(kSetupErrorDomain), 1, "the setup answer names no account or no profile"));
    });
}

void HQSyncServiceWYNDelegate::setupOperationFailed() {
    setupOperationCancelled_.store(true);
    kRegistrationLog.log("setupOperationFailed");
}

}  // namespace wynsetup
