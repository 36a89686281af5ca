#include "daemons/tavrind/NewHandlers/TGNewWiFiPayloadHandler.h"

#include <algorithm>

#include "common/plist/PropertyList.h"
#include "common/value/TakeKeys.h"
#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "daemons/tavrind/tavrind/TGProfileHandler.h"
#include "daemons/tavrind/writers/TGKeychain.h"
#include "platform/netconfig/DynamicStore.h"
#include "platform/netconfig/SystemPreferences.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/TavrindProtocol.h"
#include "platform/profiles/UserInput.h"
#include "platform/wifi/WiFiScan.h"
#include "platform/security/GenericPasswords.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
namespace netconfig = platform::netconfig;
using platform::url::ProtectionSpace;
using platform::url::URLCredential;
using platform::url::URLCredentialStorage;
using platform::wifi::Network;

constexpr const char* kCustomNetworksSettingsKey = "WiFiPreferenceCustomNetworksSettingsKey";
constexpr std::string_view kNetworkPasswordService = "Belvo";
// Beside the network's password: the secrets of its EAP configuration ("UserPassword" and the
// like) by their paths, as a property list, since the network's record is a plain file.
constexpr std::string_view kEAPSecretsService = "Belvo EAP";
constexpr std::string_view kCredentialService = "TGWiFiCredential";
// The EAP types whose exchange needs the user's name.
constexpr std::int64_t kEAPTypesWithUserName[] = {17, 21, 25, 43};

// Puts a keychain item back as it was: the earlier data, or no item.
void restoreKeychainData(const std::optional<common::Bytes>& previous, std::string_view service, const std::string& account, bool system) {
    if (previous) (void)setKeychainData(*previous, service, account, system);
    else removeKeychainString(service, account, system);
}

common::Error wifiError(std::int64_t code, std::string_view key, common::Array arguments = {}) {
    return handlerError("TGWiFiErrorDomain", code, std::string(key), std::move(arguments));
}

}  // namespace

TGNewWiFiPayloadHandler::TGNewWiFiPayloadHandler(profiles::Payload payload, std::weak_ptr<TGProfileHandler> owner)
    : TGNewPayloadHandler(std::move(payload), std::move(owner)) {
    if (auto client = platform::wifi::WiFiManagerClient::create()) manager_.emplace(std::move(*client));
}

std::string TGNewWiFiPayloadHandler::ssid() const { return payload::string(payload(), "SSID_STR").value_or(""); }

std::int64_t TGNewWiFiPayloadHandler::proxyType() const {
    const auto type = payload::string(payload(), "ProxyType");
    return type == "Auto" ? 1 : type == "Manual" ? 2 : 0;
}

std::optional<std::string> TGNewWiFiPayloadHandler::username() const {
    if (answeredUsername_) return answeredUsername_;
    const common::Dictionary* eap = payload::dictionary(payload(), "EAPClientConfiguration");
    auto it = eap ? eap->find("UserName") : common::Dictionary::const_iterator{};
    if (eap && it != eap->end() && it->second.string()) return *it->second.string();
    return std::nullopt;
}

std::optional<std::string> TGNewWiFiPayloadHandler::password() const { return answeredPassword_ ? answeredPassword_ : payload::string(payload(), "Password"); }

bool TGNewWiFiPayloadHandler::usernameRequired() const {
    const common::Dictionary* eap = payload::dictionary(payload(), "EAPClientConfiguration");
    auto types = eap ? eap->find("AcceptEAPTypes") : common::Dictionary::const_iterator{};
    if (!eap || types == eap->end() || !types->second.array()) return false;
    return std::any_of(types->second.array()->begin(), types->second.array()->end(), [](const common::Value& t) {
        return std::find(std::begin(kEAPTypesWithUserName), std::end(kEAPTypesWithUserName), t.asInt64().value_or(-1)) != std::end(kEAPTypesWithUserName);
    });
}

