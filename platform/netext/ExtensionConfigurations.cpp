#include "platform/netext/ExtensionConfigurations.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/value/TakeKeys.h"
#include "platform/security/GenericPasswords.h"
#include "platform/security/Keychain.h"

namespace platform::netext {

namespace {

// The payload types the store takes, and what a configuration of each needs.
struct TypeTaken {
    std::string_view type;
    std::string_view requiredKey;  // a string the contents must carry; empty: none
};
constexpr TypeTaken kTypesTaken[] = {
    {kNoPayloadType, ""},
    {"com.tamsor.vpn.managed", "VPNType"},
    {"com.tamsor.vpn.managed.applayer", "VPNType"},
    {kAlwaysOnVPNPayloadType, ""},
    {"com.tamsor.dnsProxy.managed", "AppBundleIdentifier"},
    {"com.tamsor.networkusagerules", ""},
    {"com.tamsor.webcontent-filter", ""},
};
// The kinds of VPN this device runs; a payload of another kind is skipped.
constexpr std::string_view kVPNTypesRun[] = {"L2TP", "PPTP", "IPSec", "IKEv2", "VPN"};
// Secrets, at any depth of the contents ("IKEv2", "PPP", "IPSec", "Proxies" nest them): kept in
// the keychain under the configuration's identifier and their path, never in the store's file.
constexpr std::string_view kSecretKeys[] = {"AuthPassword", "SharedSecret", "HTTPProxyPassword", "PromptForVPNPIN"};
// The record's list of the paths its secrets were taken from, so that removal finds them all.
constexpr const char* kSecretPathsKey = "SecretPaths";
// A certificate reference of the contents or of one of their sections, and whether it names an
// identity the network-extension side reads itself.
struct CertificateReference {
    std::string_view key;
    std::string_view slot;
    bool identity;
};
constexpr CertificateReference kCertificateReferences[] = {
    {"PayloadCertificateUUID", "Identity", true},
    {"ServerCertificateUUID", "ServerCertificate", false},
};

std::filesystem::path storePath() { return common::fs::hostPath(kExtensionConfigurationsFile); }

const TypeTaken* typeTaken(std::string_view type) {
    for (const TypeTaken& taken : kTypesTaken)
        if (taken.type == type) return &taken;
    return nullptr;
}

bool isVPNType(std::string_view type) { return type == "com.tamsor.vpn.managed" || type == "com.tamsor.vpn.managed.applayer" || type == kAlwaysOnVPNPayloadType; }

void collectReferences(const common::Dictionary& contents, const std::string& prefix, common::Dictionary& pending) {
    for (const CertificateReference& ref : kCertificateReferences) {
        auto it = contents.find(std::string(ref.key));
        if (it == contents.end() || !it->second.string()) continue;
        common::Dictionary info{{"PayloadUUID", *it->second.string()}};
        if (ref.identity) info["AccessGroup"] = common::Value(std::string(kIdentitiesAccessGroup));
        pending[prefix + std::string(ref.slot)] = common::Value(std::move(info));
    }
}

common::Result<std::unique_ptr<security::Keychain>> secretsKeychain() {
    return security::Keychain::open(security::keychainOptionsAt(std::string(security::kSystemKeychainDevicePath)));
}

// A record from before paths were listed kept only top-level secrets.
void removeSecrets(const std::string& identifier, const common::Dictionary& record) {
    auto keychain = secretsKeychain();
    if (!keychain) return;
    std::vector<std::string> paths(std::begin(kSecretKeys), std::end(kSecretKeys));
    auto listed = record.find(kSecretPathsKey);
    if (listed != record.end() && listed->second.array())
        for (const common::Value& path : *listed->second.array())
            if (path.string()) paths.push_back(*path.string());
    for (const std::string& path : paths)
        (void)(*keychain)->remove(security::passwordQuery(std::string(kSecretsService), identifier + "/" + path));
}

}  // namespace

common::Dictionary NEPayload::mergedContents() const {
    common::Dictionary merged = contents_;
    for (const auto& [key, value] : answers_) merged[key] = value;
    return merged;
}

common::Dictionary IngestedConfiguration::pendingCertificateInfo() const {
    common::Dictionary pending;
    const common::Value* payload = record_.count("Payload") ? &record_.at("Payload") : nullptr;
    if (!payload || !payload->dictionary()) return pending;
    collectReferences(*payload->dictionary(), "", pending);
    for (const auto& [section, value] : *payload->dictionary())
        if (value.dictionary()) collectReferences(*value.dictionary(), section + ".", pending);
    return pending;
}

bool IngestedConfiguration::setCertificates(const std::map<std::string, common::Bytes>& certificates) {
    common::Dictionary slots;
    for (const auto& [slot, info] : pendingCertificateInfo()) {
        auto it = certificates.find(slot);
        if (it == certificates.end()) return false;
        slots[slot] = common::Value(it->second);
    }
    record_["Certificates"] = common::Value(std::move(slots));
    return true;
}

void IngestedConfiguration::setPayloadInfoIdentity(const NEPayload& payload) {
    const common::Dictionary& contents = payload.preprocessedPayloadContents();
    auto name = contents.find("PayloadDisplayName");
    record_["PayloadIdentity"] = name != contents.end() ? name->second : common::Value(identifier_);
}

void IngestedConfiguration::setPayloadInfoCommon(const std::string& payloadUUID, const std::string& organization) {
    record_["PayloadUUID"] = common::Value(payloadUUID);
    record_["PayloadOrganization"] = common::Value(organization);
}

void IngestedConfiguration::setProfileInfo(common::Dictionary info) { record_["ProfileInfo"] = common::Value(std::move(info)); }

bool IngestedConfiguration::setAppLayerVPNUUID(const std::string& vpnUUID, const common::Array& corsalDomains) {
    if (vpnUUID.empty()) return false;
    record_["AppLayerVPNUUID"] = common::Value(vpnUUID);
    record_["CorsalDomains"] = common::Value(corsalDomains);
    return true;
}

std::unique_ptr<ProfileIngestionHandler> ProfileIngestionHandler::forPayloadType(std::string_view payloadType) {
    if (!typeTaken(payloadType)) return nullptr;
    return std::unique_ptr<ProfileIngestionHandler>(new ProfileIngestionHandler(std::string(payloadType)));
}

ProfileIngestionHandler::~ProfileIngestionHandler() { unlockConfigurations(); }

bool ProfileIngestionHandler::lockConfigurations() {
    if (lockFile_ >= 0) return true;
    const auto path = storePath();
    if (!common::fs::makeDirectories(path.parent_path())) return false;
    const std::string lockPath = path.string() + ".lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    lockFile_ = fd;
    return true;
}

void ProfileIngestionHandler::unlockConfigurations() {
    if (lockFile_ < 0) return;
    ::flock(lockFile_, LOCK_UN);
    ::close(lockFile_);
    lockFile_ = -1;
}

void ProfileIngestionHandler::loadConfigurationsForceReloadFromDisk() {
    auto value = common::plist::readFile(storePath());
    store_ = value && value->dictionary() ? *value->dictionary() : common::Dictionary{};
}

common::Array& ProfileIngestionHandler::configurations() {
    common::Value& list = store_["Configurations"];
    if (!list.array()) list = common::Value(common::Array{});
    return *list.array();
}

bool ProfileIngestionHandler::createConfigurationFromPayload(const NEPayload& payload, std::string_view payloadType) {
    ingested_.reset();
    const TypeTaken* taken = typeTaken(payloadType);
    if (!taken || payloadType != type_) return false;
    common::Dictionary contents = payload.mergedContents();
    if (!taken->requiredKey.empty()) {
        auto required = contents.find(std::string(taken->requiredKey));
        if (required == contents.end() || !required->second.string()) return false;
        if (isVPNType(payloadType) && std::find(std::begin(kVPNTypesRun), std::end(kVPNTypesRun), *required->second.string()) == std::end(kVPNTypesRun))
            return true;  // skipped
    }
    IngestedConfiguration configuration;
    configuration.identifier_ = common::Uuid::random().string();
    configuration.secrets_ = common::takeKeysAtAnyDepth(contents, kSecretKeys);
    common::Array secretPaths;
    for (const auto& [path, secret] : configuration.secrets_) secretPaths.emplace_back(path);
    configuration.record_ = {{"Identifier", configuration.identifier_}, {"PayloadType", std::string(payloadType)},
                             {"Payload", common::Value(std::move(contents))}, {"SetAside", false},
                             {"AlwaysOn", payloadType == kAlwaysOnVPNPayloadType}};
    if (!secretPaths.empty()) configuration.record_[kSecretPathsKey] = common::Value(std::move(secretPaths));
    ingested_ = std::move(configuration);
    return true;
}

common::Result<void> ProfileIngestionHandler::saveIngestedConfiguration() {
    if (!ingested_) return common::fail(common::PlatformError::Invalid, "no configuration was ingested");
    if (!ingested_->secrets_.empty()) {
        TRY_ASSIGN(auto keychain, secretsKeychain());
        for (const auto& [key, value] : ingested_->secrets_) {
            const std::string* text = value.string();
            const std::string account = ingested_->identifier_ + "/" + key;
            const security::KeychainItem item = security::passwordItem(std::string(kSecretsService), account,
                                                                       text ? common::Bytes(text->begin(), text->end()) : common::Bytes{});
            (void)keychain->remove(security::passwordQuery(item.service, account));
            TRY(keychain->add(item));
        }
    }
    configurations().emplace_back(ingested_->record_);
    auto saved = save();
    if (!saved) {
        configurations().pop_back();
        removeSecrets(ingested_->identifier_, ingested_->record_);
        return saved;
    }
    ingested_.reset();
    return {};
}

void ProfileIngestionHandler::updateDefaultAfterAddingConfiguration() {
    if (ingested_ && isVPNType(type_)) store_["DefaultConfiguration"] = common::Value(ingested_->identifier_);
}

void ProfileIngestionHandler::updateDefaultAfterDeletingConfiguration() {
    const std::string* current = store_.count("DefaultConfiguration") ? store_["DefaultConfiguration"].string() : nullptr;
    const common::Array& list = configurations();
    const bool stillThere = current && std::any_of(list.begin(), list.end(), [&](const common::Value& c) {
        const std::string* id = c.stringAt("Identifier");
        return id && *id == *current;
    });
    if (stillThere) return;
    store_.erase("DefaultConfiguration");
    for (const common::Value& c : list) {
        const std::string* type = c.stringAt("PayloadType");
        const common::Value* aside = c.find("SetAside");
        if (type && isVPNType(*type) && !(aside && aside->asBool() == true)) {
            store_["DefaultConfiguration"] = *c.find("Identifier");
            break;
        }
    }
    (void)save();
}

bool ProfileIngestionHandler::isInstalled(const std::string& payloadUUID) const {
    auto it = store_.find("Configurations");
    if (it == store_.end() || !it->second.array()) return false;
    return std::any_of(it->second.array()->begin(), it->second.array()->end(), [&](const common::Value& c) {
        const std::string* uuid = c.stringAt("PayloadUUID");
        return uuid && *uuid == payloadUUID;
    });
}

std::optional<common::Dictionary> ProfileIngestionHandler::configurationWithIdentifier(const std::string& identifier) const {
    auto it = store_.find("Configurations");
    if (it == store_.end() || !it->second.array()) return std::nullopt;
    for (const common::Value& c : *it->second.array()) {
        const std::string* id = c.stringAt("Identifier");
        if (id && *id == identifier && c.dictionary()) return *c.dictionary();
    }
    return std::nullopt;
}

std::vector<common::Bytes> ProfileIngestionHandler::certificatesForConfigurationWithIdentifier(const std::string& identifier) const {
    std::vector<common::Bytes> ids;
    auto configuration = configurationWithIdentifier(identifier);
    if (!configuration) return ids;
    auto certificates = configuration->find("Certificates");
    if (certificates == configuration->end() || !certificates->second.dictionary()) return ids;
    for (const auto& [slot, id] : *certificates->second.dictionary())
        if (id.data()) ids.push_back(*id.data());
    return ids;
}

common::Result<void> ProfileIngestionHandler::removeConfigurationWithIdentifier(const std::string& identifier) {
    common::Array& list = configurations();
    auto it = std::find_if(list.begin(), list.end(), [&](const common::Value& c) {
        const std::string* id = c.stringAt("Identifier");
        return id && *id == identifier;
    });
    if (it == list.end()) return common::fail(common::PlatformError::NotFound, "no configuration " + identifier);
    const common::Dictionary record = it->dictionary() ? *it->dictionary() : common::Dictionary{};
    list.erase(it);
    removeSecrets(identifier, record);
    return save();
}

common::Result<void> ProfileIngestionHandler::setAsideConfigurationName(const std::string& identifier, bool unsetAside) {
    for (common::Value& c : configurations()) {
        const std::string* id = c.stringAt("Identifier");
        if (!id || *id != identifier || !c.dictionary()) continue;
        (*c.dictionary())["SetAside"] = common::Value(!unsetAside);
        return save();
    }
    return common::fail(common::PlatformError::NotFound, "no configuration " + identifier);
}

common::Result<void> ProfileIngestionHandler::enableAlwaysOnVpn() {
    for (common::Value& c : configurations()) {
        const common::Value* alwaysOn = c.find("AlwaysOn");
        const common::Value* aside = c.find("SetAside");
        if (alwaysOn && alwaysOn->asBool() == true && !(aside && aside->asBool() == true)) {
            store_["AlwaysOnEnabled"] = *c.find("Identifier");
            return save();
        }
    }
    return common::fail(common::PlatformError::NotFound, "no always-on configuration");
}

std::vector<std::string> ProfileIngestionHandler::managedConfigurationIdentifiers() const {
    std::vector<std::string> ids;
    auto it = store_.find("Configurations");
    if (it == store_.end() || !it->second.array()) return ids;
    for (const common::Value& configuration : *it->second.array()) {
        const std::string* identifier = configuration.stringAt("Identifier");
        if (identifier && configuration.stringAt("PayloadUUID")) ids.push_back(*identifier);
    }
    return ids;
}

common::Result<void> ProfileIngestionHandler::updateAppLayerVPNMappingRules(const common::Dictionary& attributesByAppID) {
    common::Dictionary rules;
    for (const common::Value& configuration : configurations()) {
        const std::string* identifier = configuration.stringAt("Identifier");
        const std::string* payloadUUID = configuration.stringAt("PayloadUUID");
        if (!identifier || !payloadUUID) continue;
        common::Array apps;
        for (const auto& [bundleID, attributes] : attributesByAppID) {
            const std::string* vpn = attributes.stringAt(kAppAttributeVPNUUIDKey);
            if (vpn && *vpn == *payloadUUID) apps.emplace_back(bundleID);
        }
        if (!apps.empty()) rules.emplace(*identifier, common::Value(std::move(apps)));
    }
    store_["AppLayerVPNMappingRules"] = common::Value(std::move(rules));
    return save();
}

common::Result<void> ProfileIngestionHandler::updateManagedAppRules(const std::vector<std::string>& bundleIDs) {
    common::Array apps;
    for (const std::string& id : bundleIDs) apps.emplace_back(id);
    store_["ManagedAppRules"] = common::Value(std::move(apps));
    return save();
}

common::Result<void> ProfileIngestionHandler::save() {
    TRY_ASSIGN(const common::Bytes bytes, common::plist::write(common::Value(store_), common::plist::Format::Binary));
    return common::fs::writeFileAtomically(storePath(), bytes, 0644);
}

std::optional<std::string> configurationSecret(const std::string& identifier, std::string_view key) {
    auto keychain = secretsKeychain();
    if (!keychain) return std::nullopt;
    auto item = (*keychain)->copyFirst(security::passwordQuery(std::string(kSecretsService), identifier + "/" + std::string(key)));
    if (!item) return std::nullopt;
    return std::string(item->data.begin(), item->data.end());
}

}  // namespace platform::netext
