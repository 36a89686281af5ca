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
inline constexpr std::string_view kSend = "Send";              // Channel, Kind, Data?, Type?, IsResponse?, Metadata?, Resource?, Priority, Options, AsDeviceID? (phone) -> Identifier
inline constexpr std::string_view kDevices = "Devices";        // -> Devices
inline constexpr std::string_view kOpenSocket = "OpenSocket";  // Channel, StreamName -> Socket
inline constexpr std::string_view kPairedDevice = "PairedDevice";  // -> PairingID, DeviceID, Properties (wrist side)
// A wrist client's channel asks the link to prefer infrastructure Wi-Fi, or no longer; the
// preference lasts while the client is attached.
inline constexpr std::string_view kPreferInfraWiFi = "PreferInfraWiFi";  // Channel, Prefer
// Requests of the phone side only: the link's own controls.
inline constexpr std::string_view kSetLink = "SetLink";  // Up?, Delay?, Drop?, FailCode?, FailCount?, FailChannel?
inline constexpr std::string_view kReportSpaceAvailable = "ReportSpaceAvailable";
inline constexpr std::string_view kLinkState = "LinkState";  // -> InfraWiFiChannels (the wrist's, sorted)
inline constexpr std::string_view kSetPairedDevice = "SetPairedDevice";  // Properties
// Another phone becomes the active paired device (a new device identifier, or DeviceID when
// given, and Name when given): the wrist's channel clients hear ActiveDeviceSwitched.
// -> SwitchID, DeviceID
inline constexpr std::string_view kSwitchActiveDevice = "SwitchActiveDevice";  // Name?, DeviceID?, PairingID?
// Wrist request: the channel's client acknowledges a switch; the phone's clients of the
// channel hear SwitchAcknowledged.
inline constexpr std::string_view kAcknowledgeSwitch = "AcknowledgeSwitch";  // Channel, SwitchID

// Events.
inline constexpr std::string_view kIncoming = "Incoming";  // Kind, Data, Type, IsResponse, FromID, Context, Metadata, ResourcePath, Resource
inline constexpr std::string_view kDidSend = "DidSend";    // Identifier, Success, Error?
inline constexpr std::string_view kDelivered = "Delivered";  // Identifier, Context
inline constexpr std::string_view kSpaceAvailable = "SpaceAvailable";
// To every wrist channel client: Nearby (true: the nearby list changed), Devices; the nearby
// list (the wrist, or none) also to every phone channel client.
inline constexpr std::string_view kDevicesChanged = "DevicesChanged";
inline constexpr std::string_view kNearbyKey = "Nearby";
// To every wrist channel client: SwitchID, Devices (the active device). To the phone's
// clients of a channel: SwitchID, Channel.
inline constexpr std::string_view kActiveDeviceSwitched = "ActiveDeviceSwitched";
inline constexpr std::string_view kSwitchAcknowledged = "SwitchAcknowledged";
inline constexpr std::string_view kSwitchIdKey = "SwitchID";

// Kinds of message.
inline constexpr std::string_view kKindProtobuf = "Protobuf";
inline constexpr std::string_view kKindData = "Data";
inline constexpr std::string_view kKindResource = "Resource";
// A property-list dictionary, carried in Data as a binary property list.
inline constexpr std::string_view kKindMessage = "Message";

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
inline constexpr std::string_view kPreferKey = "Prefer";
inline constexpr std::string_view kInfraWiFiChannelsKey = "InfraWiFiChannels";
inline constexpr std::string_view kDelayKey = "Delay";
inline constexpr std::string_view kDropKey = "Drop";
inline constexpr std::string_view kFailCodeKey = "FailCode";
inline constexpr std::string_view kFailCountKey = "FailCount";
// Injected failures hit only the wrist's sends on this channel (absent: every channel).
inline constexpr std::string_view kFailChannelKey = "FailChannel";
// True: the injected failures refuse the send requests themselves (their answer is the error)
// instead of being reported once the broker took them.
inline constexpr std::string_view kFailAtOnceKey = "FailAtOnce";
// A phone-side send that the wrist receives as coming from this device identifier.
inline constexpr std::string_view kAsDeviceIdKey = "AsDeviceID";
inline constexpr std::string_view kPairingIdKey = "PairingID";
// The link identifier of the paired device (a Devices entry's ID).
inline constexpr std::string_view kPairedDeviceIdKey = "DeviceID";
inline constexpr std::string_view kPropertiesKey = "Properties";

// A device in the Devices reply.
inline constexpr std::string_view kDeviceIdKey = "ID";
inline constexpr std::string_view kDeviceNameKey = "Name";
inline constexpr std::string_view kIsDefaultPairedDeviceKey = "IsDefaultPairedDevice";
inline constexpr std::string_view kIsNearbyKey = "IsNearby";
inline constexpr std::string_view kIsActiveKey = "IsActive";
inline constexpr std::string_view kIsConnectedKey = "IsConnected";
inline constexpr std::string_view kIsLocallyPairedKey = "IsLocallyPaired";
inline constexpr std::string_view kProductVersionKey = "ProductVersion";
inline constexpr std::string_view kModelIdentifierKey = "ModelIdentifier";

// Message context keys.
inline constexpr std::string_view kOutgoingResponseIdentifierKey = "OutgoingResponseIdentifier";
inline constexpr std::string_view kIncomingResponseIdentifierKey = "IncomingResponseIdentifier";
inline constexpr std::string_view kExpectsPeerResponseKey = "ExpectsPeerResponse";

