#pragma once
// The configuration-profile model: a profile read from an XML or binary property list, or from
// the stub the daemon stores for an installed profile. A stub carries the profile's description,
// its payloads without their secret keys, the installation options and the verified signers.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/core/Time.h"
#include "common/value/Value.h"

namespace platform::profiles {

inline constexpr std::string_view kRestrictionsPayloadType = "com.tamsor.applicationaccess";
inline constexpr std::string_view kConfigurationPayloadType = "Configuration";
inline constexpr std::string_view kMDMPayloadType = "com.tamsor.mdm";
// A profile that names the service the real profile comes from; its PayloadContent is a
// dictionary of the service's "URL", the "DeviceAttributes" it asks for and an enrolment
// "Challenge".
inline constexpr std::string_view kProfileServicePayloadType = "Profile Service";
// The payload that makes a locked profile removable with a passcode ("RemovalPassword").
inline constexpr std::string_view kRemovalPasswordPayloadType = "com.tamsor.profileRemovalPassword";
// The property that marks what a payload installed elsewhere (a network record, say) with its UUID.
inline constexpr std::string_view kPayloadUUIDKey = "TGPayloadUUID";
// Keys of payload dictionaries that hold secrets, at any depth: never written into a stub.
// A warning shown before installation: its localized title and message.
inline constexpr std::string_view kWarningTitleKey = "TGWarningTitle";
inline constexpr std::string_view kWarningMessageKey = "TGWarningMessage";
// An access point's entries in carrier defaults name theirs "password"; a SCEP payload's challenge is "Challenge".
inline constexpr std::string_view kSecretPayloadKeys[] = {"Password", "password", "PayloadCertificatePassword", "PreSharedKey", "SharedSecret", "RemovalPassword",
                                                           "AuthPassword", "HTTPProxyPassword", "PromptForVPNPIN", "ProxyPassword", "UserPassword",
                                                           "CalDAVPassword", "CardDAVPassword", "LDAPAccountPassword", "IncomingPassword",
                                                           "OutgoingPassword", "SubCalAccountPassword", "CertificatePassword", "Challenge"};

// The newest profile format this framework reads.
inline constexpr std::int64_t kProfileFormatVersion = 1;

struct Payload {
    std::string type;
    std::string identifier;
    std::string uuid;
    std::string friendlyName;
    common::Dictionary content;  // the payload's whole dictionary
    bool unknown = false;        // kept only for its contents: nothing installs it

    // The payload types a device in ephemeral multi-user mode refuses: in any installation, in a
    // user's, in the system's. docs/CONFIGURATION_PROFILES.md says why each is there.
    static std::span<const std::string_view> unavailablePayloadsInEphemeralMultiUser();
    static std::span<const std::string_view> unavailableUserPayloadsInEphemeralMultiUser();
    static std::span<const std::string_view> unavailableSystemPayloadsInEphemeralMultiUser();
};

// Replaces the three tables above for a test; none puts the device's own back.
struct EphemeralMultiUserTables {
    std::vector<std::string_view> any, user, system;
};
void setEphemeralMultiUserTablesForTesting(std::optional<EphemeralMultiUserTables> tables);

// The restriction categories of a restrictions payload.
common::Dictionary restrictionsOfPayload(const Payload& payload);
// The same contents as an unknown payload.
Payload unknownPayloadWithContentsOfPayload(const Payload& payload);
// Whether the payload carries a user's secrets (passwords, shared secrets).
bool payloadContainsSensitiveUserInformation(const Payload& payload);

class Profile {
public:
    // A profile or a stub, as a property list or CMS signed data over one (whose signers are
    // kept once the signature verified), or a bare certificate file as the profile that wraps it
    // (CertificateWrapper.h); code 1000 of kProfileErrorDomain for anything else.
    // Content in "EncryptedPayloadContent" (CMS enveloped data) opens only with the device
    // identity: kProfileErrorCannotDecrypt for content encrypted to another key.
    // Any "SignerCerts" or "IsEncrypted" the data carries itself is dropped.
    static common::Result<Profile> profileWithData(std::span<const std::uint8_t> data);
    // The same for a file of the daemon's store (a stub, an older build's copy), whose recorded
    // signers and encryption flag are kept.
    static common::Result<Profile> profileWithStoredData(std::span<const std::uint8_t> data);

    // The version of the signature checks a profile installed by this build went through; its
    // stored options record it, so that a later build can tell which checks an old profile passed.
    static constexpr std::int64_t newProfileSignatureVersion() { return 1; }

