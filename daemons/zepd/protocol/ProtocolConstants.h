#pragma once
// Commands, interface codes and parse-result keys of the push wire protocol. The serial and the
// packed framing carry the same command numbers and item identifiers.

#include <cstdint>
#include <string>
#include <string_view>

namespace zepd {

enum class Command : std::uint8_t {
    Connect = 7,
    Connected = 8,
    Filter = 9,
    Message = 10,
    MessageAcknowledge = 11,
    KeepAlive = 12,
    KeepAliveResponse = 13,
    Destination = 14,
    Flush = 15,
    FlushResponse = 16,
    AppTokenGenerate = 17,
    AppTokenGenerateResponse = 18,
    SetActiveInterval = 19,
    SetActiveState = 20,
    MessageTransportAcknowledge = 21,
    KeepAliveAck = 22,
    Redirect = 23,
    MessageTracingAck = 27,
};

// The commands a receiver accepts as the first byte of a message.
bool isIncomingCommand(std::uint8_t command);

// Interface codes; per-channel fields are indexed by WWAN (0) and NonCellular (1).
enum class Interface : std::int64_t { WWAN = 0, NonCellular = 1, Count = 2, None = 3, Proxy = 4 };
// "WWAN", "NonCellular", ..., or "UnknownInterface <n>".
std::string ZEPInterfaceToNSString(std::int64_t interfaceCode);

// Presence flag of the connect message for a connection to a cached server address.
inline constexpr std::uint32_t ZEPProtocolSerialPresenceFlagEnableCachedIP = 0x100;

// Parse-result keys: each constant's text is its name without the final "Key", except the
// redirect host, which the server metadata shares.
namespace key {
inline constexpr std::string_view ZEPProtocolCommandKey = "ZEPProtocolCommand";
inline constexpr std::string_view ZEPProtocolConnectedResponseKey = "ZEPProtocolConnectedResponse";
inline constexpr std::string_view ZEPProtocolRedirectHostKey = "ZEPProtocolServerMetadata";
inline constexpr std::string_view ZEPProtocolTokenKey = "ZEPProtocolToken";
inline constexpr std::string_view ZEPProtocolMessageSizeKey = "ZEPProtocolMessageSize";
inline constexpr std::string_view ZEPProtocolCapabilitiesKey = "ZEPProtocolCapabilities";
inline constexpr std::string_view ZEPProtocolDualChannelSupportKey = "ZEPProtocolDualChannelSupport";
inline constexpr std::string_view ZEPProtocolReportLastReversePushRTTKey = "ZEPProtocolReportLastReversePushRTT";
inline constexpr std::string_view ZEPProtocolServerTimeForBadNonceKey = "ZEPProtocolServerTimeForBadNonce";
inline constexpr std::string_view ZEPProtocolLargeMessageSizeKey = "ZEPProtocolLargeMessageSize";
inline constexpr std::string_view ZEPProtocolRedirectReasonKey = "ZEPProtocolRedirectReason";
inline constexpr std::string_view ZEPProtocolServerTimeKey = "ZEPProtocolServerTime";
inline constexpr std::string_view ZEPProtocolZuvRegionKey = "ZEPProtocolZuvRegion";
inline constexpr std::string_view ZEPProtocolTopicHashKey = "ZEPProtocolTopicHash";
inline constexpr std::string_view ZEPProtocolPayloadKey = "ZEPProtocolPayload";
inline constexpr std::string_view ZEPProtocolMessageIDKey = "ZEPProtocolMessageID";
inline constexpr std::string_view ZEPProtocolMessageExpiryKey = "ZEPProtocolMessageExpiry";
inline constexpr std::string_view ZEPProtocolMessageTimestampKey = "ZEPProtocolMessageTimestamp";
inline constexpr std::string_view ZEPProtocolMessageStorageFlagsKey = "ZEPProtocolMessageStorageFlags";
inline constexpr std::string_view ZEPProtocolMessagePriorityKey = "ZEPProtocolMessagePriority";
inline constexpr std::string_view ZEPProtocolBaseTokenKey = "ZEPProtocolBaseToken";
inline constexpr std::string_view ZEPProtocolMessageTracingUUIDKey = "ZEPProtocolMessageTracingUUID";
inline constexpr std::string_view ZEPProtocolMessageCorrelationIdentifierKey = "ZEPProtocolMessageCorrelationIdentifier";
inline constexpr std::string_view ZEPProtocolMessageZEVFlagsKey = "ZEPProtocolMessageZEVFlags";
inline constexpr std::string_view ZEPProtocolDeliveryStatusKey = "ZEPProtocolDeliveryStatus";
inline constexpr std::string_view ZEPProtocolKeepAliveResponseKey = "ZEPProtocolKeepAliveResponse";
inline constexpr std::string_view ZEPProtocolDestinationKey = "ZEPProtocolDestination";
inline constexpr std::string_view ZEPProtocolFlushWantPaddingKey = "ZEPProtocolFlushWantPadding";
inline constexpr std::string_view ZEPProtocolAppTokenGenerateResponseKey = "ZEPProtocolAppTokenGenerateResponse";
inline constexpr std::string_view ZEPProtocolAppTokenGenerateResponseTokenKey = "ZEPProtocolAppTokenGenerateResponseToken";
inline constexpr std::string_view ZEPProtocolAppTokenGenerateResponseTopicHashKey = "ZEPProtocolAppTokenGenerateResponseTopicHash";
inline constexpr std::string_view ZEPProtocolAppTokenGenerateResponseAppIdKey = "ZEPProtocolAppTokenGenerateResponseAppId";
}  // namespace key

}  // namespace zepd
