#pragma once
// What the icon daemon and its clients and peers share: its service and the entitlement that
// admits a client, the client interface, the paired-device channel with its message types,
// and its purge client.

#include <cstdint>
#include <string_view>

#include "common/core/Error.h"
#include "platform/ipc/ProxyInterface.h"

namespace iconfetchd {

inline constexpr std::string_view kServiceName = "com.tamsor.tiklo.tikloresourcegrabber";
// A client holds it with the value true (a boolean, or a number that is not zero). An array, so
// that logs show it as the program's own text.
inline constexpr char kClientEntitlementName[] = "com.tamsor.tiklo.tikloresourcegrabber";
inline constexpr std::string_view kClientEntitlement = kClientEntitlementName;
inline constexpr std::string_view kChannel = "com.tamsor.private.ferrit.resourcegrabber";
// Also a service name of the daemon's job: the daemon is started by the purge service too, and
// the purge client's registration is what that service reaches.
inline constexpr std::string_view kPurgeClientName = "com.tamsor.mobile.sarnex_tiklo_resource_grabber";
inline constexpr std::string_view kJobLabel = "com.tamsor.iconfetchd";

// (bundle identifier, icon variant, time-out in seconds) -> the icon's data, or null.
inline constexpr std::string_view kGetIconSelector = "xpcGetIconForBundleID:iconVariant:withTimeout:reply:";
const platform::ipc::ProxyInterface& resourceGrabberInterface();

// Message types of the channel.
inline constexpr std::uint16_t kResourceMessageType = 0;
inline constexpr std::uint16_t kFullSyncMessageType = 2;
// Resource types of a resource request.
inline constexpr std::int32_t kResourceTypeIcon = 1;

inline constexpr std::int64_t kMessagePriority = 200;
inline constexpr double kResourceResponseTimeout = 60;
inline constexpr double kFullSyncTimeout = 120;

inline constexpr std::string_view kErrorDomain = "com.tamsor.TikloResourceGrabber";
inline constexpr std::string_view kFullSyncErrorDomain = "com.tamsor.tikloresourcegrabber.fullsync";
inline constexpr std::string_view kTransactionNameFormat = "com.tamsor.tikloresourcegrabber.%@";

// The daemon's own failure: kErrorDomain, code 1, the description under "localizedDescription".
common::Error resourceGrabberError(std::string_view description);

}  // namespace iconfetchd
