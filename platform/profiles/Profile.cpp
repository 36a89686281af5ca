/*
 * Turns profile bytes into a Profile and a Profile back into the stub that is stored for it.
 * Reading peels the layers in order: CMS signature, property list, encrypted content, then the
 * checks that split the dictionary into payloads, options and the remaining top-level keys. Most
 * later queries and setters work straight on those remaining keys, so whatever a setter puts there
 * is written with the next stub and found again when it is read. Secrets are left out only while
 * the stub is built; the Profile in memory keeps them.
 */
#include "platform/profiles/Profile.h"

#include <algorithm>
#include <span>

#include "common/plist/PropertyList.h"
#include "common/value/TakeKeys.h"
#include "platform/profiles/CertificatePayloads.h"
#include "platform/profiles/CertificateWrapper.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/security/Cms.h"
#include "platform/security/DeviceIdentity.h"
#include "platform/security/Digest.h"

namespace platform::profiles {

namespace {

using common::Dictionary;
using common::Value;

constexpr const char* kPayloadContentKey = "PayloadContent";
// This key and the next two are written into stubs and looked up when one is read back, so under a
// new name the entries of stubs already stored would go unnoticed.
constexpr const char* kStubMarkerKey = "TGIsStub";
constexpr const char* kInstallOptionsKey = "TGInstallOptions";
constexpr const char* kSignerCertsKey = "SignerCerts";
constexpr const char* kEncryptedPayloadContentKey = "EncryptedPayloadContent";
constexpr const char* kIsEncryptedKey = "IsEncrypted";

// The public profileWithData looks for this domain and code 1000 before it tries the data as a
// certificate; with another code here that attempt would no longer happen.
common::Unexpected malformed() {
    return common::Unexpected(errorWithDomain(kProfileErrorDomain, 1000, "MALFORMED_PAYLOAD_ERROR_DESCRIPTION"));
}

// A missing key, a value that is not a string and an empty string all give null. The pointer leads
// into the dictionary and lasts only as long as that entry.
const std::string* nonEmptyString(const Dictionary& d, const char* key) {
    auto it = d.find(key);
    const std::string* s = it == d.end() ? nullptr : it->second.string();
    return s && !s->empty() ? s : nullptr;
}

Dictionary withoutSecrets(const Payload& of) {
    // Secrets nested in a payload's sections (an access point's password, a VPN's PPP section) go too.
    Dictionary payload = of.content;
    (void)common::takeKeysAtAnyDepth(payload, kSecretPayloadKeys);
    // Certificate data goes only for the types this check picks out; other payloads keep whatever
    // they hold under that key.
    if (isSecretCertificatePayloadType(of.type)) payload.erase(std::string(kCertificateDataKey));
    return payload;
}

// The profile's own content, opened with the device identity: only a profile encrypted to this
// device reads.
common::Result<void> decryptPayloadContent(Dictionary& top) {
    // The iterator and the sealed bytes both point into top, so the entry is erased only after
    // decryption and parsing have succeeded. A failure leaves top unchanged.
    auto it = top.find(kEncryptedPayloadContentKey);
    if (it == top.end()) return {};
    const common::Bytes* sealed = it->second.data();
    // Clear and encrypted content together are refused, since the decrypted payloads would
    // otherwise overwrite the clear ones.
    if (!sealed || sealed->empty() || top.count(kPayloadContentKey)) return malformed();
    const auto cannotDecrypt = [](const common::Error& cause) {
        common::Error error = errorWithDomain(kProfileErrorDomain, kProfileErrorCannotDecrypt, "ERROR_PROFILE_CANNOT_DECRYPT");
        error.setUnderlying(cause);
        return common::Unexpected(error);
    };
    // A missing device identity is reported like content sealed to another key, with the cause
    // underneath, and not as a malformed profile.
    auto identity = security::deviceIdentity();
    if (!identity) return cannotDecrypt(identity.error());
    auto content = security::decryptEnvelopedData(*sealed, identity->certificate, identity->key);
    if (!content) return cannotDecrypt(content.error());
    auto payloads = common::plist::read(*content);
    if (!payloads) return malformed();
    top.erase(it);
    // The decrypted value takes the place clear content would have, so profileWithDictionary
    // checks its shape in the same way for both.
    top[kPayloadContentKey] = std::move(*payloads);
    top[kIsEncryptedKey] = true;
    return {};
}

}  // namespace

common::Result<Profile> Profile::profileWithData(std::span<const std::uint8_t> data) {
    auto profile = profileWithData(data, false);
    // Only the malformed error leads on to the certificate attempt; success and other errors
    // return at once. A DER certificate also starts with 0x30, so it first fails as signed data
    // with code 1000 and arrives here. If it is no certificate either, the first error is returned
    // with its cause.
    if (profile || profile.error().domain() != kProfileErrorDomain || profile.error().code() != 1000) return profile;
    // Neither a profile nor signed data: a bare certificate file stands for the profile that wraps it.
    if (auto wrapper = certificateWrapperProfileDictionary(data)) return profileWithDictionary(std::move(*wrapper));
    return profile;
}

// Stored data gets no certificate attempt: a file that does not parse as a profile is simply an
// error.
common::Result<Profile> Profile::profileWithStoredData(std::span<const std::uint8_t> data) { return profileWithData(data, true); }

common::Result<Profile> Profile::profileWithData(std::span<const std::uint8_t> data, bool stored) {
    // Declared outside the branch because data is pointed at its content below and is still read
    // after the branch ends.
    std::optional<security::SignedContent> signedContent;
    // DER signed data starts with a SEQUENCE; a property list never does.
    if (!data.empty() && data[0] == 0x30) {
        auto verified = security::verifySignedData(data);
        if (!verified) {
            // Built here instead of through malformed() so that the reason the verification failed
            // travels along as the underlying error.
            common::Error error = errorWithDomain(kProfileErrorDomain, 1000, "MALFORMED_PAYLOAD_ERROR_DESCRIPTION");
            error.setUnderlying(verified.error());
            return common::Unexpected(error);
        }
        signedContent = std::move(*verified);
        data = signedContent->content;
    }
    auto value = common::plist::read(data);
    if (!value || !value->dictionary()) return malformed();
    Dictionary top = *value->dictionary();
    // Only the daemon's own store records signers, encryption and a wrapper (which takes its
    // certificate as signer); profile data claiming any would pass for signed, or replace a
    // signed profile.
    if (!stored) {
        top.erase(kSignerCertsKey);
        top.erase(kIsEncryptedKey);
        top.erase(std::string(kCertificateWrapperKey));
    }
    // Must follow the erasing above, which would otherwise remove the signers just verified. For
    // stored data that is itself signed, they replace the recorded ones.
    if (signedContent) {
        common::Array signers;
        for (const security::Certificate& signer : signedContent->signers) signers.emplace_back(signer.toDer());
        top[kSignerCertsKey] = Value(std::move(signers));
    }
    // Also has to come after the erasing, because it sets the encryption flag that the erasing
    // drops.
    TRY(decryptPayloadContent(top));
    return profileWithDictionary(std::move(top));
}

common::Result<Profile> Profile::profileWithDictionary(Dictionary top) {
    // These pointers lead into top, so the strings are copied into the profile before top is moved
    // at the end.
    const std::string* type = nonEmptyString(top, "PayloadType");
    const std::string* identifier = nonEmptyString(top, "PayloadIdentifier");
    const std::string* uuid = nonEmptyString(top, "PayloadUUID");
    const bool service = type && *type == kProfileServicePayloadType;
    if (!type || (*type != kConfigurationPayloadType && !service) || !identifier || !uuid) return malformed();
    Profile profile;
    profile.identifier_ = *identifier;
    profile.uuid_ = *uuid;
    const std::string* name = nonEmptyString(top, "PayloadDisplayName");
    // Without a display name the profile goes by its identifier, while a payload below goes by its
    // type.
    profile.friendlyName_ = name ? *name : *identifier;
    if (service) {
        // A profile service must have a content dictionary with a URL; for an ordinary profile the
        // content may be absent, which leaves it without payloads.
        auto it = top.find(kPayloadContentKey);
        const Dictionary* content = it == top.end() ? nullptr : it->second.dictionary();
        if (!content || !nonEmptyString(*content, "URL")) return malformed();
        profile.serviceContent_ = *content;
        top.erase(it);
    } else if (auto it = top.find(kPayloadContentKey); it != top.end()) {
        const common::Array* content = it->second.array();
        if (!content) return malformed();
        for (const Value& entry : *content) {
            const Dictionary* d = entry.dictionary();
            const std::string* payloadType = d ? nonEmptyString(*d, "PayloadType") : nullptr;
            const std::string* payloadIdentifier = d ? nonEmptyString(*d, "PayloadIdentifier") : nullptr;
            const std::string* payloadUUID = d ? nonEmptyString(*d, "PayloadUUID") : nullptr;
            // One entry without a type, identifier or UUID rejects the whole profile, so no
            // profile is ever read with some of its payloads missing.
            if (!payloadType || !payloadIdentifier || !payloadUUID) return malformed();
            const std::string* payloadName = nonEmptyString(*d, "PayloadDisplayName");
            profile.payloads_.push_back({*payloadType, *payloadIdentifier, *payloadUUID, payloadName ? *payloadName : *payloadType, *d});
        }
        // Content, options and stub marker are taken out of top so that each is held in one place;
        // stubDictionary puts them back under the same keys.
        top.erase(it);
    }
    if (auto it = top.find(kInstallOptionsKey); it != top.end()) {
        // A value that is not a dictionary is dropped without an error and the options stay empty.
        if (it->second.dictionary()) profile.installOptions_ = *it->second.dictionary();
        top.erase(it);
    }
    if (auto it = top.find(kStubMarkerKey); it != top.end()) {
        profile.isStub_ = it->second.asBool().value_or(false);
        top.erase(it);
    }
    profile.top_ = std::move(top);
    return profile;
}

// Keys that begin with "Payload" describe the payload itself, such as PayloadType and PayloadUUID;
// what is left is taken as restrictions, whatever its name.
Dictionary restrictionsOfPayload(const Payload& payload) {
    Dictionary restrictions;
    for (const auto& [key, value] : payload.content)
        if (!key.starts_with("Payload")) restrictions.emplace(key, value);
    return restrictions;
}

// The flag makes restrictionsOfPayloads and appAccessibilityParameters pass over the copy, though
// its type and contents are unchanged.
Payload unknownPayloadWithContentsOfPayload(const Payload& payload) {
    Payload unknown = payload;
    unknown.unknown = true;
    return unknown;
}

// The presence of a key is enough: one with an empty value counts too.
bool payloadContainsSensitiveUserInformation(const Payload& payload) {
    return std::any_of(std::begin(kSecretPayloadKeys), std::end(kSecretPayloadKeys),
                       [&](std::string_view key) { return payload.content.count(std::string(key)) > 0; });
}

common::Array Profile::installationWarnings() const {
    common::Array warnings;
    if (signerCertificates().empty())
        warnings.emplace_back(Dictionary{{std::string(kWarningTitleKey), localizedString("UNSIGNED_PROFILE_WARNING_TITLE")},
                                         {std::string(kWarningMessageKey), localizedString("UNSIGNED_PROFILE_WARNING_MESSAGE")}});
    return warnings;
}

bool Profile::isEncrypted() const {
    auto it = top_.find(kIsEncryptedKey);
    return it != top_.end() && it->second.asBool() == true;
}

bool Profile::isLocked() const {
    auto it = top_.find("PayloadRemovalDisallowed");
    return it != top_.end() && it->second.asBool() == true;
}

// Kept among the top-level keys, so the new state is part of the next stub.
void Profile::setLocked(bool locked) { top_["PayloadRemovalDisallowed"] = Value(locked); }

// The first removal payload with a non-empty passcode wins; an empty one is skipped. A profile
// read from its stub has none here, because RemovalPassword is among the secret keys left out of
// stubs.
std::optional<std::string> Profile::removalPasscode() const {
    for (const Payload& payload : payloads_) {
        if (payload.type != kRemovalPasswordPayloadType) continue;
        if (const std::string* passcode = nonEmptyString(payload.content, "RemovalPassword")) return *passcode;
    }
    return std::nullopt;
}

// The payloads stay in the list and lose only the passcode, so containsPayloadOfType still finds
// them.
void Profile::clearRemovalPasscode() {
    for (Payload& payload : payloads_)
        if (payload.type == kRemovalPasswordPayloadType) payload.content.erase("RemovalPassword");
}

bool Profile::isCloudLocked() const {
    const auto option = [&](const char* key) {
        auto it = installOptions_.find(key);
        return it != installOptions_.end() && it->second.asBool() == true;
    };
    return option("TGInstallProfileOptionIsCloudProfile") && option("TGInstallProfileOptionIsCloudLocked");
}

bool Profile::isInstalledForSystem() const {
    auto it = installOptions_.find("TGInstallProfileOptionInstallationType");
    // Only the value 2 means the user. A missing option, or one that is no integer, compares
    // unequal to 2 and so counts as the system.
    return it == installOptions_.end() || it->second.asInt64() != 2;
}

bool Profile::containsPayloadOfType(std::string_view type) const {
    return std::any_of(payloads_.begin(), payloads_.end(), [&](const Payload& payload) { return payload.type == type; });
}

// Gives the first match or null. The pointer leads into this profile's payload list and is invalid
// once the profile is gone or its list is replaced.
const Payload* Profile::payloadWithUUID(std::string_view uuid) const {
    auto it = std::find_if(payloads_.begin(), payloads_.end(), [&](const Payload& payload) { return payload.uuid == uuid; });
    return it == payloads_.end() ? nullptr : &*it;
}

bool Profile::shouldHaveFullSSLTrust() const {
    auto option = [&](const char* key) -> std::optional<bool> {
        auto it = installOptions_.find(key);
        return it == installOptions_.end() ? std::nullopt : it->second.asBool();
    };
    return option("TGInstallProfileOptionIsInstalledByMDM").value_or(false) || containsPayloadOfType(kMDMPayloadType) ||
           !option("TGInstallProfileOptionIsInstalledInteractively").value_or(false);
}

void Profile::setInstallDate(common::Date date) { top_["InstallDate"] = Value(date); }

// Every payload with this UUID is overwritten in place, which keeps the payload order; with no
// match nothing happens. The new payload's own UUID is not compared with the argument.
void Profile::replacePayloadWithUUID(const std::string& uuid, Payload payload) {
    for (Payload& existing : payloads_)
        if (existing.uuid == uuid) existing = payload;
}

std::optional<common::Date> Profile::removalDate() const {
    auto it = top_.find("RemovalDate");
    if (it == top_.end() || !it->second.isDate()) return std::nullopt;
    return it->second.asDate();
}

common::Result<void> Profile::mayInstallWithOptions(const Dictionary&, bool) const {
    auto it = top_.find("PayloadVersion");
    const auto version = it == top_.end() ? std::nullopt : it->second.asInt64();
    // With a newest format of 1, a profile that states version 2 is refused, while version 1 or no
    // stated version passes.
    if (version && *version > kProfileFormatVersion)
        return common::Unexpected(errorWithDomain(kProfileErrorDomain, kProfileErrorUnsupportedVersion, "ERROR_PROFILE_UNSUPPORTED_VERSION_P_ID",
                                                  {Value(friendlyName_)}));
    return {};
}

bool Profile::isCertificateWrapper() const {
    auto it = top_.find(std::string(kCertificateWrapperKey));
    return it != top_.end() && it->second.asBool() == true;
}

// The name is held twice: the member serves callers, and the top-level key lets a profile read
// back from the stub show the same name.
void Profile::setDisplayName(const std::string& name) {
    friendlyName_ = name;
    top_["PayloadDisplayName"] = Value(name);
}

// Replaces the whole list. Order matters, since replacement compares the first certificate; an
// empty list makes the profile count as unsigned.
void Profile::setSignerCertificates(const std::vector<common::Bytes>& certificates) {
    common::Array signers;
    for (const common::Bytes& der : certificates) signers.emplace_back(der);
    top_[kSignerCertsKey] = Value(std::move(signers));
}

std::vector<common::Bytes> Profile::signerCertificates() const {
    std::vector<common::Bytes> out;
    auto it = top_.find(kSignerCertsKey);
    if (it == top_.end() || !it->second.array()) return out;
    for (const Value& der : *it->second.array())
        if (const common::Bytes* bytes = der.data()) out.push_back(*bytes);
    return out;
}

// Called on the installed profile. The first certificates are compared byte for byte, so a
// reissued certificate of the same signer does not match, and an unsigned replacement for a signed
// profile is refused.
bool Profile::doesSigningAllowReplacementWithProfile(const Profile& replacement) const {
    const auto mine = signerCertificates();
    if (mine.empty()) return true;
    const auto theirs = replacement.signerCertificates();
    return !theirs.empty() && theirs.front() == mine.front();
}

// Gives one dictionary per restrictions payload, not merged, in payload order.
std::vector<Dictionary> Profile::restrictionsOfPayloads() const {
    std::vector<Dictionary> out;
    for (const Payload& payload : payloads_) {
        if (payload.type == kRestrictionsPayloadType && !payload.unknown) out.push_back(restrictionsOfPayload(payload));
    }
    return out;
}

Dictionary Profile::appAccessibilityParameters() const {
    static constexpr std::string_view kForcedFeatures[] = {"EnableVoiceOver",      "EnableZoom",           "EnableInvertColors",
                                                          "EnableAssistiveTouch", "EnableSpeakSelection", "EnableMonoAudio"};
    static constexpr std::string_view kUserFeatures[] = {"VoiceOver", "Zoom", "InvertColors", "AssistiveTouch"};
    // Copies only the listed features whose value is a boolean, false included. From EnableZoom
    // true and an unlisted key, only EnableZoom is kept.
    const auto pick = [](const Value* from, std::span<const std::string_view> features) {
        Dictionary picked;
        const Dictionary* entries = from ? from->dictionary() : nullptr;
        if (!entries) return picked;
        for (std::string_view feature : features) {
            auto it = entries->find(std::string(feature));
            if (it != entries->end() && it->second.isBool()) picked.insert(*it);
        }
        return picked;
    };
    Dictionary parameters;
    for (const Payload& payload : payloads_) {
        if (payload.type != kSingleAppPayloadType || payload.unknown) continue;
        auto app = payload.content.find("App");
        const std::string* bundleID = app == payload.content.end() ? nullptr : app->second.stringAt("Identifier");
        // Past this point app is a valid iterator, because an identifier can only have come from
        // an existing App entry.
        if (!bundleID) continue;
        Dictionary features;
        if (Dictionary forced = pick(app->second.find("Options"), kForcedFeatures); !forced.empty()) features["Options"] = std::move(forced);
        if (Dictionary user = pick(app->second.find("UserEnabledOptions"), kUserFeatures); !user.empty()) features["UserEnabledOptions"] = std::move(user);
        // A payload that sets no known feature adds no entry, and so does not clear what an
        // earlier payload set for the same app.
        if (!features.empty()) parameters[*bundleID] = std::move(features);
    }
    return parameters;
}

// Starts from the top-level keys, so signers, lock state, dates and a carried service profile are
// kept, then adds back the three parts that profileWithDictionary took out.
Dictionary Profile::stubDictionary() const {
    Dictionary stub = top_;
    if (serviceContent_) {
        // The enrolment challenge is a secret the stub does not need: an enrolled device signs with its identity.
        Dictionary content = *serviceContent_;
        content.erase("Challenge");
        stub[kPayloadContentKey] = Value(std::move(content));
    } else {
        common::Array content;
        for (const Payload& payload : payloads_) content.emplace_back(withoutSecrets(payload));
        stub[kPayloadContentKey] = Value(std::move(content));
    }
    stub[kInstallOptionsKey] = installOptions_;
    stub[kStubMarkerKey] = true;
    return stub;
}

common::Result<common::Bytes> Profile::stubData() const {
    return common::plist::write(Value(stubDictionary()), common::plist::Format::Binary);
}

std::optional<Profile> Profile::otaProfile() const {
    auto it = top_.find("OTAProfileStub");
    const Dictionary* stub = it == top_.end() ? nullptr : it->second.dictionary();
    if (!stub) return std::nullopt;
    // The nested stub passes the same checks as any profile; if it fails them or is no profile
    // service, the result is none and not an error.
    auto parsed = profileWithDictionary(*stub);
    if (!parsed || !parsed->isProfileService()) return std::nullopt;
    // The service profile goes wherever this profile goes.
    parsed->installOptions_ = installOptions_;
    return std::move(*parsed);
}

// Stores the service profile in stub form, so its enrolment challenge is already gone when
// otaProfile reads it back.
void Profile::setOTAProfile(const Profile& serviceProfile) { top_["OTAProfileStub"] = Value(serviceProfile.stubDictionary()); }

// For a profile service this is never empty, because reading refuses one without a URL.
std::string Profile::serviceURL() const {
    const std::string* url = serviceContent_ ? nonEmptyString(*serviceContent_, "URL") : nullptr;
    return url ? *url : std::string();
}

std::vector<std::string> Profile::deviceAttributes() const {
    std::vector<std::string> keys;
    // Without service content the iterator is only a placeholder from another dictionary; the next
    // line tests serviceContent_ first, so it is never compared or followed.
    auto it = serviceContent_ ? serviceContent_->find("DeviceAttributes") : top_.end();
    const common::Array* list = serviceContent_ && it != serviceContent_->end() ? it->second.array() : nullptr;
    if (list)
        for (const Value& key : *list)
            if (const std::string* text = key.string()) keys.push_back(*text);
    return keys;
}

// Handed over as stored, without a check of its type.
std::optional<common::Value> Profile::challenge() const {
    if (!serviceContent_) return std::nullopt;
    auto it = serviceContent_->find("Challenge");
    return it == serviceContent_->end() ? std::nullopt : std::optional(it->second);
}

bool Profile::confirmInstallation() const {
    if (!serviceContent_) return false;
    auto it = serviceContent_->find("ConfirmInstallation");
    return it != serviceContent_->end() && it->second.asBool() == true;
}

std::optional<common::Bytes> Profile::enrollmentIdentityPersistentID() const {
    auto it = top_.find("EnrollmentIdentityPersistentID");
    const common::Bytes* id = it == top_.end() ? nullptr : it->second.data();
    return id ? std::optional(*id) : std::nullopt;
}

// The id lies among the top-level keys, so it survives in the stub and the enrolled identity can
// be found again later.
void Profile::setEnrollmentIdentityPersistentID(const common::Bytes& persistentID) { top_["EnrollmentIdentityPersistentID"] = Value(persistentID); }

// Only looks for a dictionary and does not parse it, so otaProfile can still give none where this
// says true.
bool Profile::hasProfileServiceProfile() const {
    auto it = top_.find("OTAProfileStub");
    return it != top_.end() && it->second.dictionary();
}

// Writes two digits per byte, high half first: 0x3f becomes "3f" and 0x05 becomes "05". No bytes
// give an empty string.
std::string hexString(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

// An odd length or any character that is no hex digit gives none, but empty text gives an empty
// byte list. For "3F" the digits are 3 and 15, and 3 << 4 | 15 is 63.
std::optional<common::Bytes> dataWithHexString(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    common::Bytes bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

// Always 64 characters, two for each of the 32 bytes of SHA-256, however long the text is.
std::string hashedIdentifier(std::string_view text) {
    return hexString(security::digest(security::DigestAlgorithm::Sha256, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

// Prefix and SHA-1 must stay as they are, or files that older builds stored would no longer be
// found by name.
std::string oldStyleSafeFilenameHash(std::string_view identifier) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(identifier.data()), identifier.size());
    return "profile-" + hexString(security::digest(security::DigestAlgorithm::Sha1, bytes));
}

// Hashing keeps slashes and other characters of the identifier out of the file name and its length
// fixed: with the extension "stub" it has 64 + 1 + 4 = 69 characters.
std::string hashedFilenameWithExtension(std::string_view identifier, std::string_view extension) {
    return hashedIdentifier(identifier) + "." + std::string(extension);
}

}  // namespace platform::profiles
