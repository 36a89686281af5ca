#pragma once
// The paired-device messaging service's public names: destinations, priorities, send options,
// socket options and error codes, as sync daemons pass them.

#include <cstdint>
#include <string_view>

namespace platform::companion {

// The one destination sync daemons use: whichever device is paired now.
inline constexpr std::string_view kDefaultPairedDevice = "WYNDefaultPairedDevice";

// Longest a message is kept trying, in seconds; a send without a time-out (or with 0) gets it.
inline constexpr double kMaxMessageTimeout = 7 * 24 * 3600.0;

// Priorities: urgent messages go out first when the link comes back.
inline constexpr std::int64_t kPriorityUrgent = 300;
inline constexpr std::int64_t kPriorityDefault = 200;
inline constexpr std::int64_t kPrioritySync = 100;

// Send option keys.
inline constexpr std::string_view kSendMessageOptionTimeoutKey = "WYNSendMessageOptionTimeoutKey";
inline constexpr std::string_view kSendMessageOptionWantsClientAcknowledgementKey =
    "WYNSendMessageOptionWantsClientAcknowledgementKey";
inline constexpr std::string_view kSendMessageOptionQueueOneIdentifierKey = "WYNSendMessageOptionQueueOneIdentifierKey";
inline constexpr std::string_view kSendMessageOptionRequireBluetoothKey = "WYNSendMessageOptionRequireBluetoothKey";
inline constexpr std::string_view kSendMessageOptionExpectsPeerResponseKey = "WYNSendMessageOptionExpectsPeerResponseKey";
// False: the link carries the payload as it is (it may compress otherwise).
inline constexpr std::string_view kSendMessageOptionCompressPayloadKey = "WYNSendMessageOptionCompressPayloadKey";
inline constexpr std::string_view kSendMessageOptionBypassTandrelKey = "WYNSendMessageOptionBypassTandrelKey";
// The link keeps no copy of the message for a later delivery once the devices are apart.
inline constexpr std::string_view kSendMessageOptionSkipStorageKey = "WYNSendMessageOptionSkipStorageKey";
inline constexpr std::string_view kSendMessageOptionPeerResponseIdentifierKey =
    "WYNSendMessageOptionPeerResponseIdentifierKey";
inline constexpr std::string_view kSendMessageOptionForceLocalDeliveryKey = "WYNSendMessageOptionForceLocalDeliveryKey";
inline constexpr std::string_view kSendMessageOptionLocalDeliveryKey = "WYNSendMessageOptionLocalDeliveryKey";
inline constexpr std::string_view kSendMessageOptionEncryptPayloadKey = "WYNSendMessageOptionEncryptPayloadKey";
inline constexpr std::string_view kSendMessageOptionFireAndForgetKey = "WYNSendMessageOptionFireAndForgetKey";
// The message belongs to a phone-hosted wrist app's traffic; the override names the routing
// identifiers (an array of strings) the phone delivers it under.
inline constexpr std::string_view kSendMessageOptionMarionelKey = "WYNSendMessageOptionMarionelKey";
inline constexpr std::string_view kSendMessageOptionTandrelIdentifiersOverrideKey =
    "WYNSendMessageOptionTandrelIdentifiersOverrideKey";
// The message does not wake the phone; the link enforces the phone's own time-outs; the message
// may travel through the cloud when the devices are apart.
inline constexpr std::string_view kSendMessageOptionNonWakingKey = "WYNSendMessageOptionNonWakingKey";
inline constexpr std::string_view kSendMessageOptionEnforceRemoteTimeoutsKey = "WYNSendMessageOptionEnforceRemoteTimeoutsKey";
inline constexpr std::string_view kSendMessageOptionAllowCloudDeliveryKey = "WYNSendMessageOptionAllowCloudDeliveryKey";

// Device socket option keys.
inline constexpr std::string_view kOpenSocketOptionTransportKey = "WYNOpenSocketOptionTransportKey";
inline constexpr std::string_view kOpenSocketOptionPriorityKey = "WYNOpenSocketOptionPriorityKey";
inline constexpr std::string_view kOpenSocketOptionStreamNameKey = "WYNOpenSocketOptionStreamNameKey";
// Seconds the opening may take before it fails with Timeout (unsigned; 0 or absent: no limit).
inline constexpr std::string_view kOpenSocketOptionClientTimeoutKey = "WYNOpenSocketOptionClientTimeoutKey";

// Entitlements of the wrist's processes, each a list of channel names: the channels a process
// may attach to and send on, and those on which it may send at urgent priority. Processes
// running as root need neither.
inline constexpr std::string_view kMessagingEntitlement = "com.tamsor.private.wyn.messaging";
inline constexpr std::string_view kHighPriorityEntitlement = "com.tamsor.private.wyn.messaging.high-priority";
// The other name processes hold the urgent-priority right under; either one grants it.
inline constexpr std::string_view kUrgentPriorityEntitlement = "com.tamsor.private.wyn.messaging.urgent-priority";

// The service's error domain and the codes callers act on.
inline constexpr std::string_view kErrorDomain = "WYNErrorDomain";
enum class LinkError : std::int64_t {
    NotConnected = 5,           // the link is down and the request cannot wait (sockets)
    InvalidRequest = 6,         // a send without data, channel or file
    NotEntitled = 7,            // the process may not use the channel, or not at that priority
    Timeout = 20,               // the message's time-out passed before the peer had it
    Replaced = 21,              // a newer message with the same queue-one identifier took its place
    Resend = 23,                // the peer asks for the message again
    AlreadyDelivered = 24,      // the peer already had the message
    NoSpace = 27,               // no room for the message; sends resume when space is reported
    DataProtection = 31,        // the peer's protected data is unavailable before its first unlock
    IncompatibleDestinationVersion = 33,  // the receiving side runs a version that cannot take it
};

}  // namespace platform::companion
