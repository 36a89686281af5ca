#pragma once
// What push clients and the push daemon (zepd) say to each other: the service, message types,
// keys, entitlement names and environment names. The client library (PushConnection.h) and the
// daemon both use these and nothing else, so the two always agree.
//
// Every message is a dictionary whose "messageType" (a 64-bit integer, low 32 bits count) says
// what it is; a message without it is a setup. Types 0 to 18 and 36 go from clients to the
// daemon, 30 to 35 from the daemon to clients.

#include <cstdint>
#include <string_view>

namespace platform::push {

inline constexpr std::string_view kServiceName = "com.tamsor.zepd";
// The push client framework's bundle identifier: the daemon's preference domain and the
// keychain access group of its tokens.
inline constexpr std::string_view kBundleIdentifier = "com.tamsor.zepd";
// The push client framework's error domain.
inline constexpr std::string_view kErrorDomain = "com.tamsor.zepd.ErrorDomain";
// Posted when the daemon took a new copy of the device identity.
inline constexpr std::string_view kClientIdentityUpdatedNotification = "com.tamsor.zepd.client-identity-updated";
// Carrier-bundle keys: a carrier whose network cannot take the second keep-alive scheme on
// cellular, and the operator's name.
inline constexpr std::string_view kForceKeepAliveV1Key = "PushForceKeepAliveV1";
inline constexpr std::string_view kCarrierNameKey = "CarrierName";

// Environment names.
inline constexpr std::string_view kEnvironmentProduction = "production";
inline constexpr std::string_view kEnvironmentDevelopment = "development";
inline constexpr std::string_view kEnvironmentQA2 = "qa2";
inline constexpr std::string_view kEnvironmentDemo = "demo";

enum class MessageType : std::int64_t {
    SetupConnection = 0,
    SetTopics = 1,
    SetCriticalReliability = 2,
    SetStatusNotifications = 3,
    SetUsesAppLaunchStats = 4,
    DebugState = 5,
    SendOutgoingMessage = 6,
    SendFakeMessage = 7,
    HasIdentity = 8,
    ServerTime = 9,
    ZuvRegion = 10,
    CancelOutgoingMessage = 11,
    KeepAliveInterval = 12,
    RequestConnections = 13,
    RequestAppToken = 14,
    InvalidateAppToken = 15,
    AckIncomingMessage = 16,
    InvalidIdentity = 17,
    IncomingMessageReceipt = 18,
    OutgoingMessageResult = 30,
    ConnectionStatus = 31,
    IncomingMessage = 32,
    PublicToken = 33,
    MessageSize = 34,
    PerAppToken = 35,
    PerformKeepAlive = 36,
};

namespace keys {
inline constexpr std::string_view kMessageType = "messageType";
// Setup.
inline constexpr std::string_view kEnvironmentName = "environmentName";
inline constexpr std::string_view kPortName = "portName";
inline constexpr std::string_view kProcessName = "processName";
inline constexpr std::string_view kPortNameIsBundleId = "portNameIsBundleId";
// Topic lists (arrays of strings) and client flags (bools).
inline constexpr std::string_view kEnabledTopics = "enabledTopics";
inline constexpr std::string_view kIgnoredTopics = "ignoredTopics";
inline constexpr std::string_view kOpportunisticTopics = "opportunisticTopics";
inline constexpr std::string_view kEnableCriticalReliability = "enableCriticalReliability";
inline constexpr std::string_view kUsesAppLaunchStats = "usesAppLaunchStats";
inline constexpr std::string_view kEnableStatusNotifications = "enableStatusNotifications";
// Replies and daemon-to-client messages.
inline constexpr std::string_view kPublicToken = "publicToken";
inline constexpr std::string_view kMessageSize = "messageSize";
inline constexpr std::string_view kLargeMessageSize = "largeMessageSize";
inline constexpr std::string_view kIsConnected = "isConnected";
inline constexpr std::string_view kConnectionsDebuggingState = "connectionsDebuggingState";
inline constexpr std::string_view kMessage = "message";
inline constexpr std::string_view kCheckpoint = "checkpoint";
inline constexpr std::string_view kSuccess = "success";
inline constexpr std::string_view kHasIdentity = "hasIdentity";
inline constexpr std::string_view kServerTime = "serverTime";
inline constexpr std::string_view kZuvRegion = "zuvRegion";
inline constexpr std::string_view kMessageID = "messageID";
inline constexpr std::string_view kKeepAliveInterval = "keepAliveInterval";
inline constexpr std::string_view kTopic = "topic";
inline constexpr std::string_view kIdentifier = "identifier";
inline constexpr std::string_view kGuid = "guid";
inline constexpr std::string_view kTracingUUID = "tracingUUID";
inline constexpr std::string_view kErrorCode = "errorCode";
inline constexpr std::string_view kErrorDescription = "errorDescription";
inline constexpr std::string_view kToken = "token";
}  // namespace keys

namespace entitlements {
// May set up a connection and ask the daemon-wide questions (types 0, 8, 9, 10, 12, 13, 17).
inline constexpr std::string_view kConnectionInitiate = "com.tamsor.zepd.client";
// In multi-user mode: the client's records live in the system's domain.
inline constexpr std::string_view kConnectionSystemProcess = "com.tamsor.zepd.system-process";
// An array of topics (or "*") a system process may use beyond its own: enabling "*" or another
// process's topic, and asking for or invalidating per-app tokens of such topics.
inline constexpr std::string_view kAllowedTopics = "com.tamsor.zepd.allowed-topics";
}  // namespace entitlements

// The topic that stands for every topic.
inline constexpr std::string_view kWildcardTopic = "*";

}  // namespace platform::push
