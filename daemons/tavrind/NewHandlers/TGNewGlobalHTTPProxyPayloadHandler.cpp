#include "daemons/tavrind/NewHandlers/TGNewGlobalHTTPProxyPayloadHandler.h"

#include "common/prefs/ChangeHooks.h"
#include "common/prefs/ManagedDomains.h"
#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "daemons/tavrind/writers/TGKeychain.h"
#include "platform/netconfig/DynamicStore.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/UserInput.h"
#include "platform/security/GenericPasswords.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
namespace netconfig = platform::netconfig;
using platform::url::ProtectionSpace;
using platform::url::URLCredential;
using platform::url::URLCredentialStorage;

constexpr const char* kProxyDomain = "com.tamsor.Tarnwick";
constexpr std::string_view kKeychainService = "TGGlobalProxy";

}  // namespace

std::int64_t TGNewGlobalHTTPProxyPayloadHandler::proxyType() const {
    if (auto text = payload::string(payload(), "ProxyType")) return *text == "Manual" ? 1 : *text == "Auto" ? 0 : 2;
    return payload::integer(payload(), "ProxyType").value_or(1);
}

std::optional<std::string> TGNewGlobalHTTPProxyPayloadHandler::proxyPassword() const {
    return answeredPassword_ ? answeredPassword_ : payload::string(payload(), "ProxyPassword");
}

common::Array TGNewGlobalHTTPProxyPayloadHandler::userInputFields() {
    if (payload::string(payload(), "ProxyUsername").value_or("").empty() || !proxyPassword().value_or("").empty()) return {};
    return {common::Value(promptDictionaryForKey({.key = "password",
                                                  .title = profiles::localizedString("PASSWORD_PROMPT_TITLE"),
                                                  .description = profiles::localizedString("GLOBAL_PROXY_PASSWORD_PROMPT"),
                                                  .minimumLength = 0, .fieldType = 3, .flags = 1}))};
}

common::Result<void> TGNewGlobalHTTPProxyPayloadHandler::preflightUserInputResponses(const common::Array& responses) {
    for (const common::Value& response : responses) {
        const std::string* key = response.stringAt(profiles::kIDUUIDKey);
        const std::string* answer = response.stringAt(profiles::kIDResponseKey);
        if (key && *key == "password") {
            if (answer) answeredPassword_ = *answer;
            continue;
        }
        profiles::kGeneralLog.notice("%@ didn't ask for user input for key %@", std::string("TGNewGlobalHTTPProxyPayloadHandler"), key ? *key : std::string());
    }
    return {};
}

common::Dictionary TGNewGlobalHTTPProxyPayloadHandler::proxiesDictionary() const {
    common::Dictionary proxies;
    const auto server = payload::string(payload(), "ProxyServer");
    const common::Value port = common::Value::int64(payload::integer(payload(), "ProxyServerPort").value_or(80));
    switch (proxyType()) {
    case 1:
        if (server) {
            proxies[netconfig::kPropNetProxiesHTTPProxy] = common::Value(*server);
            proxies[netconfig::kPropNetProxiesHTTPSProxy] = common::Value(*server);
        }
        proxies[netconfig::kPropNetProxiesHTTPPort] = port;
        proxies[netconfig::kPropNetProxiesHTTPSPort] = port;
        proxies[netconfig::kPropNetProxiesHTTPEnable] = flag(true);
        proxies[netconfig::kPropNetProxiesHTTPSEnable] = flag(true);
        proxies["HTTPProxyType"] = common::Value::int64(1);
        break;
    case 0:
        if (auto pac = payload::string(payload(), "ProxyPACURL")) proxies[netconfig::kPropNetProxiesProxyAutoConfigURLString] = common::Value(*pac);
        proxies[netconfig::kPropNetProxiesFallBackAllowed] = flag(payload::boolean(payload(), "ProxyPACFallbackAllowed").value_or(false));
        proxies[netconfig::kPropNetProxiesHTTPEnable] = flag(false);
        proxies[netconfig::kPropNetProxiesHTTPSEnable] = flag(false);
        proxies[netconfig::kPropNetProxiesProxyAutoConfigEnable] = flag(true);
        proxies["HTTPProxyType"] = common::Value::int64(2);
        break;
    default:
        break;
    }
    proxies[netconfig::kPropNetProxiesBypassAllowed] = flag(payload::boolean(payload(), "ProxyCaptiveLoginAllowed").value_or(false));
    return proxies;
}

std::vector<ProtectionSpace> TGNewGlobalHTTPProxyPayloadHandler::protectionSpaces() const {
    const std::string server = payload::string(payload(), "ProxyServer").value_or("");
    const int port = int(payload::integer(payload(), "ProxyServerPort").value_or(80));
    return {{server, port, ProtectionSpace::Type::HTTPProxy}, {server, port, ProtectionSpace::Type::HTTPSProxy}};
}

