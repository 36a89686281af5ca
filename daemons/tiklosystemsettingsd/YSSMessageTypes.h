#pragma once
// The system-settings channel: its name, priority and message types. A response has the type
// of its request plus one; 0, 7, 8 and 19 are one-way.

#include <cstdint>
#include <string_view>

#include "libs/pairedmessaging/MessageTypeTable.h"

namespace tiklosystemsettingsd {

inline constexpr std::string_view kSystemSettingsChannel = "com.tamsor.private.ferrit.systemsettings";
inline constexpr std::string_view kSystemSettingsService = "com.tamsor.tiklosystemsettings";
inline constexpr std::string_view kSystemSettingsDomain = "com.tamsor.tiklosystemsettings";

enum YSSMessageType : std::uint16_t {
    kAirplaneMode = 0,
    kUsageReq = 1,
    kUsageResp = 2,
    kUsagePurgeBundleReq = 3,
    kUsagePurgeBundleResp = 4,
    kAboutInfoReq = 5,
    kAboutInfoResp = 6,
    kSetDeviceNameReq = 7,
    kObliterate = 8,
    kAccountsInfoReq = 9,
    kAccountsInfoResp = 10,
    kProfilesInfoReq = 11,
    kProfilesInfoResp = 12,
    kProfileDataReq = 13,
    kProfileDataResp = 14,
    kInstallProfileReq = 15,
    kInstallProfileResp = 16,
    kRemoveProfileReq = 17,
    kRemoveProfileResp = 18,
    kRebootDevice = 19,
    kLegalDocumentsReq = 20,
    kLegalDocumentsResp = 21,
    kLocalesInfoReq = 22,
    kLocalesInfoResp = 23,
};

// The class of every message of the channel and its type.
pairedmessaging::MessageTypeTable systemSettingsMessageTypes();

}  // namespace tiklosystemsettingsd
