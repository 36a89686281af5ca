/*
 * Turns calls of a channel client into request dictionaries for the link's broker, and the
 * broker's event dictionaries into typed LinkEvents. Outgoing calls build a body, pass through
 * request(), which blocks for the reply and turns an error entry into a failed Result, and then
 * pick their value out of the reply. Events take the other path: the handler installed by
 * setEventHandler gives each message body to decodeLinkEvent and passes on what could be decoded.
 * The root chosen when connecting is used to turn device paths of received resources into host
 * paths.
 */
#include "platform/companion/LinkConnection.h"

#include <fcntl.h>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/companion/CompanionProtocol.h"
#include "platform/ipc/FileDescriptor.h"
#include "platform/ipc/MessageSocket.h"

namespace platform::companion {

namespace p = protocol;

namespace {

std::string_view kindName(MessageKind kind) {
    switch (kind) {
    case MessageKind::Protobuf: return p::kKindProtobuf;
    case MessageKind::Data: return p::kKindData;
    case MessageKind::Resource: return p::kKindResource;
    case MessageKind::Dictionary: return p::kKindMessage;
    }
    // Reached by a value outside the enumerators; it travels as plain data, the same fallback
    // decodeIncoming uses for a kind it cannot read.
    return p::kKindData;
}

// The inverse of kindName. A new kind must be added to both, or it arrives as Data.
std::optional<MessageKind> kindNamed(std::string_view name) {
    if (name == p::kKindProtobuf) return MessageKind::Protobuf;
    if (name == p::kKindData) return MessageKind::Data;
    if (name == p::kKindResource) return MessageKind::Resource;
    if (name == p::kKindMessage) return MessageKind::Dictionary;
    return std::nullopt;
}

// The common start of each request built here: the request's name, to which the caller adds its
// arguments.
common::Value requestNamed(std::string_view name) {
    common::Value body;
    body.set(std::string(p::kRequestKey), name);
    return body;
}

// None for a dictionary message whose payload is no dictionary.
Device decodeDevice(const common::Value& entry) {
    Device device;
    if (const auto* s = entry.stringAt(p::kDeviceIdKey)) device.identifier = *s;
    if (const auto* s = entry.stringAt(p::kDeviceNameKey)) device.name = *s;
    device.isDefaultPairedDevice = entry.boolAt(p::kIsDefaultPairedDeviceKey).value_or(false);
    device.isNearby = entry.boolAt(p::kIsNearbyKey).value_or(false);
    device.isActive = entry.boolAt(p::kIsActiveKey).value_or(false);
    device.isConnected = entry.boolAt(p::kIsConnectedKey).value_or(false);
    device.isLocallyPaired = entry.boolAt(p::kIsLocallyPairedKey).value_or(false);
    if (const auto* s = entry.stringAt(p::kProductVersionKey)) device.productVersion = *s;
    if (const auto* s = entry.stringAt(p::kModelIdentifierKey)) device.modelIdentifier = *s;
    return device;
}

// A body without a device list gives an empty vector, just as an empty list does, so callers
// cannot tell the two apart. Each list entry yields a device, with defaults for the fields it
// lacks.
std::vector<Device> decodeDevices(const common::Value& body) {
    std::vector<Device> devices;
    if (const auto* list = body.arrayAt(p::kDevicesKey))
        for (const auto& entry : *list) devices.push_back(decodeDevice(entry));
    return devices;
}

// Absent fields keep their defaults and do not reject the message. The one reason to return none
// is a Dictionary message whose data does not parse as a property-list dictionary.
std::optional<IncomingMessage> decodeIncoming(const common::Value& body, const std::filesystem::path& root) {
    IncomingMessage in;
    // A missing kind, one that is not a string and an unknown name all end as Data, so the payload
    // still reaches the client as bytes.
    in.kind = kindNamed(body.find(p::kKindKey) ? body.find(p::kKindKey)->stringOr("") : "").value_or(MessageKind::Data);
    if (const auto* data = body.dataAt(p::kDataKey)) in.data = *data;
    in.type = static_cast<std::uint16_t>(body.uint64At(p::kTypeKey).value_or(0));
    in.isResponse = body.boolAt(p::kIsResponseKey).value_or(false);
    if (const auto* metadata = body.find(p::kMetadataKey)) in.metadata = *metadata;
    if (const auto* path = body.stringAt(p::kResourcePathKey)) {
        in.resourceDevicePath = *path;
        // The sender's side of the link names the file by its device path; the host path is what
        // this process can open, and it depends on the root of the side that is connected.
        in.resourceHostPath = common::fs::hostPathIn(root, *path);
    }
    if (const auto* context = body.find(p::kContextKey)) in.context = MessageContext::fromValue(*context);
    in.priority = body.int64At(p::kPriorityKey).value_or(0);
    if (const auto* options = body.dictionaryAt(p::kOptionsKey)) in.options = *options;
    // The dictionary travels as bytes under the data key. Once parsed it moves to `message` and
    // the bytes are cleared, so a client finds the payload in one place.
    if (in.kind == MessageKind::Dictionary) {
        auto parsed = common::plist::read(in.data);
        if (!parsed || !parsed->isDictionary()) return std::nullopt;
        in.message = std::move(*parsed->dictionary());
        in.data.clear();
    }
    return in;
}

}  // namespace

// The outgoing identifier and fromId are written even when empty. The other two are left out when
// unset or false, which fromValue reads back as none and false, so a context survives the round
// trip.
common::Value MessageContext::toValue() const {
    common::Value value;
    value.set(std::string(p::kOutgoingResponseIdentifierKey), outgoingResponseIdentifier);
    if (incomingResponseIdentifier) value.set(std::string(p::kIncomingResponseIdentifierKey), *incomingResponseIdentifier);
    value.set(std::string(p::kFromIdKey), fromId);
    if (expectsPeerResponse) value.set(std::string(p::kExpectsPeerResponseKey), true);
    return value;
}

MessageContext MessageContext::fromValue(const common::Value& value) {
    MessageContext context;
    if (const auto* s = value.stringAt(p::kOutgoingResponseIdentifierKey)) context.outgoingResponseIdentifier = *s;
    if (const auto* s = value.stringAt(p::kIncomingResponseIdentifierKey)) context.incomingResponseIdentifier = *s;
    if (const auto* s = value.stringAt(p::kFromIdKey)) context.fromId = *s;
    context.expectsPeerResponse = value.boolAt(p::kExpectsPeerResponseKey).value_or(false);
    return context;
}

// None means the event is to be dropped: it has no name, its name is unknown, or it is an incoming
// message that decodeIncoming rejected. Other known events are returned even when fields are
// missing, with those fields at their defaults.
std::optional<LinkEvent> decodeLinkEvent(const common::Value& body, const std::filesystem::path& root) {
    const std::string* event = body.stringAt(p::kEventKey);
    if (!event) return std::nullopt;
    if (*event == p::kIncoming) {
        if (auto incoming = decodeIncoming(body, root)) return std::move(*incoming);
        return std::nullopt;
    }
    if (*event == p::kDidSend) {
        SendOutcome outcome;
        if (const auto* id = body.stringAt(p::kIdentifierKey)) outcome.identifier = *id;
        if (const auto* error = body.find(p::kErrorKey)) outcome.error = common::Error::fromValue(*error);
        return outcome;
    }
    if (*event == p::kDelivered) {
        DeliveryReport report;
        if (const auto* id = body.stringAt(p::kIdentifierKey)) report.identifier = *id;
        if (const auto* context = body.find(p::kContextKey)) report.context = MessageContext::fromValue(*context);
        return report;
    }
    if (*event == p::kSpaceAvailable) return SpaceAvailable{};
    // Without the nearby flag the list counts as the registered devices.
    if (*event == p::kDevicesChanged) return DevicesChanged{body.boolAt(p::kNearbyKey).value_or(false), decodeDevices(body)};
    if (*event == p::kActiveDeviceSwitched) {
        ActiveDeviceSwitched switched;
        if (const auto* id = body.stringAt(p::kSwitchIdKey)) switched.identifier = *id;
        // The new device comes as a list, of which the first entry is taken. An empty or absent
        // list leaves `device` unset, and the switch is still reported so that it can be
        // acknowledged by its identifier.
        if (auto devices = decodeDevices(body); !devices.empty()) switched.device = std::move(devices.front());
        return switched;
    }
    if (*event == p::kSwitchAcknowledged) {
        SwitchAcknowledged acknowledged;
        if (const auto* id = body.stringAt(p::kSwitchIdKey)) acknowledged.identifier = *id;
        if (const auto* channel = body.stringAt(p::kChannelKey)) acknowledged.channel = *channel;
        return acknowledged;
    }
    if (*event == p::kRegistryNotice) {
        RegistryNotice notice;
        if (const auto* name = body.stringAt(p::kNameKey)) notice.name = *name;
        if (const auto* info = body.dictionaryAt(p::kUserInfoKey)) notice.userInfo = *info;
        return notice;
    }
    return std::nullopt;
}

// For a phone root of /tmp/phone this is /tmp/phone/.platform/services/ followed by the service
// name.
std::filesystem::path phoneSideSocketPath(const std::filesystem::path& phoneRoot) {
    return phoneRoot / ".platform" / "services" / p::kServiceName;
}

// Looks the broker up by service name and resolves resources in this process's own device root, so
// it takes no path and returns no Result.
LinkConnection LinkConnection::toWristSide() {
    return LinkConnection(ipc::Connection::toService(std::string(p::kServiceName)), common::fs::deviceRoot());
}

// Connects by socket path instead of by service name, and either step can fail, which returns that
// error at once. The phone root is kept because received resources must resolve there and not in
// this process's device root.
common::Result<LinkConnection> LinkConnection::toPhoneSide(const std::filesystem::path& phoneRoot) {
    TRY_ASSIGN(auto socket, ipc::MessageSocket::connect(phoneSideSocketPath(phoneRoot).string()));
    TRY_ASSIGN(auto connection, ipc::Connection::forPeer(std::move(socket)));
    return LinkConnection(std::move(connection), phoneRoot);
}

// The queue and the handler are set before activate(), so the first event already finds both in
// place.
void LinkConnection::setEventHandler(Queue queue, EventHandler handler, common::RepeatingCallback<void()> onInterrupted) {
    connection_.setTargetQueue(std::move(queue));
    // The root is captured by copy and not through `this`: a LinkConnection is a handle passed
    // around by value, and the handler may outlive the object it was set on.
    connection_.setEventHandler([handler = std::move(handler), onInterrupted = std::move(onInterrupted),
                                 root = root_](common::Result<ipc::Message> message) {
        if (!message) {
            // An interruption is the one error passed on, and just when a callback was given;
            // other errors end here without a call.
            if (message.error().is(common::PlatformError::Interrupted) && onInterrupted) onInterrupted();
            return;
        }
        if (auto event = decodeLinkEvent(message->body(), root)) handler(std::move(*event));
    });
    connection_.activate();
}

// Blocks the calling thread until the broker replies. Made on the event queue, it would hold up
// the events that the wait depends on.
common::Result<common::Value> LinkConnection::request(common::Value body) const {
    TRY_ASSIGN(auto reply, connection_.sendWithReplySync(std::move(body)));
    // An error entry means failure whatever else the reply holds. One that cannot be decoded still
    // fails, as Malformed, so a caller does not take a refusal for a result.
    if (const auto* error = reply.find(p::kErrorKey)) {
        if (auto decoded = common::Error::fromValue(*error)) return common::Unexpected(std::move(*decoded));
        return common::fail(common::PlatformError::Malformed, "the link's broker answered a malformed error");
    }
    return reply.body();
}

// The reply's content is not used; an answer without an error is the success.
common::Result<void> LinkConnection::attach(const std::string& channel) const {
    common::Value body = requestNamed(p::kAttach);
    body.set(std::string(p::kChannelKey), channel);
    TRY(request(std::move(body)));
    return {};
}

// Fails before anything is sent when a resource file cannot be opened. Success gives the
// identifier that later SendOutcome and DeliveryReport events carry, so the caller should keep it
// to match them.
common::Result<std::string> LinkConnection::send(const std::string& channel, const OutgoingMessage& message) const {
    common::Value body = requestNamed(p::kSend);
    body.set(std::string(p::kChannelKey), channel);
    body.set(std::string(p::kKindKey), kindName(message.kind));
    body.set(std::string(p::kDataKey), message.data);
    body.set(std::string(p::kTypeKey), common::Value::uint16(message.type));
    body.set(std::string(p::kIsResponseKey), message.isResponse);
    body.set(std::string(p::kPriorityKey), common::Value::int64(message.priority));
    body.set(std::string(p::kOptionsKey), message.options);
    if (message.asDeviceId) body.set(std::string(p::kAsDeviceIdKey), *message.asDeviceId);
    if (message.kind == MessageKind::Resource) {
        // The broker receives an open descriptor and not a path, so it does not have to reach the
        // file by name in this process's view. O_CLOEXEC keeps the descriptor from leaking into
        // programs started meanwhile.
        common::UniqueFd file(::open(message.file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file.valid()) return common::Unexpected(common::Error::posix(errno, "opening " + message.file.string()));
        body.set(std::string(p::kResourceKey), ipc::FileDescriptor::value(std::move(file)));
        // With no resourceName, a file /tmp/a/photo.png arrives as photo.png; the directory part
        // is not sent.
        body.set(std::string(p::kResourceNameKey),
                 message.resourceName.empty() ? message.file.filename().string() : message.resourceName);
        if (!message.metadata.isNull()) body.set(std::string(p::kMetadataKey), message.metadata);
    }
    TRY_ASSIGN(auto reply, request(std::move(body)));
    const std::string* identifier = reply.stringAt(p::kIdentifierKey);
    // Without an identifier no later report could be matched to this send, so the reply counts as
    // malformed.
    if (!identifier) return common::fail(common::PlatformError::Malformed, "the link's broker gave no identifier");
    return *identifier;
}

common::Result<std::vector<Device>> LinkConnection::devices() const {
    TRY_ASSIGN(auto reply, request(requestNamed(p::kDevices)));
    return decodeDevices(reply);
}

common::Result<common::UniqueFd> LinkConnection::openSocket(const std::string& channel, const std::string& streamName) const {
    common::Value body = requestNamed(p::kOpenSocket);
    body.set(std::string(p::kChannelKey), channel);
    body.set(std::string(p::kStreamNameKey), streamName);
    TRY_ASSIGN(auto reply, request(std::move(body)));
    const auto* socket = reply.find(p::kSocketKey) ? ipc::fileDescriptorIn(*reply.find(p::kSocketKey)) : nullptr;
    if (!socket) return common::fail(common::PlatformError::Malformed, "the link's broker gave no socket");
    // The descriptor found belongs to the reply, which ends with this call; the caller gets a
    // duplicate of its own to close.
    return socket->duplicate();
}

}  // namespace platform::companion
