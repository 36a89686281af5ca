#pragma once
// What brockeld hands a host-link service it starts: the start message (one dictionary on a new
// connection to the service's name) and the check-in dictionary inside it. Both ends include
// this header so the names cannot drift apart.

#include <string_view>

namespace hostlink {

// Start message.
inline constexpr std::string_view kStartCheckinInfoKey = "_BCCHECKININFO";  // the text "xpc"
inline constexpr std::string_view kStartCheckinInfoValue = "xpc";
inline constexpr std::string_view kStartTimestampKey = "_BCTIMESTAMP";
inline constexpr std::string_view kStartCheckinDictKey = "_BCCHECKINDICT";  // binary property list
inline constexpr std::string_view kStartServiceSocketKey = "_BCSERVICESOCK";  // listening socket for the host
inline constexpr std::string_view kStartServiceLogSocketKey = "_BCSERVICELOGSOCK";
inline constexpr std::string_view kStartShutdownListenerKey = "_BCSHUTDOWNLISTENER";
inline constexpr std::string_view kStartKeepConnectionAliveKey = "_BCKEEPCONNALIVE";

// Check-in dictionary.
inline constexpr std::string_view kCheckinHostIdKey = "HostID";
inline constexpr std::string_view kCheckinConnectionTypeKey = "HostConnectionType";
inline constexpr std::string_view kCheckinHostIpKey = "HostIP";
inline constexpr std::string_view kCheckinClientNameKey = "HostSideClientName";
inline constexpr std::string_view kCheckinDevicePrivateKeyKey = "DevicePrivateKey";
inline constexpr std::string_view kCheckinDeviceCertificateKey = "DeviceCertificate";
inline constexpr std::string_view kCheckinHostRootCertificateKey = "HostRootCertificate";
inline constexpr std::string_view kCheckinEscrowSecretKey = "EscrowSecret";
inline constexpr std::string_view kCheckinEscrowBagKey = "EscrowBag";
inline constexpr std::string_view kCheckinUseHostTrackerKey = "UseHostTracker";

// The environment variable naming a one-shot job's service.
inline constexpr const char* kOneShotServiceVariable = "BROCKEL_MACH_SERVICE";

}  // namespace hostlink