// A certificate's DER from the keychain; none when the persistent ID names no certificate.
std::optional<common::Bytes> TGNewWiFiPayloadHandler::certificateWithPersistentID(const common::Bytes& persistentID) const {
    auto keychain = openKeychain(profileIsInstalledForSystem(*this));
    if (!keychain) return std::nullopt;
    platform::security::KeychainQuery query;
    query.itemClass = platform::security::ItemClass::Certificate;
    query.persistentID = persistentID;
    auto item = (*keychain)->copyFirst(query);
    if (!item) return std::nullopt;
    return item->data;
}

bool TGNewWiFiPayloadHandler::passwordRequired() const {
    if (const auto given = password(); given && !given->empty()) return false;
    const auto encryption = payload::string(payload(), "EncryptionType");
    if (encryption != "WEP" && encryption != "WPA" && encryption != "WPA2" && encryption != "WPA3") return false;
    const common::Dictionary* eap = payload::dictionary(payload(), "EAPClientConfiguration");
    if (!eap) return true;
    const auto entry = [eap](const char* key) { auto it = eap->find(key); return it == eap->end() ? nullptr : &it->second; };
    if (const common::Value* own = entry("UserPassword"); own && own->string() && !own->string()->empty()) return false;
    if (const common::Value* oneTime = entry("OneTimeUserPassword"); oneTime && oneTime->asFlag() == true) return false;
    return usernameRequired();
}

common::Array TGNewWiFiPayloadHandler::userInputFields() {
    common::Array fields;
    if (usernameRequired() && !username())
        fields.emplace_back(promptDictionaryForKey({.key = "UsernameUserInputKey", .title = profiles::localizedString("USERNAME_PROMPT_TITLE"),
                                                    .description = profiles::localizedFormat("WIFI_USERNAME_PROMPT_DESCRIPTION", {common::Value(ssid())}),
                                                    .fieldType = 0, .flags = 1}));
    if (passwordRequired())
        fields.emplace_back(promptDictionaryForKey({.key = "PasswordUserInputKey", .title = profiles::localizedString("PASSWORD_PROMPT_TITLE"),
                                                    .description = profiles::localizedFormat("WIFI_PASSWORD_PROMPT_DESCRIPTION", {common::Value(ssid())}),
                                                    .fieldType = 3, .flags = 1}));
    return fields;
}

void TGNewWiFiPayloadHandler::setUserInputResponses(common::Array responses) {
    (void)preflightUserInputResponses(responses);
    TGNewPayloadHandler::setUserInputResponses(std::move(responses));
}

common::Result<void> TGNewWiFiPayloadHandler::preflightUserInputResponses(const common::Array& responses) {
    for (const common::Value& response : responses) {
        const std::string* key = response.stringAt(profiles::kIDUUIDKey);
        const std::string* answer = response.stringAt(profiles::kIDResponseKey);
        if (key && *key == "UsernameUserInputKey") answeredUsername_ = answer ? std::optional(*answer) : std::nullopt;
        else if (key && *key == "PasswordUserInputKey") answeredPassword_ = answer ? std::optional(*answer) : std::nullopt;
        else profiles::kGeneralLog.notice("%@ didn't ask for user input for key %@", std::string("TGNewWiFiPayloadHandler"), key ? *key : std::string());
    }
    return {};
}

std::string TGNewWiFiPayloadHandler::rewrittenMCCAndMNC(std::string entry) {
    if (entry.size() >= 4 && entry[3] == '0') entry[3] = 'F';
    return entry;
}

common::Dictionary TGNewWiFiPayloadHandler::eapSecrets() const {
    const common::Dictionary* configured = payload::dictionary(payload(), "EAPClientConfiguration");
    if (!configured) return {};
    common::Dictionary eap = *configured;
    return common::takeKeysAtAnyDepth(eap, profiles::kSecretPayloadKeys);
}

