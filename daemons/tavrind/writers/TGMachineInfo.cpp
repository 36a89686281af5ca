/*
 * Collects the device's answers in a dictionary, writes it as an XML property list and signs
 * exactly those bytes. A failing stage ends the call with its own logged error, so the caller gets
 * either the signed data or an error. The short overload runs the same path without a challenge
 * and with the built-in identity.
 */
#include "daemons/tavrind/writers/TGMachineInfo.h"

#include "common/plist/PropertyList.h"
#include "daemons/tavrind/writers/TGDictionaryUtilities.h"
#include "libs/hostlink/BuiltInIdentity.h"
#include "platform/bundle/Localization.h"
#include "platform/device/Device.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/security/Cms.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using common::Value;

constexpr std::int64_t kOTACannotCreateAttributeDict = 24000;
constexpr std::int64_t kOTACannotSignAttributeDict = 24001;
constexpr std::int64_t kInstallationNoIdentity = 4014;

// The device's answer for one requested key; none when it has none (or the key is unknown).
std::optional<Value> answer(const std::string& key) {
    // A property that is no string or is empty counts as no answer, so a device that reports ""
    // for its IMEI sends no IMEI key at all.
    const auto property = [](const char* name) -> std::optional<Value> {
        auto value = platform::device::Device::shared().property(name);
        return value && value->string() && !value->string()->empty() ? std::optional<Value>(*value) : std::nullopt;
    };
    if (key == "UDID") return property("UniqueDeviceID");
    if (key == "IMEI") return property("InternationalMobileEquipmentIdentity");
    if (key == "MEID") return property("MobileEquipmentIdentifier");
    if (key == "SERIAL") return property("SerialNumber");
    if (key == "PRODUCT") return property("ProductType");
    if (key == "VERSION") {
        // This property is a dictionary, which the lambda above would reject, so it is read
        // directly. What goes out under VERSION is the build version, and without one the key is
        // dropped.
        auto version = platform::device::Device::shared().property("SystemVersion");
        const std::string* build = version ? version->stringAt("ProductBuildVersion") : nullptr;
        return build ? std::optional<Value>(*build) : std::nullopt;
    }
    if (key == "LANGUAGE") {
        const auto languages = platform::bundle::preferredLanguages();
        // Only the first preferred language is sent.
        return languages.empty() ? std::nullopt : std::optional<Value>(languages.front());
    }
    return std::nullopt;
}

// Hands back the error it logs, so a failing stage can log and return in one expression.
common::Error logged(common::Error error) {
    profiles::kGeneralLog.error("Could not create machine info dictionary. Error: %@", error);
    return error;
}

}  // namespace

common::Result<common::Bytes> TGMachineInfo::machineInfoWithKeys(const std::vector<std::string>& keys, const std::optional<Value>& challenge,
                                                                  const std::optional<platform::security::TlsIdentity>& identity) {
    common::Dictionary info;
    for (const std::string& key : keys) {
        auto value = answer(key);
        // The pointer is null when there is no answer, which keeps the key out of the dictionary.
        setObjectIfNotNil(info, value ? &*value : nullptr, key);
    }
    // The challenge is added outside the loop because answer() knows no such key: asking for
    // "CHALLENGE" by name adds nothing.
    if (challenge) info["CHALLENGE"] = *challenge;
    auto xml = common::plist::writeXml(Value(info));
    if (!xml) {
        auto error = profiles::errorWithDomain(profiles::kOTAProfilesErrorDomain, kOTACannotCreateAttributeDict, "OTA_CANNOT_CREATE_ATTRIBUTE_DICT");
        error.setUnderlying(xml.error());
        return common::Unexpected(logged(std::move(error)));
    }
    // The built-in identity is fetched only when the caller gave none, and it can be missing too,
    // hence the check that follows.
    const auto signer = identity ? identity : hostlink::copyBuiltInIdentity();
    if (!signer) {
        auto error = profiles::errorWithDomain(profiles::kInstallationErrorDomain, kInstallationNoIdentity, "ERROR_INSTALL_NO_IDENTITY_WATCH");
        return common::Unexpected(logged(std::move(error)));
    }
    // A given identity signs alone; the built-in one brings the certificates that issued it.
    auto signedData = platform::security::signData(*xml, signer->certificate, signer->key, identity ? std::vector<platform::security::Certificate>{}
                                                                                                    : signer->intermediates);
    // The signing status becomes an argument of the message, whereas the XML failure above is
    // attached as the underlying error.
    if (!signedData) {
        auto error = profiles::errorWithDomain(profiles::kOTAProfilesErrorDomain, kOTACannotSignAttributeDict, "OTA_CANNOT_SIGN_ATTRIBUTE_DICT_P_OSSTATUS",
                                               {Value::int64(signedData.error().code())});
        return common::Unexpected(logged(std::move(error)));
    }
    return signedData;
}

common::Result<common::Bytes> TGMachineInfo::machineInfoWithKeys(const std::vector<std::string>& keys) {
    return machineInfoWithKeys(keys, std::nullopt, std::nullopt);
}

}  // namespace tavrind
