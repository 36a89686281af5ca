#include "daemons/tavrind/NewHandlers/TGNewMDMPayloadHandler.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "daemons/tavrind/tavrind/TGDependencyManager.h"
#include "daemons/tavrind/tavrind/TGProfileHandler.h"
#include "daemons/tavrind/writers/TGKeychain.h"
#include "platform/profiles/DependencyReader.h"
#include "platform/profiles/MDMClient.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/StorePaths.h"
#include "platform/url/URLParts.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using common::Value;
using profiles::kDeviceManagementLog;
using profiles::kGeneralLog;

// The payload's entries.
constexpr std::string_view kIdentityUUIDKey = "IdentityCertificateUUID";
constexpr std::string_view kIdentityPersistentIDKey = "IdentityPersistentID";
constexpr std::string_view kTopicKey = "Topic";
constexpr std::string_view kServerURLKey = "ServerURL";
constexpr std::string_view kCheckInURLKey = "CheckInURL";
constexpr std::string_view kControlURLKey = "ControlURL";
constexpr std::string_view kStatusURLKey = "StatusURL";
constexpr std::string_view kServerCapabilitiesKey = "ServerCapabilities";
constexpr std::string_view kAccessRightsKey = "AccessRights";
constexpr std::string_view kUseDevelopmentZEPNKey = "UseDevelopmentZEPN";
constexpr std::string_view kSignMessageKey = "SignMessage";
constexpr std::string_view kCheckOutWhenRemovedKey = "CheckOutWhenRemoved";

std::filesystem::path configurationFile() { return common::fs::hostPath(profiles::kMDMFilePath); }

bool writeConfiguration(const common::Dictionary& configuration) {
    auto bytes = common::plist::write(Value(configuration), common::plist::Format::Xml);
    if (!bytes) return false;
    auto written = common::fs::writeFileAtomically(configurationFile(), *bytes, 0644);
    if (!written) kDeviceManagementLog.error("Could not write the device-management configuration: %@", written.error());
    return bool(written);
}

void deleteConfiguration() {
    std::error_code ec;
    std::filesystem::remove(configurationFile(), ec);
}

common::Error mdmError(std::int64_t code, std::string_view key, common::Array arguments, profiles::ErrorType type) {
    return handlerError(profiles::kMDMErrorDomain, code, key, std::move(arguments), type);
}

}  // namespace

std::optional<common::Bytes> TGNewMDMPayloadHandler::identityPersistentID() const {
    const common::Bytes* bytes = payload::data(payload(), kIdentityPersistentIDKey);
    return bytes ? std::optional(*bytes) : std::nullopt;
}

common::Dictionary TGNewMDMPayloadHandler::configuration() const {
    common::Dictionary file{{std::string(profiles::kMDMManagingProfileIdentifierKey), Value(profileIdentifier(*this))}};
    const auto setIfPresent = [&](std::string_view key, const Value* value) {
        if (value) file[std::string(key)] = *value;
    };
    setIfPresent(profiles::kMDMIdentityPersistentRefKey, payload::entry(payload(), kIdentityPersistentIDKey));
    setIfPresent(profiles::kMDMTopicKey, payload::entry(payload(), kTopicKey));
    setIfPresent(profiles::kMDMServerURLKey, payload::entry(payload(), kServerURLKey));
    setIfPresent(profiles::kMDMCheckInURLKey, payload::entry(payload(), kCheckInURLKey));
    setIfPresent(profiles::kMDMControlURLKey, payload::entry(payload(), kControlURLKey));
    setIfPresent(profiles::kMDMStatusURLKey, payload::entry(payload(), kStatusURLKey));
    setIfPresent(profiles::kMDMServerCapabilitiesKey, payload::entry(payload(), kServerCapabilitiesKey));
    const std::int64_t rights = payload::integer(payload(), kAccessRightsKey).value_or(0);
    file[std::string(profiles::kMDMAccessRightsKey)] = Value::int64(static_cast<std::uint32_t>(rights));
    file[std::string(profiles::kMDMUseDevelopmentZEPNKey)] = Value(payload::boolean(payload(), kUseDevelopmentZEPNKey).value_or(false));
    // A fresh value on every installation: the server tells this enrolment from an earlier one.
    file[std::string(profiles::kMDMPushMagicKey)] = Value(common::Uuid::random().string());
    file[std::string(profiles::kMDMSignMessageKey)] = Value(payload::boolean(payload(), kSignMessageKey).value_or(false));
    if (auto options = profiles::defaultMDMOptions()) file[std::string(profiles::kMDMOptionsKey)] = Value(*options);
    return file;
}

common::Result<void> TGNewMDMPayloadHandler::installWithInstaller(TGInstaller&, const common::Dictionary&, const InteractionClientRef&) {
    bool wroteFile = false;
    auto installed = [&]() -> common::Result<void> {
        if (std::filesystem::exists(configurationFile()))
            return common::Unexpected(primaryError(mdmError(12001, "MDM_ERROR_ALREADY_INSTALLED", {}, profiles::ErrorType::Fatal)));
        auto owner = profileHandler();
        auto persistentID = owner ? owner->persistentIDForCertificateUUID(payload::string(payload(), kIdentityUUIDKey)) : std::nullopt;
        if (!persistentID)
            return common::Unexpected(mdmError(12005, "MDM_ERROR_CERT_NOT_FOUND_P_NAME", {Value(payload().friendlyName)}, profiles::ErrorType::Fatal));
        setPayloadValue(kIdentityPersistentIDKey, Value(*persistentID));
        if (!writeConfiguration(configuration()))
            return common::Unexpected(mdmError(12002, "MDM_ERROR_CANNOT_CHECK_IN_P_NAME", {Value(payload().friendlyName)}, profiles::ErrorType::NeedsRetry));
        wroteFile = true;
        return checkIn();
    }();
    if (installed) return installed;
    const common::Error error = payloadFailedError(payload(), installed.error());
    kGeneralLog.error("Cannot install MDM “%@”. Error: %@", payload().friendlyName, installed.error());
    if (wroteFile) deleteConfiguration();
    return common::Unexpected(error);
}