common::Result<common::Dictionary> TGNewWiFiPayloadHandler::eapClientDictionary() const {
    common::Dictionary eap = *payload::dictionary(payload(), "EAPClientConfiguration");
    (void)common::takeKeysAtAnyDepth(eap, profiles::kSecretPayloadKeys);
    if (usernameRequired()) {
        const auto name = username();
        if (!name) return common::Unexpected(wifiError(13004, "ERROR_WIFI_COULD_NOT_SETUP_EAP", {common::Value(ssid())}));
        eap["UserName"] = common::Value(*name);
    }
    auto owner = profileHandler();
    if (!eap.count("TLSTrustedCertificates") && owner) {
        common::Array certificates;
        if (const common::Value* anchors = eap.count("PayloadCertificateAnchorUUID") ? &eap.at("PayloadCertificateAnchorUUID") : nullptr; anchors && anchors->array()) {
            for (const common::Value& uuid : *anchors->array()) {
                const std::string* text = uuid.string();
                auto id = text ? owner->persistentIDForCertificateUUID(*text) : std::nullopt;
                if (!id) {
                    profiles::kGeneralLog.notice("Certificate UUID %@ referenced by this payload does not exist, skipping.", text ? *text : std::string());
                    continue;
                }
                if (auto der = certificateWithPersistentID(*id)) certificates.emplace_back(std::move(*der));
            }
        }
        if (!certificates.empty()) eap["TLSTrustedCertificates"] = common::Value(std::move(certificates));
    }
    if (owner)
        if (auto uuid = payload::string(payload(), "PayloadCertificateUUID"))
            if (auto id = owner->persistentIDForCertificateUUID(*uuid)) eap["TLSIdentityHandle"] = common::Value(*id);
    return eap;
}

common::Result<Network> TGNewWiFiPayloadHandler::networkRecord(const common::Dictionary& options) const {
    Network network{common::Dictionary{}};
    network.setProperty("SSID_STR", common::Value(ssid()));
    network.setProperty("AP_MODE", common::Value::int64(2));
    network.setDirectedState(payload::boolean(payload(), "HIDDEN_NETWORK").value_or(false));
    const auto filter = options.find(std::string(profiles::kInstallProfileOptionFilterFlag));
    if (filter != options.end() && (filter->second.asInt64().value_or(0) & 2)) {
        network.setProperty("kWiFiAddNetworkOriginatorKey", common::Value::int64(2));
        if (auto restricted = payload::boolean(payload(), "FirstAutoJoinRestricted"))
            network.setProperty("DisableAutoJoinUntilFirstUserJoin", common::Value(*restricted));
    }
    network.setProperty(profiles::kPayloadUUIDKey, common::Value(payload().uuid));
    network.setProperty("TGPayloadOrganization", common::Value(payload::string(payload(), "PayloadOrganization").value_or("")));
    network.setProperty("TGPayloadIdentifier", common::Value(payload().identifier));
    const std::string encryption = payload::string(payload(), "EncryptionType").value_or("None");
    const bool wep = encryption == "WEP" || encryption == "Any";
    const bool wpa = encryption.starts_with("WPA") || encryption == "Any";
    if (wep || wpa) {
        network.setProperty("WPA", common::Value(wpa));
        network.setProperty("WEP", common::Value(wep));
        const bool hasEAP = payload::dictionary(payload(), "EAPClientConfiguration") != nullptr;
        if (hasEAP) {
            TRY_ASSIGN(common::Dictionary eap, eapClientDictionary());
            network.setProperty("EnterpriseProfile", common::Value(common::Dictionary{{"EAPClientConfiguration", common::Value(std::move(eap))}}));
        }
        network.setProperty("WPA_IE", common::Value(common::Dictionary{{"IE_KEY_WPA_AUTHSELS", common::Value(common::Array{common::Value::int64(hasEAP ? 2 : 0)})}}));
    }
    if (payload::boolean(payload(), "CaptiveBypass") == true) network.setProperty("CaptiveBypass", common::Value(true));
    if (payload::boolean(payload(), "IsHotspot") == true) network.setProperty("IsHotspot", common::Value(true));
    if (auto priority = payload::integer(payload(), "Priority")) network.setProperty("Priority", common::Value::int64(*priority));
    if (auto domain = payload::string(payload(), "DomainName")) network.setProperty("DomainName", common::Value(*domain));
    if (auto hessid = payload::string(payload(), "HESSID")) network.setProperty("HESSID", common::Value(*hessid));
    network.setProperty("SPRoaming", common::Value(payload::boolean(payload(), "ServiceProviderRoamingEnabled").value_or(false)));
    for (const char* key : {"RoamingConsortiumOIs", "NAIRealmNames"})
        if (const common::Array* list = payload::array(payload(), key); list && !list->empty()) network.setProperty(key, common::Value(*list));
    if (const common::Array* codes = payload::array(payload(), "MCCAndMNCs"); codes && !codes->empty()) {
        common::Array rewritten;
        for (const common::Value& code : *codes) rewritten.emplace_back(code.string() ? common::Value(rewrittenMCCAndMNC(*code.string())) : code);
        network.setProperty("MCCAndMNCs", common::Value(std::move(rewritten)));
    }
    if (auto name = payload::string(payload(), "DisplayedOperatorName")) network.setProperty("DisplayedOperatorName", common::Value(*name));
    return network;
}

