#pragma once
// What the location-routine daemon and its launch agent say to each other: the stream, the
// daemon's endpoint and the two object-proxy interfaces, shared by the agent and its tests.

#include "platform/ipc/ProxyInterface.h"

namespace routelmd {

inline constexpr const char* kStream = "com.tamsor.routelmd-events";
// The daemon's endpoint for this agent, and the notification it posts when it starts.
inline constexpr const char* kDaemonService = "com.tamsor.routelmd.event";
inline constexpr const char* kLaunchSelector = "zideveDaemonWithRestorationIdentifier:reply:";
inline constexpr const char* kCheckinSelector = "checkin";

// RTEventAgentPluginProtocol, which the agent exports, and RTEventAgentDaemonProtocol, the
// daemon's side as the agent uses it.
const platform::ipc::ProxyInterface& agentPluginInterface();
const platform::ipc::ProxyInterface& agentDaemonInterface();

}  // namespace routelmd