common::Result<void> TGNewMDMPayloadHandler::checkIn() {
    std::string url = payload::string(payload(), kCheckInURLKey).value_or("");
    if (url.empty()) url = payload::string(payload(), kServerURLKey).value_or("");
    const auto persistentID = identityPersistentID();
    auto identity = persistentID ? copyIdentityWithPersistentID(*persistentID, profileIsInstalledForSystem(*this)) : std::nullopt;
    if (!identity) return common::Unexpected(mdmError(12002, "MDM_ERROR_CANNOT_CHECK_IN_P_NAME", {Value(payload().friendlyName)}, profiles::ErrorType::NeedsRetry));
    TRY(profiles::MDMClient::sharedClient().authenticate(url, *identity, payload::string(payload(), kTopicKey).value_or(""),
                                                         payload::boolean(payload(), kUseDevelopmentZEPNKey).value_or(false),
                                                         payload::boolean(payload(), kSignMessageKey).value_or(false)));
    retainDependency();
    return {};
}

void TGNewMDMPayloadHandler::checkOut() const {
    const auto persistentID = identityPersistentID();
    auto identity = persistentID ? copyIdentityWithPersistentID(*persistentID, profileIsInstalledForSystem(*this)) : std::nullopt;
    if (!identity) return kDeviceManagementLog.error("Cannot check out because the MDM identity cannot be retrieved.");
    const auto topic = payload::string(payload(), kTopicKey);
    if (!topic) return kDeviceManagementLog.error("Cannot check out because the MDM topic is unknown.");
    // The check-in URL alone: unlike check-in, check-out does not fall back to the server URL.
    const auto url = payload::string(payload(), kCheckInURLKey);
    if (!url || !platform::url::urlHost(*url)) return kDeviceManagementLog.error("Cannot check out because the Check-In URL is invalid.");
    if (auto done = profiles::MDMClient::sharedClient().checkOut(*url, *identity, *topic, payload::boolean(payload(), kSignMessageKey).value_or(false)); !done)
        kDeviceManagementLog.error("Cannot check out. Error: %@", done.error());
}

void TGNewMDMPayloadHandler::setAside() {
    if (auto bytes = common::fs::readFile(configurationFile())) {
        auto list = common::plist::read(*bytes);
        if (list && list->dictionary()) setAsideDictionary_ = *list->dictionary();
    }
    if (auto secret = keychainData(profiles::kMDMServiceKey, std::string(profiles::kMDMEscrowSecretAccountKey), false))
        setAsideEscrowSecret_ = std::string(secret->begin(), secret->end());
    deleteConfiguration();
    setAside_ = true;
    releaseDependency();
}

void TGNewMDMPayloadHandler::unsetAside() {
    if (!setAside_) return;
    if (setAsideDictionary_) (void)writeConfiguration(*setAsideDictionary_);
    setAsideDictionary_.reset();
    if (setAsideEscrowSecret_) (void)setKeychainString(*setAsideEscrowSecret_, profiles::kMDMServiceKey, std::string(profiles::kMDMEscrowSecretAccountKey), false);
    setAsideEscrowSecret_.reset();
    retainDependency();
    setAside_ = false;
    profiles::MDMClient::sharedClient().notifyNewConfiguration();
}

void TGNewMDMPayloadHandler::remove() {
    // The old handler of a successful update: the management carries over to the new payload.
    if (setAside_) return;
    if (payload::boolean(payload(), kCheckOutWhenRemovedKey).value_or(false)) checkOut();
    profiles::MDMClient::sharedClient().uprootMDM();
    releaseDependency();
    setAsideDictionary_.reset();
}

void TGNewMDMPayloadHandler::didInstallOldGlobalRestrictions(const common::Dictionary&, const common::Dictionary&) {
    profiles::MDMClient::sharedClient().notifyNewConfiguration();
    profiles::MDMClient::sharedClient().scheduleTokenUpdate();
}

void TGNewMDMPayloadHandler::didRemoveOldGlobalRestrictions(const common::Dictionary&, const common::Dictionary&) {
    profiles::MDMClient::sharedClient().notifyNewConfiguration();
}

// One-way: the identity is the parent of this payload, without the certificate handlers' reciprocal domain.
void TGNewMDMPayloadHandler::retainDependency() const {
    if (auto persistentID = identityPersistentID())
        TGDependencyManager::sharedManager().addDependent(payload().uuid, profiles::hexString(*persistentID), profiles::kDMCertificateToPayloadUUIDDependencyKey);
}

void TGNewMDMPayloadHandler::releaseDependency() const {
    if (auto persistentID = identityPersistentID())
        TGDependencyManager::sharedManager().removeDependent(payload().uuid, profiles::hexString(*persistentID), profiles::kDMCertificateToPayloadUUIDDependencyKey);
}

}  // namespace tavrind