common::Dictionary TGNewWiFiPayloadHandler::proxiesEntity() const {
    common::Dictionary proxies;
    const auto server = payload::string(payload(), "ProxyServer");
    const common::Value port = common::Value::int64(payload::integer(payload(), "ProxyServerPort").value_or(80));
    const bool fallback = payload::boolean(payload(), "ProxyPACFallbackAllowed").value_or(false);
    if (proxyType() == 1) {
        if (auto pac = payload::string(payload(), "ProxyPACURL")) {
            proxies[netconfig::kPropNetProxiesProxyAutoConfigEnable] = flag(true);
            proxies[netconfig::kPropNetProxiesProxyAutoConfigURLString] = common::Value(*pac);
        } else {
            proxies[netconfig::kPropNetProxiesProxyAutoDiscoveryEnable] = flag(true);
        }
        proxies[netconfig::kPropNetProxiesFallBackAllowed] = flag(fallback);
        proxies["HTTPProxyType"] = common::Value::int64(2);
    } else if (proxyType() == 2) {
        if (server) {
            proxies[netconfig::kPropNetProxiesHTTPProxy] = common::Value(*server);
            proxies[netconfig::kPropNetProxiesHTTPSProxy] = common::Value(*server);
        }
        proxies[netconfig::kPropNetProxiesHTTPPort] = port;
        proxies[netconfig::kPropNetProxiesHTTPSPort] = port;
        proxies[netconfig::kPropNetProxiesHTTPEnable] = flag(true);
        proxies[netconfig::kPropNetProxiesHTTPSEnable] = flag(true);
        proxies["HTTPProxyType"] = common::Value::int64(1);
    }
    const auto user = payload::string(payload(), "ProxyUsername");
    if (user || payload::string(payload(), "ProxyPassword")) {
        proxies["HTTPProxyAuthenticated"] = flag(true);
        proxies["HTTPProxyUsername"] = common::Value(user.value_or(""));
        proxies["HTTPProxyPassword"] = common::Value(std::string());
    }
    return proxies;
}

common::Error TGNewWiFiPayloadHandler::proxyError() const { return wifiError(13005, "ERROR_WIFI_COULD_NOT_SETUP_PROXY", {common::Value(ssid())}); }

common::Result<void> TGNewWiFiPayloadHandler::applyProxyCredential(const URLCredential& credential) const {
    const std::string server = payload::string(payload(), "ProxyServer").value_or("");
    if (server.empty()) {
        profiles::kGeneralLog.error("A proxy server must be provided.");
        return common::Unexpected(proxyError());
    }
    const int port = int(payload::integer(payload(), "ProxyServerPort").value_or(80));
    for (auto type : {ProtectionSpace::Type::HTTPProxy, ProtectionSpace::Type::HTTPSProxy}) {
        if (auto stored = URLCredentialStorage::sharedCredentialStorage().setDefaultCredential(credential, ProtectionSpace{server, port, type}); !stored) {
            profiles::kGeneralLog.error("Cannot store the proxy credential. Error: %@", stored.error());
            return common::Unexpected(proxyError());
        }
    }
    return {};
}

void TGNewWiFiPayloadHandler::updateCustomSet(const std::string& setID) const {
    if (!manager_) return;
    common::Dictionary map;
    if (auto current = manager_->copyProperty(kCustomNetworksSettingsKey); current && current->dictionary()) map = *current->dictionary();
    map[ssid()] = common::Value(setID);
    (void)manager_->setProperty(kCustomNetworksSettingsKey, common::Value(std::move(map)));
}

