#include "platform/profiles/MDMClient.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/plist/Base64.h"
#include "common/plist/PropertyList.h"
#include "platform/device/Device.h"
#include "platform/profiles/HTTPTransaction.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/StorePaths.h"
#include "platform/security/Cms.h"
#include "platform/security/Keychain.h"
#include "platform/simfeed/Feed.h"

namespace platform::profiles {

namespace {

constexpr std::chrono::seconds kCheckInTimeout{60};

common::Result<void> sendMessage(const std::string& checkInURL, const security::TlsIdentity& identity, common::Dictionary message,
                                 bool signMessage) {
    auto udid = device::Device::shared().property("UniqueDeviceID");
    if (udid && udid->string()) message["UDID"] = *udid;
    TRY_ASSIGN(common::Bytes body, common::plist::write(common::Value(std::move(message)), common::plist::Format::Xml));
    HTTPTransaction transaction(checkInURL, "PUT");
    transaction.setTimeout(kCheckInTimeout);
    transaction.setUserAgent(std::string(kProfileUserAgent));
    transaction.setContentType("application/x-plist");
    if (signMessage) {
        TRY_ASSIGN(const common::Bytes signature, security::signData(body, identity.certificate, identity.key, identity.intermediates));
        transaction.addHeader(std::string(kMDMSignatureHeader), common::plist::base64Encode(signature));
    }
    transaction.setClientIdentity(identity);
    transaction.setData(std::move(body));
    transaction.performSynchronously();
    if (transaction.error()) return common::Unexpected(*transaction.error());
    return {};
}

void record(std::string_view event, bool user = false) {
    common::Dictionary record{{"Event", std::string(event)}};
    if (user) record["User"] = true;
    if (auto appended = simfeed::append(kMDMClientFeed, common::Value(std::move(record))); !appended)
        kDeviceManagementLog.error("Could not record the device-management event %@: %@", std::string(event), appended.error());
}

}  // namespace

MDMClient& MDMClient::sharedClient() {
    static MDMClient client;
    return client;
}

common::Result<void> MDMClient::authenticate(const std::string& checkInURL, const security::TlsIdentity& identity, const std::string& topic,
                                             bool useDevelopmentZEPN, bool signMessage) {
    kDeviceManagementLog.notice("Checking in with the device-management server at %@", checkInURL);
    return sendMessage(checkInURL, identity,
                       {{"MessageType", "Authenticate"}, {"Topic", topic}, {"UseDevelopmentZEPN", useDevelopmentZEPN}}, signMessage);
}

common::Result<void> MDMClient::checkOut(const std::string& checkInURL, const security::TlsIdentity& identity, const std::string& topic,
                                         bool signMessage) {
    kDeviceManagementLog.notice("Checking out from the device-management server at %@", checkInURL);
    return sendMessage(checkInURL, identity, {{"MessageType", "CheckOut"}, {"Topic", topic}}, signMessage);
}

void MDMClient::uprootMDM() {
    // The configuration file goes too: it marks an installed management, so another could not install.
    for (const char* path : {kMDMFilePath, kMDMOutstandingActivitiesFilePath}) {
        std::error_code ec;
        std::filesystem::remove(common::fs::hostPath(path), ec);
    }
    if (auto keychain = security::Keychain::open()) {
        security::KeychainQuery query;
        query.service = std::string(kMDMServiceKey);
        query.account = std::string(kMDMEscrowSecretAccountKey);
        query.accessGroup = std::string();
        (void)(*keychain)->remove(query);
    }
    record("Uproot");
}

void MDMClient::notifyNewConfiguration() { record("NotifyNewConfiguration"); }

void MDMClient::scheduleTokenUpdate() { record("ScheduleTokenUpdate"); }

void MDMClient::scheduleTokenUpdateIfNecessary() {
    std::error_code ec;
    if (std::filesystem::exists(common::fs::hostPath(kMDMFilePath), ec)) scheduleTokenUpdate();
}

UserMDMClient& UserMDMClient::sharedClient() {
    static UserMDMClient client;
    return client;
}

void UserMDMClient::scheduleTokenUpdate() { record("ScheduleTokenUpdate", true); }
void UserMDMClient::simulatePush() { record("SimulatePush", true); }

bool MDMClient::isManagedByMDM() {
    MDMConfiguration& configuration = MDMConfiguration::shared();
    configuration.refreshDetailsFromDisk();
    return configuration.managingProfileIdentifier().has_value();
}

void MDMClient::retryNotNowResponse() { record("RetryNotNowResponse"); }

MDMConfiguration& MDMConfiguration::shared() {
    static MDMConfiguration* const configuration = new MDMConfiguration;
    return *configuration;
}

void MDMConfiguration::refreshDetailsFromDisk() {
    std::optional<std::string> managing;
    if (auto file = common::plist::readFile(common::fs::hostPath(kMDMFilePath)); file && file->dictionary())
        if (const std::string* identifier = file->stringAt(kMDMManagingProfileIdentifierKey); identifier && !identifier->empty()) managing = *identifier;
    if (managing) kDeviceManagementLog.debug("Managed by the profile “%{public}@”.", *managing);
    else kDeviceManagementLog.debug("Not managed.");
    const std::lock_guard lock(mutex_);
    managingProfileIdentifier_ = std::move(managing);
}

std::optional<std::string> MDMConfiguration::managingProfileIdentifier() const {
    const std::lock_guard lock(mutex_);
    return managingProfileIdentifier_;
}

std::optional<common::Dictionary> defaultMDMOptions() { return std::nullopt; }

}  // namespace platform::profiles
