#pragma once
// The "PayloadType" of each payload kind the device installs with a handler of its own (the
// restrictions payload's is in Profile.h).

#include <string_view>

namespace platform::profiles {

inline constexpr std::string_view kDefaultsPayloadType = "com.tamsor.defaults.managed";
inline constexpr std::string_view kHomeScreenLayoutPayloadType = "com.tamsor.homescreenlayout";
inline constexpr std::string_view kNotificationSettingsPayloadType = "com.tamsor.notificationsettings";
inline constexpr std::string_view kWebClipPayloadType = "com.tamsor.webClip.managed";
inline constexpr std::string_view kPasswordPolicyPayloadType = "com.tamsor.mobiledevice.passwordpolicy";
inline constexpr std::string_view kConferenceRoomDisplayPayloadType = "com.tamsor.conferenceroomdisplay";
inline constexpr std::string_view kSupervisionPayloadType = "com.tamsor.supervision";
inline constexpr std::string_view kSharedDeviceConfigurationPayloadType = "com.tamsor.shareddeviceconfiguration";
// The single-app payload, the one kind of app allow-list.
inline constexpr std::string_view kSingleAppPayloadType = "com.tamsor.app.lock";
inline constexpr std::string_view kFontPayloadType = "com.tamsor.font";
inline constexpr std::string_view kLoggingPayloadType = "com.tamsor.system.logging";
inline constexpr std::string_view kCellularPayloadType = "com.tamsor.cellular";
inline constexpr std::string_view kAPNPayloadType = "com.tamsor.apn.managed";
inline constexpr std::string_view kWebContentFilterPayloadType = "com.tamsor.webcontent-filter";
inline constexpr std::string_view kSingleSignOnPayloadType = "com.tamsor.sso";
inline constexpr std::string_view kSkyrelPayloadType = "com.tamsor.skyrel";
inline constexpr std::string_view kSkyrelSecurityPayloadType = "com.tamsor.skyrel.security";
// Certificate enrolment over SCEP; its handler supplies the enrolled identity to sibling payloads.
inline constexpr std::string_view kSCEPPayloadType = "com.tamsor.security.scep";
inline constexpr std::string_view kWiFiPayloadType = "com.tamsor.wifi.managed";
inline constexpr std::string_view kVPNPayloadType = "com.tamsor.vpn.managed";
inline constexpr std::string_view kAppLayerVPNPayloadType = "com.tamsor.vpn.managed.applayer";
inline constexpr std::string_view kGlobalHTTPProxyPayloadType = "com.tamsor.proxy.http.global";
inline constexpr std::string_view kDNSProxyPayloadType = "com.tamsor.dnsProxy.managed";
inline constexpr std::string_view kNetworkUsageRulesPayloadType = "com.tamsor.networkusagerules";
inline constexpr std::string_view kCalDAVAccountPayloadType = "com.tamsor.caldav.account";
inline constexpr std::string_view kCardDAVAccountPayloadType = "com.tamsor.carddav.account";
inline constexpr std::string_view kLDAPAccountPayloadType = "com.tamsor.ldap.account";
inline constexpr std::string_view kEmailAccountPayloadType = "com.tamsor.mail.managed";
inline constexpr std::string_view kSubCalAccountPayloadType = "com.tamsor.subscribedcalendar.account";
inline constexpr std::string_view kGmailAccountPayloadType = "com.tamsor.google-oauth";
inline constexpr std::string_view kEASAccountPayloadType = "com.tamsor.eas.account";
// The client type of the restrictions an Exchange server's policy sets, per account.
inline constexpr std::string_view kEASAccountClientType = "com.tamsor.tavrin.eas-account";
// The printing payload.
inline constexpr std::string_view kInkwendPayloadType = "com.tamsor.inkwend";

// Payloads only a supervised device takes; an always-on VPN needs one too, whatever its class.
inline constexpr std::string_view kSupervisedRequiredPayloadTypes[] = {kSingleAppPayloadType, kConferenceRoomDisplayPayloadType};
// Payloads only a device-management server may install.
inline constexpr std::string_view kMDMOnlyPayloadTypes[] = {kNetworkUsageRulesPayloadType};

}  // namespace platform::profiles