common::Result<void> TGNewWiFiPayloadHandler::configureNetworkService(Network& network) {
    auto failed = [&](const char* text) {
        profiles::kGeneralLog.error("%s", text);
        return common::Unexpected(proxyError());
    };
    auto prefs = netconfig::SystemPreferences::create("com.tamsor.settings.wi-fi");
    if (!prefs) return failed("Cannot create system configuration preferences.");
    if (!prefs->lock(true)) return failed("Cannot lock system configuration preferences.");
    if (!prefs->synchronize()) return failed("Cannot retrieve network sets from system configuration.");
    std::string setID;
    if (const common::Value* custom = network.property(kCustomNetworksSettingsKey); custom && custom->string()) {
        if (!prefs->hasSet(*custom->string())) return failed("Cannot retrieve custom network set from system configuration");
        setID = *custom->string();
    } else {
        auto templateSet = prefs->setNamed("Automatic");
        if (!templateSet) {
            profiles::kGeneralLog.debug("Cannot get default set; using current set instead.");
            templateSet = prefs->currentSetID();
            if (!templateSet) return failed("Cannot copy default set from system configuration.");
        }
        setID = prefs->createSet();
        prefs->setSetName(setID, ssid());
        const auto order = prefs->serviceOrder(*templateSet);
        prefs->setServiceOrder(setID, order.value_or(std::vector<std::string>{}));
        std::optional<std::pair<std::string, std::string>> replaced;
        for (const std::string& service : prefs->servicesOfSet(*templateSet)) {
            std::string added = service;
            if (!replaced) {
                auto interface = prefs->serviceInterface(service);
                for (auto i = interface; i; ) {
                    if (i->count("Type") && i->at("Type") == common::Value(std::string(netconfig::kInterfaceTypeIEEE80211))) {
                        added = prefs->createService(*i);
                        prefs->establishDefaultConfiguration(added);
                        replaced.emplace(service, added);
                        break;
                    }
                    auto below = i->find("Interface");
                    i = below != i->end() && below->second.dictionary() ? std::optional(*below->second.dictionary()) : std::nullopt;
                }
            }
            prefs->addServiceToSet(setID, added);
        }
        if (replaced) {
            std::vector<std::string> newOrder = order.value_or(std::vector<std::string>{});
            std::replace(newOrder.begin(), newOrder.end(), replaced->first, replaced->second);
            prefs->setServiceOrder(setID, newOrder);
        }
        network.setProperty(kCustomNetworksSettingsKey, common::Value(setID));
    }
    const auto devices = platform::wifi::copyDevices();
    const std::optional<std::string> interfaceName = devices && !devices->empty() ? std::optional(devices->front()) : std::nullopt;
    std::optional<std::string> wifiService;
    for (const std::string& service : prefs->servicesOfSet(setID)) {
        auto interface = prefs->serviceInterface(service);
        if (interface && interfaceName && interface->count("Type") && interface->at("Type") == common::Value(std::string(netconfig::kInterfaceTypeIEEE80211)) &&
            interface->count("DeviceName") && interface->at("DeviceName") == common::Value(*interfaceName)) {
            wifiService = service;
            break;
        }
    }
    if (!wifiService) return failed("Could not find WiFi service in system configuration.");
    const auto order = prefs->serviceOrder(setID).value_or(std::vector<std::string>{});
    // A broken invariant of the set just made: refused, never fatal.
    if (std::find(order.begin(), order.end(), *wifiService) == order.end()) {
        profiles::kGeneralLog.error("New WiFi service %@ isn't in the new network set", *wifiService);
        return common::Unexpected(proxyError());
    }
    if (const common::Dictionary* qos = payload::dictionary(payload(), "QoSMarkingPolicy"); qos && !qos->empty()) prefs->setQoSMarkingPolicy(*wifiService, *qos);
    if (!prefs->protocolConfiguration(*wifiService, netconfig::kEntNetProxies)) profiles::kGeneralLog.error("Cannot find proxy protocol for the WiFi service.");
    else prefs->setProtocolConfiguration(*wifiService, netconfig::kEntNetProxies, proxiesEntity());
    auto committed = prefs->commitChanges();
    (void)prefs->applyChanges();
    prefs->unlock();
    if (!committed) return failed("Cannot commit system configuration preferences.");

    if (auto user = payload::string(payload(), "ProxyUsername")) {
        const URLCredential credential{*user, payload::string(payload(), "ProxyPassword").value_or(""), URLCredential::Persistence::Permanent};
        TRY(applyProxyCredential(credential));
        URLCredential archived = credential;
        archived.persistence = URLCredential::Persistence::Synchronizable;
        const std::string uuid = common::Uuid::random().string();
        auto keychain = openKeychain(profileIsInstalledForSystem(*this));
        auto added = keychain ? (*keychain)->add(platform::security::passwordItem(std::string(kCredentialService), uuid, platform::url::archiveCredential(archived)))
                              : common::Result<void>(common::Unexpected(keychain.error()));
        if (!added) {
            profiles::kGeneralLog.error("Cannot commit credential to keychain. Error: %@", added.error());
            return common::Unexpected(proxyError());
        }
        setPayloadValue(kCredentialUUIDKey, common::Value(uuid));
    }
    if (const common::Value* custom = network.property(kCustomNetworksSettingsKey); custom && custom->string()) updateCustomSet(*custom->string());
    return {};
}