    const std::string& identifier() const { return identifier_; }
    const std::string& uuid() const { return uuid_; }
    const std::string& friendlyName() const { return friendlyName_; }
    const std::vector<Payload>& payloads() const { return payloads_; }
    bool isStub() const { return isStub_; }
    bool isProfileService() const { return serviceContent_.has_value(); }
    // Whether it carries the profile-service profile it came over the air from ("OTAProfileStub").
    bool hasProfileServiceProfile() const;
    std::optional<Profile> otaProfile() const;
    void setOTAProfile(const Profile& serviceProfile);

    // A profile service's settings (empty or none for other profiles).
    std::string serviceURL() const;
    std::vector<std::string> deviceAttributes() const;
    std::optional<common::Value> challenge() const;
    // Whether the service asks to hear that its final profile was installed.
    bool confirmInstallation() const;
    // The keychain item of the identity the service enrolled the device with.
    std::optional<common::Bytes> enrollmentIdentityPersistentID() const;
    void setEnrollmentIdentityPersistentID(const common::Bytes& persistentID);
    std::optional<common::Date> removalDate() const;
    // Whether its content came encrypted to the device; a stub keeps it in the clear, its secrets left out.
    bool isEncrypted() const;
    // "PayloadRemovalDisallowed": only a removal passcode, if the profile has one, removes it.
    bool isLocked() const;
    void setLocked(bool locked);
    std::optional<std::string> removalPasscode() const;
    void clearRemovalPasscode();
    // Stored with both the cloud-profile and the cloud-locked option: only a call that may remove
    // cloud-locked profiles removes it.
    bool isCloudLocked() const;
    // Installed for the system unless its installation type says the user.
    bool isInstalledForSystem() const;
    bool containsPayloadOfType(std::string_view type) const;
    const Payload* payloadWithUUID(std::string_view uuid) const;
    // Whether its root certificates hold full trust, server certificates included: a profile a
    // management server installed, one with a device-management payload, or one installed without
    // a user interface.
    bool shouldHaveFullSSLTrust() const;
    void setInstallDate(common::Date date);
    void replacePayloadWithUUID(const std::string& uuid, Payload payload);
    const common::Dictionary& installOptions() const { return installOptions_; }
    void setInstallOptions(common::Dictionary options) { installOptions_ = std::move(options); }
    // The verified signers' certificates (DER), kept in the stub as "SignerCerts".
    std::vector<common::Bytes> signerCertificates() const;
    void setSignerCertificates(const std::vector<common::Bytes>& certificates);
    // The framework's own rules for installing the profile with these options, with or without
    // a user interface: a profile of a newer format ("PayloadVersion" above kProfileFormatVersion)
    // is refused (kProfileErrorUnsupportedVersion), not read as this one. The options and the
    // interface do not change that rule.
    common::Result<void> mayInstallWithOptions(const common::Dictionary& options, bool hasInteractionClient) const;
    // A profile made of a bare certificate file (CertificateWrapper.h).
    bool isCertificateWrapper() const;
    void setDisplayName(const std::string& name);
    // An installed profile may be replaced by a new one signed by the same first signer; an
    // unsigned one by any.
    bool doesSigningAllowReplacementWithProfile(const Profile& replacement) const;
    // What the user is warned of before installing: an unsigned profile.
    common::Array installationWarnings() const;
    // The restrictions of every restrictions payload, combined in payload order.
    std::vector<common::Dictionary> restrictionsOfPayloads() const;
    // What app-lock payloads set of the accessibility features while their app runs, by the app's
    // bundle identifier: the features it turns on ("Options") and those the wearer may turn on
    // ("UserEnabledOptions"); a later payload's entry for an app replaces an earlier one's.
    common::Dictionary appAccessibilityParameters() const;

    // The stub's bytes: a binary property list without any payload secret.
    common::Result<common::Bytes> stubData() const;

private:
    static common::Result<Profile> profileWithData(std::span<const std::uint8_t> data, bool stored);
    static common::Result<Profile> profileWithDictionary(common::Dictionary top);
    common::Dictionary stubDictionary() const;

    std::string identifier_, uuid_, friendlyName_;
    std::vector<Payload> payloads_;
    common::Dictionary top_;  // the profile's own keys, PayloadContent left out
    common::Dictionary installOptions_;
    bool isStub_ = false;
    std::optional<common::Dictionary> serviceContent_;
};

// Lower-case hexadecimal text of bytes, and the bytes again (either case); none for other text.
std::string hexString(std::span<const std::uint8_t> bytes);
std::optional<common::Bytes> dataWithHexString(std::string_view text);

// The stub's file name of an identifier: its SHA-256 in lower-case hexadecimal, then ".<extension>".
std::string hashedFilenameWithExtension(std::string_view identifier, std::string_view extension);
// The same hash of any string, without extension: one stable name per input.
std::string hashedIdentifier(std::string_view text);
// Older builds' names for a profile's files: the full copy has no extension, its stub "<name>.stub".
std::string oldStyleSafeFilenameHash(std::string_view identifier);

}  // namespace platform::profiles
