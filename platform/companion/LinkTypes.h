#pragma once
// Values that travel between a channel client and the link: messages both ways, the reports
// on sent messages, and the devices at the other end.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/core/Error.h"
#include "common/value/Value.h"

namespace platform::companion {

// Dictionary: a property-list dictionary (sendMessage), as the channel's own messages.
enum class MessageKind { Protobuf, Data, Resource, Dictionary };

// What a received message says about itself. A response to it must name
// outgoingResponseIdentifier; a received response names its request in incomingResponseIdentifier.
struct MessageContext {
    std::string outgoingResponseIdentifier;
    std::optional<std::string> incomingResponseIdentifier;
    std::string fromId;
    // The sender waits for a response (it sent with kSendMessageOptionExpectsPeerResponseKey).
    bool expectsPeerResponse = false;

    common::Value toValue() const;
    static MessageContext fromValue(const common::Value& value);
};

struct OutgoingMessage {
    MessageKind kind = MessageKind::Data;
    common::Bytes data;           // a dictionary's binary property list for Dictionary
    std::uint16_t type = 0;       // protobuf envelopes only
    bool isResponse = false;      // protobuf envelopes only
    std::filesystem::path file;   // resources: the host file to carry across
    std::string resourceName;     // resources: the name it arrives under (default: the file's)
    common::Value metadata;       // resources: the sender's description of the file
    std::int64_t priority = 0;
    common::Dictionary options;
    // Phone side only: the wrist hears the message as coming from this device identifier.
    std::optional<std::string> asDeviceId;
};

struct IncomingMessage {
    MessageKind kind = MessageKind::Data;
    common::Bytes data;
    std::uint16_t type = 0;
    bool isResponse = false;
    common::Value metadata;
    common::Dictionary message;  // Dictionary: the dictionary sent
    // Resources: the received copy, in the receiving device's root (device path and host path).
    std::string resourceDevicePath;
    std::filesystem::path resourceHostPath;
    MessageContext context;
    // What the sender asked of the link: its priority and send options.
    std::int64_t priority = 0;
    common::Dictionary options;
};

// The outcome of a send: sent (or failed, with the link's error).
struct SendOutcome {
    std::string identifier;
    std::optional<common::Error> error;
};

// The receiving process took the message in.
struct DeliveryReport {
    std::string identifier;
    MessageContext context;
};

// The link has room again after a NoSpace failure.
struct SpaceAvailable {};

// A notice of the paired-device registry, for a client that observes it.
struct RegistryNotice {
    std::string name;
    common::Dictionary userInfo;
};

struct Device;

// The devices of the channel's account changed: the registered ones (a pairing or an unpairing)
// or, with `nearbyOnly`, the ones now nearby (the link came up or went down).
struct DevicesChanged {
    bool nearbyOnly = false;
    std::vector<Device> devices;
};

struct Device {
    std::string identifier;
    std::string name;
    bool isDefaultPairedDevice = false;
    bool isNearby = false;
    bool isActive = false;         // the paired device in use now
    bool isConnected = false;      // reachable over the link
    bool isLocallyPaired = false;  // paired with this device (not only known through the cloud)
    // The phone's properties "productVersion" (a dotted version) and "modelIdentifier".
    std::optional<std::string> productVersion;
    std::string modelIdentifier;

    // The identifier that names the device in the channel's tables.
    const std::string& uniqueIDOverride() const { return identifier; }
};

// Another paired device became the active one (the wrist switched phones). Channel clients
// acknowledge it once they have moved to the new device; `identifier` names this switch.
struct ActiveDeviceSwitched {
    std::string identifier;
    std::optional<Device> device;  // the device active now, none when the link names none
};

// The phone side hears that a wrist channel client acknowledged a switch.
struct SwitchAcknowledged {
    std::string identifier;
    std::string channel;
};

using LinkEvent = std::variant<IncomingMessage, SendOutcome, DeliveryReport, SpaceAvailable, RegistryNotice, DevicesChanged,
                               ActiveDeviceSwitched, SwitchAcknowledged>;

// The destination that names a device in a send, and the fromId its messages arrive with.
inline std::string copyIDForDevice(const Device& device) { return device.identifier; }

// The messaging account a channel sends through: active while a phone is paired.
struct Account {
    std::string loginID;
    std::string serviceName;
    bool isActive = false;
};

}  // namespace platform::companion