// The paired-device registry, pairing side (RegistryConstants.h). Wrist requests; Advertise and
// Unpair need root or kRegistryPairingEntitlement:
inline constexpr std::string_view kRegistryObserve = "RegistryObserve";  // then RegistryNotice events
inline constexpr std::string_view kRegistryState = "RegistryState";  // -> Status, CompatibilityState, Devices, PairedLink
inline constexpr std::string_view kRegistryAdvertise = "RegistryAdvertise";  // Name, Mode ("OOB" | "Passcode")
inline constexpr std::string_view kRegistryAbort = "RegistryAbort";          // Reason
inline constexpr std::string_view kRegistryUnpair = "RegistryUnpair";        // Device?, Options
inline constexpr std::string_view kRegistryNotifyPasscode = "RegistryNotifyPasscode";  // Passcode, Device
inline constexpr std::string_view kRegistryCrashMonitoring = "RegistryCrashMonitoring";  // Suspended
inline constexpr std::string_view kRegistryContinuePairing = "RegistryContinuePairing";
inline constexpr std::string_view kInitialLocalSyncStarted = "InitialLocalSyncStarted";  // Services?
inline constexpr std::string_view kInitialLocalSyncCompleted = "InitialLocalSyncCompleted";  // Services?
// Phone requests, the phone's side of pairing as its script drives it:
inline constexpr std::string_view kRegistrySetupPush = "RegistrySetupPush";
inline constexpr std::string_view kRegistrySetStatus = "RegistrySetStatus";            // Status
inline constexpr std::string_view kRegistrySetCompatibility = "RegistrySetCompatibility";  // CompatibilityState
inline constexpr std::string_view kRegistryPairOOB = "RegistryPairOOB";                // Name, Key
inline constexpr std::string_view kRegistryRequestPasscode = "RegistryRequestPasscode";
inline constexpr std::string_view kRegistryEnterPasscode = "RegistryEnterPasscode";    // Passcode
inline constexpr std::string_view kRegistryAnnouncePairing = "RegistryAnnouncePairing";
inline constexpr std::string_view kRegistryFailPairing = "RegistryFailPairing";        // Code
inline constexpr std::string_view kRegistryBeginActivation = "RegistryBeginActivation";
inline constexpr std::string_view kRegistryPhoneUnpair = "RegistryPhoneUnpair";
inline constexpr std::string_view kRegistryAddDevice = "RegistryAddDevice";            // Name, IsPaired
inline constexpr std::string_view kRegistrySetNextPasscode = "RegistrySetNextPasscode";  // Passcode
inline constexpr std::string_view kRegistrySetPairedLink = "RegistrySetPairedLink";    // Paired

// A registry notice for an observer: Name, UserInfo (devices as dictionaries with "ID").
inline constexpr std::string_view kRegistryNotice = "RegistryNotice";
// Notices only the phone hears.
inline constexpr std::string_view kAdvertisingNotice = "Advertising";  // Name and Mode, or neither: ended
inline constexpr std::string_view kPasscodeShownNotice = "PasscodeShown";
inline constexpr std::string_view kPairingAbortedNotice = "PairingAborted";  // Reason
inline constexpr std::string_view kPairingContinuedNotice = "PairingContinued";
inline constexpr std::string_view kInitialLocalSyncNotice = "InitialLocalSyncStarted";  // Services?
inline constexpr std::string_view kInitialLocalSyncCompletedNotice = "InitialLocalSyncCompleted";  // Services?
inline constexpr std::string_view kUnpairedNotice = "Unpaired";  // Options
inline constexpr std::string_view kCrashMonitoringNotice = "CrashMonitoring";  // Suspended

inline constexpr std::string_view kNameKey = "Name";
inline constexpr std::string_view kUserInfoKey = "UserInfo";
inline constexpr std::string_view kStatusKey = "Status";
inline constexpr std::string_view kCompatibilityStateKey = "CompatibilityState";
inline constexpr std::string_view kModeKey = "Mode";
inline constexpr std::string_view kKeyKey = "Key";
inline constexpr std::string_view kPasscodeKey = "Passcode";
inline constexpr std::string_view kReasonKey = "Reason";
inline constexpr std::string_view kDeviceKey = "Device";
inline constexpr std::string_view kCodeKey = "Code";
inline constexpr std::string_view kSuspendedKey = "Suspended";
inline constexpr std::string_view kServicesKey = "Services";
inline constexpr std::string_view kPairedKey = "Paired";
inline constexpr std::string_view kPairedLinkKey = "PairedLink";
inline constexpr std::string_view kIsPairedKey = "IsPaired";
inline constexpr std::string_view kModeOOB = "OOB";
inline constexpr std::string_view kModePasscode = "Passcode";

// The job definition key naming the paired-device channels a job serves: an array of names.
// A message on such a channel while no process is attached starts the job and waits for it.
inline constexpr std::string_view kJobChannelsKey = "PairedDeviceChannels";
// Of the job's channels, those whose sends from the wrist fail with DataProtection until the
// device's first unlock (their data needs the protection class the unlock makes available).
inline constexpr std::string_view kJobProtectedChannelsKey = "PairedDeviceProtectedChannels";
// A notification the broker posts to start the job (through the launcher's notification-matching
// launch events) in place of reaching it by its first service name: a string.
inline constexpr std::string_view kJobLaunchNotificationKey = "PairedDeviceLaunchNotification";

}  // namespace platform::companion::protocol