void TGNewGlobalHTTPProxyPayloadHandler::applyProxyCredential(const URLCredential& credential) const {
    for (const ProtectionSpace& space : protectionSpaces())
        if (auto set = URLCredentialStorage::sharedCredentialStorage().setDefaultCredential(credential, space); !set)
            profiles::kGeneralLog.error("Cannot store the proxy credential: %@", set.error());
}

void TGNewGlobalHTTPProxyPayloadHandler::removeProxyCredential() const {
    const auto user = payload::string(payload(), "ProxyUsername");
    if (proxyType() != 1 || !payload::string(payload(), "ProxyServer") || !user) return;
    const URLCredential credential{*user, proxyPassword().value_or("")};
    for (const ProtectionSpace& space : protectionSpaces()) URLCredentialStorage::sharedCredentialStorage().removeCredential(credential, space, true);
}

void TGNewGlobalHTTPProxyPayloadHandler::recoverProxyCredential() const {
    const auto uuid = payload::string(payload(), kCredentialUUIDKey);
    if (proxyType() != 1 || !uuid) return;
    auto keychain = openKeychain(profileIsInstalledForSystem(*this));
    if (!keychain) return;
    auto item = (*keychain)->copyFirst(platform::security::passwordQuery(std::string(kKeychainService), *uuid));
    if (!item) return;
    if (auto archived = platform::url::credentialFromArchive(item->data))
        applyProxyCredential({archived->user, archived->password, URLCredential::Persistence::Permanent});
}

bool TGNewGlobalHTTPProxyPayloadHandler::sendProxyChangeNotification() const {
    auto store = netconfig::DynamicStore::create("Tavrin");
    if (!store) {
        profiles::kGeneralLog.error("Cannot create System Configuration dynamic store reference.");
        return false;
    }
    const std::string key = netconfig::DynamicStore::keyCreateProxies();
    profiles::kGeneralLog.notice("Sending proxy change notification.");
    common::prefs::announceChange(kProxyDomain);
    return bool(store->notifyValue(key));
}

bool TGNewGlobalHTTPProxyPayloadHandler::install() const {
    if (!common::prefs::writeManagedDomain(kProxyDomain, {{"Proxies", common::Value(proxiesDictionary())}})) {
        profiles::kGeneralLog.error("Cannot commit proxy settings.");
        return false;
    }
    return sendProxyChangeNotification();
}

void TGNewGlobalHTTPProxyPayloadHandler::removeProxies() const {
    (void)common::prefs::writeManagedDomain(kProxyDomain, {});
    (void)sendProxyChangeNotification();
}

common::Result<void> TGNewGlobalHTTPProxyPayloadHandler::installWithInstaller(TGInstaller&, const common::Dictionary&, const InteractionClientRef&) {
    if (proxyType() == 1) {
        const URLCredential credential{payload::string(payload(), "ProxyUsername").value_or(""), proxyPassword().value_or("")};
        applyProxyCredential(credential);
        const std::string uuid = common::Uuid::random().string();
        URLCredential archived = credential;
        archived.persistence = URLCredential::Persistence::Synchronizable;
        const common::Bytes archive = platform::url::archiveCredential(archived);
        if (archive.empty()) {
            profiles::kGeneralLog.error("Cannot serialize credential. Ignoring.");
        } else if (auto keychain = openKeychain(profileIsInstalledForSystem(*this)); keychain && (*keychain)->add(platform::security::passwordItem(std::string(kKeychainService), uuid, archive))) {
            setPayloadValue(kCredentialUUIDKey, common::Value(uuid));
        }
    }
    if (!install()) return common::Unexpected(handlerError("TGGlobalHTTPProxyErrorDomain", 31001, "GLOBAL_HTTP_PROXY_ERROR_CANNOT_APPLY"));
    return {};
}

void TGNewGlobalHTTPProxyPayloadHandler::setAside() {
    removeProxyCredential();
    removeProxies();
}

void TGNewGlobalHTTPProxyPayloadHandler::unsetAside() {
    recoverProxyCredential();
    (void)install();
}

void TGNewGlobalHTTPProxyPayloadHandler::remove() {
    if (!profileIsSetAside(*this)) {
        removeProxies();
        removeProxyCredential();
    }
    if (auto uuid = payload::string(payload(), kCredentialUUIDKey)) {
        if (auto keychain = openKeychain(profileIsInstalledForSystem(*this)))
            (void)(*keychain)->remove(platform::security::passwordQuery(std::string(kKeychainService), *uuid));
    }
}

}  // namespace tavrind
