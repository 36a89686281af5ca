#include "platform/companionsetup/MagicCode.h"

#include <cstdio>

#include "platform/companionsetup/DeviceAttributes.h"
#include "platform/companionsetup/SetupConstants.h"
#include "platform/companionsetup/SetupQueries.h"

namespace platform::companionsetup {

namespace {
constexpr std::size_t kAdvertisingNameLength = 8;
constexpr std::size_t kShortNameLength = 5;
constexpr const char* kSeparator = "--";
}  // namespace

std::string OYCalvrenMagicCodeString(const common::Bytes& key, const std::string& advertisingName, std::int64_t material,
                                     std::int64_t size) {
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(key.size() * 2);
    for (std::uint8_t b : key) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    char version[16];
    std::snprintf(version, sizeof version, "%08llX", static_cast<unsigned long long>(OYGetVersionNumber()));
    const std::int64_t edition = DeviceAttributes::sharedDeviceController().edition();
    return OYStringRepresentationFromInteger(material) + kSeparator + OYStringRepresentationFromInteger(size) + kSeparator +
           advertisingName + kSeparator + hex + kSeparator + OYStringRepresentationFromInteger(edition) + kSeparator + version;
}

common::Dictionary OYAdvertisingInfoFromPayload(const std::string& advertisingName) {
    if (advertisingName.size() != kAdvertisingNameLength) return {};
    return {{OYCalvrenAdvertisingNameKey, advertisingName.substr(0, kShortNameLength)},
            {OYCalvrenAdvertisingVersionKey, advertisingName.substr(5, 1)},
            {OYCalvrenAdvertisingMaterialKey, advertisingName.substr(6, 1)},
            {OYCalvrenAdvertisingSizeKey, advertisingName.substr(7, 1)}};
}

}  // namespace platform::companionsetup