common::Result<void> TGNewWiFiPayloadHandler::installWithInstaller(TGInstaller&, const common::Dictionary& options, const InteractionClientRef&) {
    const bool system = profileIsInstalledForSystem(*this);
    // What another network of the same name kept in the keychain, put back when this installation fails.
    struct ReplacedItem {
        std::string_view service;
        std::optional<common::Bytes> previous;
        bool written = false;
    };
    ReplacedItem networkPassword{kNetworkPasswordService, keychainData(kNetworkPasswordService, ssid(), system)};
    ReplacedItem eapItem{kEAPSecretsService, keychainData(kEAPSecretsService, ssid(), system)};
    auto write = [&](ReplacedItem& item, const common::Bytes& data) -> common::Result<void> {
        TRY(setKeychainData(data, item.service, ssid(), system));
        item.written = true;
        return {};
    };
    auto steps = [&]() -> common::Result<void> {
        if (!manager_) return common::Unexpected(wifiError(13003, "ERROR_WIFI_COULD_NOT_CREATE"));
        TRY_ASSIGN(Network network, networkRecord(options));
        if (const auto secret = password(); secret && !secret->empty()) TRY(write(networkPassword, common::Bytes(secret->begin(), secret->end())));
        if (const common::Dictionary secrets = eapSecrets(); network.property("EnterpriseProfile") && !secrets.empty()) {
            TRY_ASSIGN(const common::Bytes data, common::plist::writeBinary(common::Value(secrets)));
            TRY(write(eapItem, data));
        }
        const common::Dictionary* qos = payload::dictionary(payload(), "QoSMarkingPolicy");
        if (proxyType() != 0 || (qos && !qos->empty())) TRY(configureNetworkService(network));
        TRY(manager_->addNetwork(network));
        if (payload::boolean(payload(), "AutoJoin") == false) {
            network.setEnabled(false);
            (void)manager_->updateNetwork(network);
            (void)manager_->enable();
        }
        return {};
    };
    if (auto done = steps(); !done) {
        for (const ReplacedItem* item : {&networkPassword, &eapItem}) {
            if (item->written) restoreKeychainData(item->previous, item->service, ssid(), system);
        }
        common::Error error = wifiError(13000, "ERROR_WIFI_COULD_NOT_INSTALL", {common::Value(ssid())});
        error.setUnderlying(done.error());
        return common::Unexpected(error);
    }
    return {};
}

std::optional<Network> TGNewWiFiPayloadHandler::networkWithUUID(const std::string& uuid) const {
    if (!manager_) return std::nullopt;
    auto networks = manager_->copyNetworks();
    if (!networks) return std::nullopt;
    for (Network& network : *networks)
        if (const common::Value* marked = network.property(profiles::kPayloadUUIDKey); marked && *marked == common::Value(uuid)) return network;
    return std::nullopt;
}

