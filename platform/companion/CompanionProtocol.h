#pragma once
// What the paired-device link's broker and its clients say to each other: dictionary messages
// on the broker's service, one connection per channel client. The wrist's processes reach the
// broker under kServiceName in the wrist's service directory; the phone side reaches it at the
// same name in the phone root's service directory. Requests carry "Request"; the broker's
// messages to a client carry "Event".

#include <string_view>

namespace platform::companion::protocol {

inline constexpr std::string_view kServiceName = "com.tamsor.platform.companiond";

inline constexpr std::string_view kRequestKey = "Request";
inline constexpr std::string_view kEventKey = "Event";

// Requests of either side (all expect a reply; failures answer "Error").
inline constexpr std::string_view kAttach = "Attach";          // Channel
inline constexpr std::string_view kSend = "Send";              // Channel, Kind, Data?, Type?, IsResponse?, Metadata?, Resource?, Priority, Options -> Identifier
inline constexpr std::string_view kDevices = "Devices";        // -> Devices
inline constexpr std::string_view kOpenSocket = "OpenSocket";  // Channel, StreamName -> Socket
inline constexpr std::string_view kPairedDevice = "PairedDevice";  // -> PairingID, Properties (wrist side)
// Requests of the phone side only: the link's own controls.
inline constexpr std::string_view kSetLink = "SetLink";  // Up?, Delay?, Drop?, FailCode?, FailCount?
inline constexpr std::string_view kReportSpaceAvailable = "ReportSpaceAvailable";
inline constexpr std::string_view kSetPairedDevice = "SetPairedDevice";  // Properties

// Events.
inline constexpr std::string_view kIncoming = "Incoming";  // Kind, Data, Type, IsResponse, FromID, Context, Metadata, ResourcePath, Resource
inline constexpr std::string_view kDidSend = "DidSend";    // Identifier, Success, Error?
inline constexpr std::string_view kDelivered = "Delivered";  // Identifier, Context
inline constexpr std::string_view kSpaceAvailable = "SpaceAvailable";

// Kinds of message.
inline constexpr std::string_view kKindProtobuf = "Protobuf";
inline constexpr std::string_view kKindData = "Data";
inline constexpr std::string_view kKindResource = "Resource";

inline constexpr std::string_view kChannelKey = "Channel";
inline constexpr std::string_view kKindKey = "Kind";
inline constexpr std::string_view kDataKey = "Data";
inline constexpr std::string_view kTypeKey = "Type";
inline constexpr std::string_view kIsResponseKey = "IsResponse";
inline constexpr std::string_view kMetadataKey = "Metadata";
inline constexpr std::string_view kResourceKey = "Resource";
inline constexpr std::string_view kResourcePathKey = "ResourcePath";
inline constexpr std::string_view kResourceNameKey = "ResourceName";
inline constexpr std::string_view kPriorityKey = "Priority";
inline constexpr std::string_view kOptionsKey = "Options";
inline constexpr std::string_view kIdentifierKey = "Identifier";
inline constexpr std::string_view kDevicesKey = "Devices";
inline constexpr std::string_view kStreamNameKey = "StreamName";
inline constexpr std::string_view kSocketKey = "Socket";
inline constexpr std::string_view kFromIdKey = "FromID";
inline constexpr std::string_view kContextKey = "Context";
inline constexpr std::string_view kSuccessKey = "Success";
inline constexpr std::string_view kErrorKey = "Error";
inline constexpr std::string_view kUpKey = "Up";
inline constexpr std::string_view kDelayKey = "Delay";
inline constexpr std::string_view kDropKey = "Drop";
inline constexpr std::string_view kFailCodeKey = "FailCode";
inline constexpr std::string_view kFailCountKey = "FailCount";
inline constexpr std::string_view kPairingIdKey = "PairingID";
inline constexpr std::string_view kPropertiesKey = "Properties";

// A device in the Devices reply.
inline constexpr std::string_view kDeviceIdKey = "ID";
inline constexpr std::string_view kDeviceNameKey = "Name";
inline constexpr std::string_view kIsDefaultPairedDeviceKey = "IsDefaultPairedDevice";
inline constexpr std::string_view kIsNearbyKey = "IsNearby";

// Message context keys.
inline constexpr std::string_view kOutgoingResponseIdentifierKey = "OutgoingResponseIdentifier";
inline constexpr std::string_view kIncomingResponseIdentifierKey = "IncomingResponseIdentifier";

// The job definition key naming the paired-device channels a job serves: an array of names.
// A message on such a channel while no process is attached starts the job and waits for it.
inline constexpr std::string_view kJobChannelsKey = "PairedDeviceChannels";

}  // namespace platform::companion::protocol
