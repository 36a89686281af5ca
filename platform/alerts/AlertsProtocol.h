#pragma once
// What requesters, the wearer's side (the tool, tests) and wrist-alertd say to each other.
// Dictionary messages whose "Request" names the operation; failures come back as
// {"Error": error dictionary}.

#include <string_view>

namespace platform::alerts::protocol {

inline constexpr std::string_view kServiceName = "com.tamsor.platform.alerts";
// Listing and answering alerts stands for the wearer's hand: root, or this entitlement.
inline constexpr std::string_view kRespondEntitlement = "com.tamsor.platform.alerts.respond";

inline constexpr std::string_view kRequestKey = "Request";
inline constexpr std::string_view kErrorKey = "Error";
inline constexpr std::string_view kIdKey = "Id";

// {"Alert": alert} -> {"Id": n}. One connection per alert: its end withdraws the alert.
inline constexpr std::string_view kShow = "Show";
inline constexpr std::string_view kAlertKey = "Alert";
// {"Id": n} -> {}; only on the connection that showed it.
inline constexpr std::string_view kCancel = "Cancel";
// {"Id": n, "Alert": alert} -> {}: the alert shows the new contents under the same id, and its
// time-out starts again; only on the connection that showed it.
inline constexpr std::string_view kUpdate = "Update";
// {} -> {"Alerts": [{"Id": n, "Pid": n, "Alert": alert}]}, oldest first.
inline constexpr std::string_view kList = "List";
inline constexpr std::string_view kAlertsKey = "Alerts";
inline constexpr std::string_view kPidKey = "Pid";
// {"Id": n, "Button": n, "Text": s} -> {}.
inline constexpr std::string_view kAnswer = "Answer";
inline constexpr std::string_view kButtonKey = "Button";
inline constexpr std::string_view kTextKey = "Text";

// Daemon -> requester, once per alert: {"Event": "Response", "Id": n, "Button": n, "Text": s}
// or {"Event": "Response", "Id": n, "Error": error} (timed out).
inline constexpr std::string_view kEventKey = "Event";
inline constexpr std::string_view kResponse = "Response";

}  // namespace platform::alerts::protocol