bool TGNewWiFiPayloadHandler::isInstalled() { return networkWithUUID(payload().uuid).has_value(); }

void TGNewWiFiPayloadHandler::removeNetworkWithUUID(const std::string& uuid) const {
    if (auto network = networkWithUUID(uuid)) (void)manager_->removeNetwork(*network);
}

void TGNewWiFiPayloadHandler::removeProxyCredential() const {
    const std::string server = payload::string(payload(), "ProxyServer").value_or("");
    const auto user = payload::string(payload(), "ProxyUsername");
    if (server.empty() || !user) return;
    const int port = int(payload::integer(payload(), "ProxyServerPort").value_or(80));
    for (auto type : {ProtectionSpace::Type::HTTPProxy, ProtectionSpace::Type::HTTPSProxy}) {
        auto storage = URLCredentialStorage::sharedCredentialStorage();
        if (auto current = storage.defaultCredential(ProtectionSpace{server, port, type})) storage.removeCredential(*current, ProtectionSpace{server, port, type}, true);
    }
}

void TGNewWiFiPayloadHandler::recoverProxyCredential() const {
    const auto uuid = payload::string(payload(), kCredentialUUIDKey);
    if (!uuid) return;
    auto keychain = openKeychain(profileIsInstalledForSystem(*this));
    if (!keychain) return;
    auto item = (*keychain)->copyFirst(platform::security::passwordQuery(std::string(kCredentialService), *uuid));
    if (!item) return;
    if (auto archived = platform::url::credentialFromArchive(item->data))
        (void)applyProxyCredential({archived->user, archived->password, URLCredential::Persistence::Permanent});
}

void TGNewWiFiPayloadHandler::setAside() {
    if (!manager_) return;
    if (auto network = networkWithUUID(payload().uuid)) {
        setAsideUUID_ = common::Uuid::random().string();
        network->setProperty(profiles::kPayloadUUIDKey, common::Value(*setAsideUUID_));
        (void)manager_->updateNetwork(*network);
        setAsideNetwork_ = std::move(*network);
        const bool system = profileIsInstalledForSystem(*this);
        setAsideSecrets_ = {keychainData(kNetworkPasswordService, ssid(), system), keychainData(kEAPSecretsService, ssid(), system)};
    }
    if (proxyType() == 2) removeProxyCredential();
}

void TGNewWiFiPayloadHandler::unsetAside() {
    if (!manager_) return;
    if (profileIsSetAside(*this) && setAsideUUID_) {
        std::optional<Network> network = networkWithUUID(*setAsideUUID_);
        if (!network) network = setAsideNetwork_;
        if (network) {
            network->setProperty(profiles::kPayloadUUIDKey, common::Value(payload().uuid));
            (void)manager_->addNetwork(*network);
            const bool system = profileIsInstalledForSystem(*this);
            restoreKeychainData(setAsideSecrets_.password, kNetworkPasswordService, ssid(), system);
            restoreKeychainData(setAsideSecrets_.eap, kEAPSecretsService, ssid(), system);
            if (const common::Value* custom = network->property(kCustomNetworksSettingsKey); custom && custom->string()) updateCustomSet(*custom->string());
        }
        setAsideUUID_.reset();
        setAsideNetwork_.reset();
        setAsideSecrets_ = {};
    }
    recoverProxyCredential();
}

void TGNewWiFiPayloadHandler::remove() {
    if (!manager_) return;
    if (profileIsSetAside(*this)) {
        if (setAsideUUID_) removeNetworkWithUUID(*setAsideUUID_);
        setAsideUUID_.reset();
        setAsideNetwork_.reset();
        setAsideSecrets_ = {};
    } else {
        removeNetworkWithUUID(payload().uuid);
        removeProxyCredential();
    }
    if (auto uuid = payload::string(payload(), kCredentialUUIDKey))
        if (auto keychain = openKeychain(profileIsInstalledForSystem(*this)))
            (void)(*keychain)->remove(platform::security::passwordQuery(std::string(kCredentialService), *uuid));
}

}  // namespace tavrind
