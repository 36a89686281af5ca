/*
 * Turns push messages into dictionaries and back, and records timed checkpoints that travel as a
 * binary keyed archive. Each message type has a mirrored pair: what the writer leaves out, the
 * reader fills with an absent value or a default, so a new field has to be added on both sides. A
 * trace grows through start, its checkpoints are closed with markEnd, and archiveCheckpointTrace
 * makes the bytes from which the unarchive functions rebuild it. Both trace kinds share one encode
 * and decode and differ only in class name and step names.
 */
#include "platform/push/PushMessages.h"

#include "common/archive/ClassRegistry.h"
#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"
#include "common/archive/KeyedArchive.h"
#include "common/core/Time.h"
#include "common/plist/PropertyList.h"

namespace platform::push {

namespace k = message_keys;
using common::Dictionary;
using common::Value;

namespace {

// Nothing refers to these three constants by name: constructing them during static initialization
// is their whole effect. The shared base trace has no entry, as it has no class name of its own.
const common::archive::ClassRegistration<MessageCheckpoint> kCheckpointClass{std::string(MessageCheckpoint::kClassName),
                                                                             {"NSObject"}};
const common::archive::ClassRegistration<OutgoingMessageCheckpointTrace> kOutgoingTraceClass{
    std::string(OutgoingMessageCheckpointTrace::kClassName), {"NSObject"}};
const common::archive::ClassRegistration<IncomingMessageCheckpointTrace> kIncomingTraceClass{
    std::string(IncomingMessageCheckpointTrace::kClassName), {"NSObject"}};

// Used by both encode and decode. Renaming it would make older archives read as empty traces
// without an error, because decode accepts a missing key.
constexpr std::string_view kCheckpointsKey = "checkpoints";

std::optional<std::string> stringIn(const Dictionary& d, std::string_view key) {
    auto it = d.find(key);
    if (it == d.end() || !it->second.string()) return std::nullopt;
    return *it->second.string();
}
std::optional<common::Bytes> dataIn(const Dictionary& d, std::string_view key) {
    auto it = d.find(key);
    if (it == d.end() || !it->second.data()) return std::nullopt;
    return *it->second.data();
}
std::optional<common::Date> dateIn(const Dictionary& d, std::string_view key) {
    auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    return it->second.asDate();
}
// Unlike the helpers around it, this one folds absent and wrongly typed into an empty dictionary,
// because userInfo is not optional in either message.
Dictionary dictionaryIn(const Dictionary& d, std::string_view key) {
    auto it = d.find(key);
    if (it == d.end() || !it->second.dictionary()) return {};
    return *it->second.dictionary();
}
std::optional<std::int64_t> integerIn(const Dictionary& d, std::string_view key) {
    auto it = d.find(key);
    if (it == d.end() || !it->second.isInteger()) return std::nullopt;
    return it->second.asInt64();
}

// An empty optional writes no key at all, so the reader gets nullopt back and not an empty string
// or zero date.
template <class T>
void put(Dictionary& d, std::string_view key, const std::optional<T>& value) {
    if (value) d.emplace(std::string(key), Value(*value));
}

}  // namespace

Dictionary IncomingMessage::dictionaryRepresentation() const {
    Dictionary d;
    put(d, k::kTopic, topic);
    d.emplace(std::string(k::kUserInfo), Value(userInfo));
    put(d, k::kToken, token);
    put(d, k::kGuid, guid);
    d.emplace(std::string(k::kPriority), Value::int64(priority));
    put(d, k::kCorrelationIdentifier, correlationIdentifier);
    put(d, k::kTimestamp, timestamp);
    put(d, k::kTracingUUID, tracingUUID);
    d.emplace(std::string(k::kIdentifier), Value::uint32(identifier));
    d.emplace(std::string(k::kFromStorage), Value(fromStorage));
    d.emplace(std::string(k::kLastMessageFromStorage), Value(lastMessageFromStorage));
    d.emplace(std::string(k::kTracingEnabled), Value(tracingEnabled));
    return d;
}

IncomingMessage IncomingMessage::fromDictionary(const Dictionary& d) {
    IncomingMessage m;
    m.topic = stringIn(d, k::kTopic);
    m.userInfo = dictionaryIn(d, k::kUserInfo);
    m.token = dataIn(d, k::kToken);
    m.guid = stringIn(d, k::kGuid);
    // A missing priority reads as 10, the struct's own default, so such a message counts as high
    // priority.
    m.priority = integerIn(d, k::kPriority).value_or(kHighPriority);
    m.correlationIdentifier = stringIn(d, k::kCorrelationIdentifier);
    m.timestamp = dateIn(d, k::kTimestamp);
    m.tracingUUID = dataIn(d, k::kTracingUUID);
    m.identifier = static_cast<std::uint32_t>(integerIn(d, k::kIdentifier).value_or(0));
    auto flag = [&](std::string_view key) {
        auto it = d.find(key);
        return it != d.end() && it->second.asBool().value_or(false);
    };
    m.fromStorage = flag(k::kFromStorage);
    m.lastMessageFromStorage = flag(k::kLastMessageFromStorage);
    m.tracingEnabled = flag(k::kTracingEnabled);
    return m;
}

std::string IncomingMessage::description() const {
    return "<ZEPIncomingMessage topic=" + topic.value_or("(null)") + " guid=" + guid.value_or("(null)") +
           " priority=" + std::to_string(priority) + ">";
}

// The fields retries, wireIdentifier and checkpointTrace are not written, so a message rebuilt
// from this dictionary has 0 retries and neither of the others. Code that copies a message this
// way must carry them over itself.
Dictionary OutgoingMessage::dictionaryRepresentation() const {
    Dictionary d;
    put(d, k::kTopic, topic);
    d.emplace(std::string(k::kUserInfo), Value(userInfo));
    put(d, k::kToken, token);
    d.emplace(std::string(k::kPriority), Value::int64(priority));
    d.emplace(std::string(k::kIdentifier), Value::uint64(identifier));
    put(d, k::kCorrelationIdentifier, correlationIdentifier);
    put(d, k::kTimestamp, timestamp);
    put(d, k::kExpirationDate, expirationDate);
    // These three are written only when they differ from the default that fromDictionary assumes:
    // a timeout of 30 adds a key, 0 adds none. Changing a default means changing it on both sides.
    if (critical) d.emplace(std::string(k::kCritical), Value(true));
    if (payloadFormat != kPayloadFormatJSON) d.emplace(std::string(k::kPayloadFormat), Value::int64(payloadFormat));
    if (timeout != 0) d.emplace(std::string(k::kTimeout), Value::uint64(timeout));
    put(d, k::kGuid, guid);
    return d;
}

OutgoingMessage OutgoingMessage::fromDictionary(const Dictionary& d) {
    OutgoingMessage m;
    m.topic = stringIn(d, k::kTopic);
    m.userInfo = dictionaryIn(d, k::kUserInfo);
    m.token = dataIn(d, k::kToken);
    m.priority = integerIn(d, k::kPriority).value_or(kHighPriority);
    // Clamped before the cast: -5 becomes 0, where a bare cast to unsigned would give
    // 18446744073709551611.
    m.identifier = static_cast<std::uint64_t>(std::max<std::int64_t>(0, integerIn(d, k::kIdentifier).value_or(0)));
    m.correlationIdentifier = stringIn(d, k::kCorrelationIdentifier);
    m.timestamp = dateIn(d, k::kTimestamp);
    m.expirationDate = dateIn(d, k::kExpirationDate);
    auto critical = d.find(k::kCritical);
    m.critical = critical != d.end() && critical->second.asBool().value_or(false);
    m.payloadFormat = integerIn(d, k::kPayloadFormat).value_or(kPayloadFormatJSON);
    // A negative timeout likewise becomes 0, which selects the usual deadline and not an almost
    // endless wait.
    m.timeout = static_cast<std::uint64_t>(std::max<std::int64_t>(0, integerIn(d, k::kTimeout).value_or(0)));
    m.guid = stringIn(d, k::kGuid);
    return m;
}

std::string OutgoingMessage::description() const {
    return "<ZEPOutgoingMessage topic=" + topic.value_or("(null)") + " messageID=" + std::to_string(identifier) + ">";
}

// Same clock and unit as startTime, so endTime minus startTime is the duration in seconds:
// 2500000000 ns is stored as 2.5. A second call overwrites the first end.
void MessageCheckpoint::markEnd() { endTime = static_cast<double>(common::continuousNanos()) / 1e9; }

void MessageCheckpoint::encode(common::archive::Encoder& encoder) const {
    encoder.encodeString("name", name);
    encoder.encodeDouble("startTime", startTime);
    if (endTime) encoder.encodeDouble("endTime", *endTime);
    encoder.encodeBool("touchLogging", touchLogging);
    // The cast keeps the bit pattern and decode reverses it: an identifier with all 64 bits set is
    // stored as -1 and comes back unchanged.
    encoder.encodeInt64("signpostIdentifier", static_cast<std::int64_t>(signpostIdentifier));
}

common::Result<void> MessageCheckpoint::decode(common::archive::Decoder& decoder) {
    TRY_ASSIGN(auto n, decoder.decodeString("name"));
    name = n.value_or("");
    TRY_ASSIGN(startTime, decoder.decodeDouble("startTime"));
    // The key's presence tells a checkpoint that is still open from one that ended, so a missing
    // end stays nullopt and is not read as 0.
    if (decoder.containsKey("endTime")) {
        TRY_ASSIGN(double end, decoder.decodeDouble("endTime"));
        endTime = end;
    }
    TRY_ASSIGN(touchLogging, decoder.decodeBool("touchLogging"));
    TRY_ASSIGN(std::int64_t signpost, decoder.decodeInt64("signpostIdentifier"));
    signpostIdentifier = static_cast<std::uint64_t>(signpost);
    return {};
}

// Returns the earliest match, since start does not reject a name already in use; with two of the
// same name, the later one is reachable only through the vector or the pointer start returned.
// Answers nullptr when none matches.
std::shared_ptr<MessageCheckpoint> MessageCheckpointTrace::checkpointNamed(std::string_view name) const {
    for (const auto& c : checkpoints)
        if (c->name == name) return c;
    return nullptr;
}

// The trace and the caller share the returned checkpoint, so calling markEnd on it also updates
// what the trace will archive.
std::shared_ptr<MessageCheckpoint> MessageCheckpointTrace::start(std::string name) {
    auto c = std::make_shared<MessageCheckpoint>();
    c->name = std::move(name);
    c->startTime = static_cast<double>(common::continuousNanos()) / 1e9;
    checkpoints.push_back(c);
    return c;
}

void MessageCheckpointTrace::encode(common::archive::Encoder& encoder) const {
    encoder.encodeArray(kCheckpointsKey, checkpoints);
}

common::Result<void> MessageCheckpointTrace::decode(common::archive::Decoder& decoder) {
    // A trace without the key is accepted and leaves the list as it was, which is empty for a new
    // object.
    if (!decoder.containsKey(kCheckpointsKey)) return {};
    TRY_ASSIGN(checkpoints, decoder.decodeArrayOf<MessageCheckpoint>(
                                kCheckpointsKey, {std::string(MessageCheckpoint::kClassName)}));
    return {};
}

// Takes the base type: the virtual archiveClassName supplies the concrete name, so one function
// serves both kinds of trace.
common::Result<common::Bytes> archiveCheckpointTrace(const MessageCheckpointTrace& trace) {
    TRY_ASSIGN(Value archive, common::archive::archive(trace));
    return common::plist::writeBinary(archive);
}

namespace {
// Trace must be one of the two final classes, as the base declares no kClassName. The list admits
// the trace, its checkpoints and the array holding them; dropping NSArray would shut out the
// checkpoint list. The other kind of trace is not admitted, so bytes must go to the function
// matching their kind.
template <class Trace>
common::Result<std::shared_ptr<Trace>> unarchiveTrace(const common::Bytes& bytes) {
    TRY_ASSIGN(Value archive, common::plist::read(bytes));
    return common::archive::unarchive<Trace>(
        archive, {std::string(Trace::kClassName), std::string(MessageCheckpoint::kClassName), "NSArray"});
}
}  // namespace

common::Result<std::shared_ptr<OutgoingMessageCheckpointTrace>> unarchiveOutgoingCheckpointTrace(const common::Bytes& bytes) {
    return unarchiveTrace<OutgoingMessageCheckpointTrace>(bytes);
}
common::Result<std::shared_ptr<IncomingMessageCheckpointTrace>> unarchiveIncomingCheckpointTrace(const common::Bytes& bytes) {
    return unarchiveTrace<IncomingMessageCheckpointTrace>(bytes);
}

}  // namespace platform::push
