/*
 * Drives the phone end of one companion link channel for tests. Sends build an OutgoingMessage and
 * hand it to the link connection, while controls build a keyed request body and wait for the
 * link's reply. Events coming back take another path: the connection's handler, on its own serial
 * queue, appends them to a recorder, and the await calls scan that recorder under its mutex and
 * take out the first match. An event nobody has taken yet stays there, so a test may send first
 * and await later, in whatever order suits it.
 */
#include "tests/peers/phone/PhonePeer.h"

#include "common/plist/PropertyList.h"
#include "platform/companion/CompanionProtocol.h"

namespace peers::phone {

namespace companion = platform::companion;
namespace p = platform::companion::protocol;

// The constructor installs the event handler before attach() runs, so events that attaching sets
// off already have a recorder to land in. If attaching fails, the half-built peer is destroyed on
// return, which cancels its connection.
common::Result<std::unique_ptr<PhonePeer>> PhonePeer::connect(const std::filesystem::path& phoneRoot, std::string channel) {
    TRY_ASSIGN(auto connection, companion::LinkConnection::toPhoneSide(phoneRoot));
    std::unique_ptr<PhonePeer> peer(new PhonePeer(std::move(connection), std::move(channel)));
    TRY(peer->connection_.attach(peer->channel_));
    return peer;
}

PhonePeer::PhonePeer(companion::LinkConnection connection, std::string channel)
    : connection_(std::move(connection)), channel_(std::move(channel)) {
    // The handler captures its own shared_ptr to the recorder and nothing of the peer itself. A
    // handler still running after the destructor therefore writes to live memory; capturing `this`
    // would break that.
    connection_.setEventHandler(platform::Queue::serial("peers.phone." + channel_),
                                [recorder = recorder_](companion::LinkEvent event) {
                                    std::lock_guard lock(recorder->mutex);
                                    recorder->events.push_back(std::move(event));
                                    // Waiters may be after different events, so all are woken and
                                    // each rescans. Waking just one could pick a waiter this event
                                    // does not match and leave the right one asleep.
                                    recorder->arrived.notify_all();
                                });
}

// Cancels explicitly before the members go. The recorder lives on for as long as a handler still
// holds it.
PhonePeer::~PhonePeer() { connection_.cancel(); }

common::Result<std::string> PhonePeer::sendProtobuf(common::Bytes data, std::uint16_t type, common::Dictionary options,
                                                    std::int64_t priority) {
    companion::OutgoingMessage message;
    message.kind = companion::MessageKind::Protobuf;
    message.data = std::move(data);
    message.type = type;
    // Whether this is a response is derived from the options: the peer-response key's presence
    // decides, whatever its value. The test must come before the options are moved into the
    // message below.
    message.isResponse = options.contains(std::string(companion::kSendMessageOptionPeerResponseIdentifierKey));
    message.priority = priority;
    message.options = std::move(options);
    return connection_.send(channel_, message);
}

// A response is an ordinary protobuf send whose options carry the request's identifier;
// sendProtobuf sees that key and sets isResponse. The priority is the default one.
common::Result<std::string> PhonePeer::sendResponse(common::Bytes data, std::uint16_t type, const std::string& requestIdentifier) {
    common::Dictionary options;
    options[std::string(companion::kSendMessageOptionPeerResponseIdentifierKey)] = requestIdentifier;
    return sendProtobuf(std::move(data), type, std::move(options));
}

// Leaves `kind` at OutgoingMessage's own default and passes the bytes on unencoded, so the caller
// picks the format; SetupScript puts a binary property list here.
common::Result<std::string> PhonePeer::sendData(common::Bytes data, common::Dictionary options) {
    companion::OutgoingMessage message;
    message.data = std::move(data);
    message.priority = companion::kPriorityDefault;
    message.options = std::move(options);
    return connection_.send(channel_, message);
}

common::Result<std::string> PhonePeer::sendMessage(common::Dictionary dictionary, common::Dictionary options,
                                                   std::int64_t priority, std::optional<std::string> asDeviceId) {
    companion::OutgoingMessage message;
    message.kind = companion::MessageKind::Dictionary;
    // The dictionary travels as a binary property list. If it cannot be encoded, the error returns
    // here and nothing is sent.
    TRY_ASSIGN(message.data, common::plist::writeBinary(common::Value(std::move(dictionary))));
    message.priority = priority;
    message.options = std::move(options);
    message.asDeviceId = std::move(asDeviceId);
    return connection_.send(channel_, message);
}

// The identifier comes from the request's own context, so pass the message as an await call
// returned it. Unlike awaitAndRespond, this does not check whether the sender expects a response.
common::Result<std::string> PhonePeer::sendMessageResponse(common::Dictionary response, const IncomingMessage& request) {
    common::Dictionary options;
    options[std::string(companion::kSendMessageOptionPeerResponseIdentifierKey)] = request.context.outgoingResponseIdentifier;
    return sendMessage(std::move(response), std::move(options));
}

// Hands over the path, not the contents: the file is not opened here, so a failure to read it can
// surface only from the connection.
common::Result<std::string> PhonePeer::sendResource(const std::filesystem::path& file, common::Value metadata,
                                                    common::Dictionary options) {
    companion::OutgoingMessage message;
    message.kind = companion::MessageKind::Resource;
    message.file = file;
    message.metadata = std::move(metadata);
    message.priority = companion::kPriorityDefault;
    message.options = std::move(options);
    return connection_.send(channel_, message);
}

common::Result<common::UniqueFd> PhonePeer::openSocket(const std::string& streamName) {
    return connection_.openSocket(channel_, streamName);
}

// Takes the oldest recorded event that is a T and that `match` accepts; an empty `match` accepts
// every T. With a message, an outcome for "a" and an outcome for "b" recorded, awaiting outcome
// "b" removes the third event and leaves the other two in order. `match` runs with the recorder's
// mutex held, so it must not call an await method of the same peer, which would lock that mutex
// again. Returns nullopt once `wait` has passed without a match.
template <class T>
std::optional<T> PhonePeer::await(const std::function<bool(const T&)>& match, std::chrono::milliseconds wait) {
    std::unique_lock lock(recorder_->mutex);
    std::optional<T> found;
    auto& events = recorder_->events;
    // The predicate runs once before any waiting, so an event recorded earlier is returned at
    // once, even with a zero wait. It runs again after each wakeup and scans from the front, since
    // another thread may have taken events meanwhile.
    recorder_->arrived.wait_for(lock, wait, [&] {
        for (auto it = events.begin(); it != events.end(); ++it) {
            const T* event = std::get_if<T>(&*it);
            if (event && (!match || match(*event))) {
                // Moved out before the erase, which destroys the element. The second get_if is
                // needed because `event` points to const, and moving from that would copy.
                found = std::move(*std::get_if<T>(&*it));
                events.erase(it);
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<IncomingMessage> PhonePeer::awaitMessage(std::function<bool(const IncomingMessage&)> match,
                                                       std::chrono::milliseconds wait) {
    return await<IncomingMessage>(match, wait);
}

// Messages of other kinds are passed over and stay recorded for later awaits. `respond` runs after
// the await has released the mutex, so it may use the peer, and it is called only when the sender
// expects a response. A failed response send is not reported: the caller gets the request either
// way.
std::optional<IncomingMessage> PhonePeer::awaitAndRespond(std::function<bool(const IncomingMessage&)> match,
                                                          std::function<common::Dictionary(const IncomingMessage&)> respond,
                                                          std::chrono::milliseconds wait) {
    auto request = awaitMessage(
        [&](const IncomingMessage& m) { return m.kind == companion::MessageKind::Dictionary && (!match || match(m)); }, wait);
    if (request && request->context.expectsPeerResponse) (void)sendMessageResponse(respond(*request), *request);
    return request;
}

// Outcomes for other identifiers stay recorded, so several sends can be awaited in a different
// order from the one they finished in.
std::optional<SendOutcome> PhonePeer::awaitOutcome(const std::string& identifier, std::chrono::milliseconds wait) {
    return await<SendOutcome>([&](const SendOutcome& o) { return o.identifier == identifier; }, wait);
}

std::optional<DeliveryReport> PhonePeer::awaitDelivery(const std::string& identifier, std::chrono::milliseconds wait) {
    return await<DeliveryReport>([&](const DeliveryReport& r) { return r.identifier == identifier; }, wait);
}

std::optional<RegistryNotice> PhonePeer::awaitRegistryNotice(std::string_view name, std::chrono::milliseconds wait) {
    return await<RegistryNotice>([&](const RegistryNotice& n) { return n.name == name; }, wait);
}

// For requests whose reply carries nothing the test needs: the reply is dropped and only a failure
// is passed on. Methods that read the reply call connection_.request themselves.
common::Result<void> PhonePeer::control(common::Value body) {
    TRY(connection_.request(std::move(body)));
    return {};
}

namespace {
common::Value controlRequest(std::string_view name) {
    common::Value body;
    body.set(std::string(p::kRequestKey), name);
    return body;
}
// Adds one argument to the named request; callers needing more set further keys on the returned
// body.
common::Value controlRequest(std::string_view name, std::string_view key, common::Value value) {
    common::Value body = controlRequest(name);
    body.set(std::string(key), std::move(value));
    return body;
}
}  // namespace

common::Result<std::vector<std::string>> PhonePeer::infraWiFiChannels() {
    TRY_ASSIGN(common::Value state, connection_.request(controlRequest(p::kLinkState)));
    std::vector<std::string> channels;
    // A reply without the list gives an empty vector, not an error.
    if (const common::Array* listed = state.arrayAt(p::kInfraWiFiChannelsKey))
        for (const auto& channel : *listed) channels.emplace_back(channel.stringOr(""));
    return channels;
}

// Link state, delay, drops and injected failures all go out as the same kSetLink request; the keys
// present tell them apart.
common::Result<void> PhonePeer::setLinkUp(bool up) { return control(controlRequest(p::kSetLink, p::kUpKey, up)); }

common::Result<void> PhonePeer::setDelay(double seconds) { return control(controlRequest(p::kSetLink, p::kDelayKey, seconds)); }

common::Result<void> PhonePeer::dropNext(std::int64_t count) {
    return control(controlRequest(p::kSetLink, p::kDropKey, common::Value::int64(count)));
}

namespace {
// Without a channel the key is left out altogether rather than sent as null, which is how a
// failure is aimed at every channel. `atOnce` is the sole difference between failNextWristSends
// (false) and refuseNextWristSends (true).
common::Value injectedFailures(companion::LinkError code, std::int64_t count, const std::optional<std::string>& channel,
                               bool atOnce) {
    common::Value body = controlRequest(p::kSetLink);
    if (channel) body.set(std::string(p::kFailChannelKey), *channel);
    body.set(std::string(p::kFailCodeKey), common::Value::int64(static_cast<std::int64_t>(code)));
    body.set(std::string(p::kFailCountKey), common::Value::int64(count));
    body.set(std::string(p::kFailAtOnceKey), atOnce);
    return body;
}
}  // namespace

common::Result<void> PhonePeer::failNextWristSends(companion::LinkError code, std::int64_t count,
                                                  std::optional<std::string> channel) {
    return control(injectedFailures(code, count, channel, false));
}

common::Result<void> PhonePeer::refuseNextWristSends(companion::LinkError code, std::int64_t count,
                                                    std::optional<std::string> channel) {
    return control(injectedFailures(code, count, channel, true));
}

common::Result<void> PhonePeer::reportSpaceAvailable() { return control(controlRequest(p::kReportSpaceAvailable)); }

common::Result<void> PhonePeer::setProperties(common::Dictionary properties) {
    return control(controlRequest(p::kSetPairedDevice, p::kPropertiesKey, std::move(properties)));
}

// Sends a null PairingID. Because properties are merged, the phone's other properties keep their
// values.
common::Result<void> PhonePeer::unpairDevice() { return setProperties({{"PairingID", common::Value()}}); }

// Each call draws a fresh random identifier, so two calls in a row make two different pairings.
common::Result<void> PhonePeer::pairAnotherDevice() { return setProperties({{"PairingID", common::Uuid::random().string()}}); }

// Only the values given are put in the request; a key left out lets the link choose, as with a new
// device identifier.
common::Result<std::string> PhonePeer::switchActivePairedDevice(std::optional<std::string> name, std::optional<std::string> deviceId,
                                                                std::optional<std::string> pairingId) {
    common::Value body = controlRequest(p::kSwitchActiveDevice);
    if (name) body.set(std::string(p::kNameKey), *name);
    if (deviceId) body.set(std::string(p::kPairedDeviceIdKey), *deviceId);
    if (pairingId) body.set(std::string(p::kPairingIdKey), *pairingId);
    TRY_ASSIGN(auto reply, connection_.request(std::move(body)));
    const std::string* identifier = reply.stringAt(p::kSwitchIdKey);
    // The caller needs the identifier to await the acknowledgement, so a reply without one is an
    // error even though the request itself succeeded.
    if (!identifier) return common::fail(common::PlatformError::Malformed, "the link named no switch");
    return *identifier;
}

bool PhonePeer::awaitSwitchAcknowledged(const std::string& switchIdentifier, std::chrono::milliseconds wait) {
    // Both identifier and channel must match. An acknowledgement of the same switch by another
    // channel's client is not taken, and does not end the wait.
    return await<companion::SwitchAcknowledged>(
               [&](const companion::SwitchAcknowledged& a) { return a.identifier == switchIdentifier && a.channel == channel_; },
               wait)
        .has_value();
}

common::Result<void> PhonePeer::observeRegistry() { return control(controlRequest(p::kRegistryObserve)); }

// Returns the whole reply for the test to inspect, where the neighbouring calls go through
// control() and drop it.
common::Result<common::Value> PhonePeer::registryState() { return connection_.request(controlRequest(p::kRegistryState)); }

common::Result<void> PhonePeer::setupPush() { return control(controlRequest(p::kRegistrySetupPush)); }

common::Result<void> PhonePeer::setRegistryStatus(std::int64_t status) {
    return control(controlRequest(p::kRegistrySetStatus, p::kStatusKey, common::Value::int64(status)));
}

common::Result<void> PhonePeer::setCompatibilityState(std::int64_t state) {
    return control(controlRequest(p::kRegistrySetCompatibility, p::kCompatibilityStateKey, common::Value::int64(state)));
}

// The key is set as raw bytes, not as text, beside the name.
common::Result<void> PhonePeer::pairOutOfBand(const std::string& name, const common::Bytes& key) {
    common::Value body = controlRequest(p::kRegistryPairOOB, p::kNameKey, name);
    body.set(std::string(p::kKeyKey), key);
    return control(std::move(body));
}

common::Result<void> PhonePeer::requestPasscode() { return control(controlRequest(p::kRegistryRequestPasscode)); }

common::Result<void> PhonePeer::enterPasscode(std::int64_t passcode) {
    return control(controlRequest(p::kRegistryEnterPasscode, p::kPasscodeKey, common::Value::int64(passcode)));
}

common::Result<void> PhonePeer::setNextPasscode(std::int64_t passcode) {
    return control(controlRequest(p::kRegistrySetNextPasscode, p::kPasscodeKey, common::Value::int64(passcode)));
}

common::Result<void> PhonePeer::announcePairing() { return control(controlRequest(p::kRegistryAnnouncePairing)); }

common::Result<void> PhonePeer::failPairing(std::int64_t code) {
    return control(controlRequest(p::kRegistryFailPairing, p::kCodeKey, common::Value::int64(code)));
}

common::Result<void> PhonePeer::beginActivation() { return control(controlRequest(p::kRegistryBeginActivation)); }

common::Result<void> PhonePeer::unpairFromPhone() { return control(controlRequest(p::kRegistryPhoneUnpair)); }

// Reads the reply for the new device's identifier, so it bypasses control(); a reply without one
// fails as Malformed.
common::Result<std::string> PhonePeer::addRegistryDevice(const std::string& name, bool paired) {
    common::Value body = controlRequest(p::kRegistryAddDevice, p::kNameKey, name);
    body.set(std::string(p::kIsPairedKey), paired);
    TRY_ASSIGN(auto reply, connection_.request(std::move(body)));
    const std::string* identifier = reply.stringAt(p::kDeviceIdKey);
    if (!identifier) return common::fail(common::PlatformError::Malformed, "the registry named no device");
    return *identifier;
}

common::Result<void> PhonePeer::setPairedLink(bool paired) {
    return control(controlRequest(p::kRegistrySetPairedLink, p::kPairedKey, paired));
}

}  // namespace peers::phone
