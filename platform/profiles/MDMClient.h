#pragma once
// The framework's device-management client as tavrind drives it: the keys of the configuration
// file it works from, the escrow secret's keychain item, and the check-in and check-out exchanges
// with the server (XML property lists PUT over HTTPS, the enrolled identity presented as the TLS
// client certificate). What it is told beyond those (a new configuration, a token update, the
// uproot) is recorded on the feed kMDMClientFeed, which tests read. Thread-safe.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/security/TlsStream.h"

namespace platform::profiles {

// The configuration file's keys (the file is kMDMFilePath of StorePaths.h).
inline constexpr std::string_view kMDMManagingProfileIdentifierKey = "ManagingProfileIdentifier";
inline constexpr std::string_view kMDMIdentityPersistentRefKey = "IdentityPersistentRef";
inline constexpr std::string_view kMDMTopicKey = "Topic";
inline constexpr std::string_view kMDMServerURLKey = "ServerURL";
inline constexpr std::string_view kMDMCheckInURLKey = "CheckInURL";
inline constexpr std::string_view kMDMControlURLKey = "ControlURL";
inline constexpr std::string_view kMDMStatusURLKey = "StatusURL";
inline constexpr std::string_view kMDMServerCapabilitiesKey = "ServerCapabilities";
inline constexpr std::string_view kMDMAccessRightsKey = "AccessRights";
inline constexpr std::string_view kMDMUseDevelopmentZEPNKey = "UseDevelopmentZEPN";
inline constexpr std::string_view kMDMPushMagicKey = "PushMagic";
inline constexpr std::string_view kMDMSignMessageKey = "SignMessage";
inline constexpr std::string_view kMDMOptionsKey = "MDMOptions";

// The escrow secret the client keeps (a generic password outside any access group).
inline constexpr std::string_view kMDMServiceKey = "com.tamsor.mdm";
inline constexpr std::string_view kMDMEscrowSecretAccountKey = "EscrowSecret";

// Records {"Event": "NotifyNewConfiguration" | "ScheduleTokenUpdate" | "Uproot" | "SimulatePush" |
// "RetryNotNowResponse"}, with "User": true for the user channel's client.
inline constexpr std::string_view kMDMClientFeed = "mdm-client";
// The header carrying a CMS signature of the message, when the payload asks for signed messages.
inline constexpr std::string_view kMDMSignatureHeader = "Mdm-Signature";

class MDMClient {
public:
    static MDMClient& sharedClient();

    // Sends the "Authenticate" check-in message; fails with the transport's error or, for a
    // status outside 200-299, a bad-server-response error.
    common::Result<void> authenticate(const std::string& checkInURL, const security::TlsIdentity& identity, const std::string& topic,
                                      bool useDevelopmentZEPN, bool signMessage);
    // Sends the "CheckOut" message.
    common::Result<void> checkOut(const std::string& checkInURL, const security::TlsIdentity& identity, const std::string& topic,
                                  bool signMessage);
    // Drops the management: its configuration file, the outstanding activities and the escrow secret go.
    void uprootMDM();
    void notifyNewConfiguration();
    void scheduleTokenUpdate();
    // A token update only while the device is managed (its configuration file exists).
    void scheduleTokenUpdateIfNecessary();
    // Whether a management is installed: the configuration file names its profile (read afresh).
    bool isManagedByMDM();
    // Has the server asked again for the commands the device answered "NotNow" to.
    void retryNotNowResponse();
};

// The device-management configuration as last read from its file.
class MDMConfiguration {
public:
    static MDMConfiguration& shared();

    // Reads the file again; one that is missing or does not read means no management.
    void refreshDetailsFromDisk();
    std::optional<std::string> managingProfileIdentifier() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> managingProfileIdentifier_;
};

// The user channel's device-management client (its configuration is kUserMDMFilePath); what it
// is told is recorded on kMDMClientFeed with "User": true.
class UserMDMClient {
public:
    static UserMDMClient& sharedClient();
    void scheduleTokenUpdate();
    // As if the server had pushed: the client asks the server for its commands.
    void simulatePush();
};

// The default options of the configuration file; none on this device.
std::optional<common::Dictionary> defaultMDMOptions();

}  // namespace platform::profiles
