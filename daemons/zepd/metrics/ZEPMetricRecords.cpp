/*
 * Describes each push event as a list of typed fields and turns that list into a dictionary or a
 * numbered binary message. The factories build the list through small helpers that put the value
 * in the slot matching the field's kind; the two representation methods later read the slot back
 * by that kind. Field order is part of the message format, since numbers are counted off while
 * walking the list and are stored nowhere. The two outputs treat missing values differently: the
 * dictionary keeps zero scalars and false, the message drops them.
 */
#include "daemons/zepd/metrics/ZEPMetricRecords.h"

#include <cmath>

#include "common/log/Log.h"
#include "platform/pb/DataWriter.h"

namespace zepd {

namespace {

const common::Log kTelemetryLog{"com.tamsor.zepd", "telemetry"};

using Field = ZEPMetricRecord::Field;
using Kind = ZEPMetricRecord::Kind;
using MessageType = ZEPMetricRecord::MessageType;

// Fills in the description only and leaves text, number and scalar at their empty defaults. The
// helper that calls it must then set the slot belonging to kind, because readers choose the slot
// from kind alone.
Field field(std::string name, std::string key, std::string messageField, Kind kind, MessageType type) {
    Field f;
    f.name = std::move(name);
    f.dictionaryKey = std::move(key);
    f.messageField = std::move(messageField);
    f.kind = kind;
    f.messageType = type;
    return f;
}

// An absent value stays absent and is skipped by both outputs. An empty but present string is
// different: it goes into the dictionary and is written to the message with length 0.
Field text(std::string name, std::string key, std::string messageField, std::optional<std::string> value) {
    Field f = field(std::move(name), std::move(key), std::move(messageField), Kind::String, MessageType::Text);
    f.text = std::move(value);
    return f;
}
// The default conversion keeps just the low 32 bits as an unsigned value, so a quantity that can
// be negative needs MessageType::Signed.
Field number(std::string name, std::string key, std::string messageField, ZEPMetricNumber value,
             MessageType type = MessageType::Unsigned) {
    Field f = field(std::move(name), std::move(key), std::move(messageField), Kind::Number, type);
    f.number = value;
    return f;
}
// The 64-bit scalar holds the whole uint32 range, so 4294967295 stays positive and casts back
// exactly.
Field unsignedField(std::string name, std::string key, std::string messageField, std::uint32_t value) {
    Field f = field(std::move(name), std::move(key), std::move(messageField), Kind::Unsigned, MessageType::Unsigned);
    f.scalar = value;
    return f;
}
Field intField(std::string name, std::string key, std::string messageField, std::int32_t value) {
    Field f = field(std::move(name), std::move(key), std::move(messageField), Kind::Int, MessageType::Signed);
    f.scalar = value;
    return f;
}
// Stored as 1 or 0, which makes false count as unset for the message while the dictionary still
// gets an explicit false.
Field boolField(std::string name, std::string key, std::string messageField, bool value) {
    Field f = field(std::move(name), std::move(key), std::move(messageField), Kind::Bool, MessageType::Boolean);
    f.scalar = value ? 1 : 0;
    return f;
}
// The empty message field keeps the GUID out of the message and out of its debug log, and uses up
// no field number. The GUID is therefore visible only in the dictionary and through the field
// accessors.
Field guidField(std::optional<std::string> guid) { return text("guid", "guid", "", std::move(guid)); }
// Signed, so that a negative link quality keeps its value in the message.
Field linkQualityField(ZEPMetricNumber lq) {
    return number("linkQuality", "linkQuality", "linkQuality", lq, MessageType::Signed);
}
Field connectionTypeField(std::uint32_t type) { return unsignedField("connectionType", "connectionType", "connectionType", type); }
Field dualChannelField(std::uint32_t state) {
    return unsignedField("dualChannelState", "dualChannelState", "dualChannelState", state);
}

// Decides what the message contains; the dictionary does not use it. Optional kinds are tested for
// presence, so a Number holding 0 is set, whereas the other kinds are tested for a nonzero value,
// so an Unsigned 0 is not.
bool isSet(const Field& f) {
    switch (f.kind) {
    case Kind::String: return f.text.has_value();
    case Kind::Number: return f.number.has_value();
    default: return f.scalar != 0;
    }
}

}  // namespace

// Takes the fields as given, with no check of kinds, names or order; the factories are responsible
// for those.
ZEPMetricRecord::ZEPMetricRecord(std::string name, ZEPTLMMetricType identifier, std::optional<std::uint16_t> rtcType,
                                 std::vector<Field> fields)
    : name_(std::move(name)), identifier_(identifier), rtcType_(rtcType), fields_(std::move(fields)) {}

// Matches the field's name, not its dictionary key or message field: "connectDuration" finds the
// connect time, while its key "connectionDuration" gives nullptr. The pointer refers into the
// record's own list and must not outlive the record.
const Field* ZEPMetricRecord::field(std::string_view name) const {
    for (const Field& f : fields_)
        if (f.name == name) return &f;
    return nullptr;
}

// Numbers stay doubles here, so a duration of 12.7 keeps its fraction, unlike in the message. Keys
// can differ from field names, so consumers must look values up by dictionaryKey.
common::Dictionary ZEPMetricRecord::dictionaryRepresentation() const {
    common::Dictionary d;
    for (const Field& f : fields_) {
        switch (f.kind) {
        case Kind::String:
            if (f.text) d.emplace(f.dictionaryKey, common::Value(*f.text));
            break;
        case Kind::Number:
            if (f.number) d.emplace(f.dictionaryKey, common::Value(*f.number));
            break;
        // Narrowing loses nothing, because unsignedField and intField filled the scalar from
        // 32-bit values of the same signedness.
        case Kind::Unsigned: d.emplace(f.dictionaryKey, common::Value::uint32(static_cast<std::uint32_t>(f.scalar))); break;
        case Kind::Int: d.emplace(f.dictionaryKey, common::Value::int32(static_cast<std::int32_t>(f.scalar))); break;
        case Kind::Bool: d.emplace(f.dictionaryKey, common::Value(f.scalar != 0)); break;
        }
    }
    return d;
}

// Walks the fields once, numbering, logging and encoding each as a protobuf field. With every
// value absent or zero the writer receives nothing.
common::Bytes ZEPMetricRecord::tlmRepresentation() const {
    platform::pb::DataWriter writer;
    std::uint32_t number = 0;
    kTelemetryLog.debug("Event: %{public}s", name_);
    for (const Field& f : fields_) {
        // Must come before the increment, so that a field outside the message does not shift the
        // numbers of those after it.
        if (f.messageField.empty()) continue;
        // Counts before the isSet test, so an unset field leaves a gap instead of renumbering the
        // rest. In PushSent, linkQuality is 2 and dualChannelState 3; without a link quality, the
        // state is still 3.
        ++number;
        if (!isSet(f)) continue;
        // The optionals can be dereferenced here, and in the encoding below, only because isSet
        // has already confirmed a value.
        kTelemetryLog.debug("  %{public}s: %@", f.messageField, f.kind == Kind::String ? common::Value(*f.text)
                                                                  : f.kind == Kind::Number ? common::Value(*f.number)
                                                                                            : common::Value::int64(f.scalar));
        // Strings use wire type 2: the tag, then the length in bytes, then the raw bytes with no
        // terminator.
        if (f.kind == Kind::String) {
            writer.writeTag(number, 2);
            writer.writeVarint(f.text->size());
            writer.writeBytes(f.text->data(), f.text->size());
            continue;
        }
        // Fractions are cut toward zero: 12.9 becomes 12 and -3.7 becomes -3. A present 0.4 is
        // written as 0, not omitted, because isSet looked at presence and not at the truncated
        // result.
        std::int64_t value = f.kind == Kind::Number ? static_cast<std::int64_t>(std::trunc(*f.number)) : f.scalar;
        writer.writeTag(number, 0);
        // A signed value is narrowed to 32 bits and then sign-extended to 64, as protobuf encodes
        // a negative int32: -1 becomes a ten-byte varint. Everything else, booleans included,
        // takes the other branch and is written as an unsigned 32-bit value.
        if (f.messageType == MessageType::Signed)
            writer.writeVarint(static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value))));
        else
            writer.writeVarint(static_cast<std::uint32_t>(value));
    }
    return writer.takeData();
}

// Name, key and message field differ for several entries here: the dns time is
// "dnsResolutionTimeMilliseconds", "dnsTimeMilliSeconds" and "dnsDuration" in turn. In the message
// connectDuration is 1 and the tls time 6; inserting a field between them would renumber what
// follows.
ZEPMetricRecord ZEPPushConnectionConnectedMetric(std::optional<std::string> guid, ZEPMetricNumber connectDuration,
                                                 std::uint32_t connectionType, ZEPMetricNumber linkQuality,
                                                 std::uint32_t dualChannelState, ZEPMetricNumber dns, ZEPMetricNumber tls) {
    return ZEPMetricRecord("PushConnectionConnected", ZEPTLMMetricType::PushConnectionConnected,
                           BWKReportingTypePushConnectionConnected,
                           {guidField(std::move(guid)),
                            number("connectDuration", "connectionDuration", "connectDuration", connectDuration),
                            connectionTypeField(connectionType), linkQualityField(linkQuality),
                            dualChannelField(dualChannelState),
                            number("dnsResolutionTimeMilliseconds", "dnsTimeMilliSeconds", "dnsDuration", dns),
                            number("tlsHandshakeTimeMilliseconds", "tlsTimeMilliSeconds", "tlsDuration", tls)});
}

// genericError is an optional signed number, so a present 0 is still sent and negative codes
// survive. error and sslError are plain scalars, and their 0 is dropped from the message.
ZEPMetricRecord ZEPPushConnectionDisconnectedMetric(std::optional<std::string> guid, std::uint32_t connectionType,
                                                    ZEPMetricNumber linkQuality, std::uint32_t error,
                                                    std::uint32_t sslError, ZEPMetricNumber genericError) {
    return ZEPMetricRecord("PushConnectionDisconnected", ZEPTLMMetricType::PushConnectionDisconnected,
                           BWKReportingTypePushConnectionDisconnected,
                           {guidField(std::move(guid)), connectionTypeField(connectionType), linkQualityField(linkQuality),
                            unsignedField("error", "error", "error", error),
                            unsignedField("sslError", "sslError", "sslError", sslError),
                            number("genericError", "genericError", "genericError", genericError, MessageType::Signed)});
}

// Message numbers run from connectionType as 1 to topic as 8, with error as 7.
ZEPMetricRecord ZEPPushSentMetric(std::optional<std::string> guid, std::uint32_t connectionType,
                                  ZEPMetricNumber linkQuality, std::uint32_t dualChannelState, ZEPMetricNumber flushes,
                                  ZEPMetricNumber sendDuration, ZEPMetricNumber payloadSize, std::uint32_t error,
                                  std::optional<std::string> topic) {
    return ZEPMetricRecord("PushSent", ZEPTLMMetricType::PushSent, BWKReportingTypePushSent,
                           {guidField(std::move(guid)), connectionTypeField(connectionType), linkQualityField(linkQuality),
                            dualChannelField(dualChannelState), number("flushes", "flushes", "flushes", flushes),
                            number("sendDuration", "sendDuration", "sendDuration", sendDuration),
                            number("payloadSize", "payloadSize", "payloadSize", payloadSize),
                            unsignedField("error", "error", "error", error), text("topic", "topic", "topic", std::move(topic))});
}

// Only the slow and dropped identifiers are recognised by name; any other value of which is named
// "PushReceived" but keeps its own identifier. Callers must therefore pass one of the three
// received types.
ZEPMetricRecord ZEPPushReceivedMetric(ZEPTLMMetricType which, std::optional<std::string> guid,
                                      std::uint32_t connectionType, ZEPMetricNumber linkQuality,
                                      std::uint32_t dualChannelState, ZEPMetricNumber receiveOffset,
                                      ZEPMetricNumber payloadSize, ZEPMetricNumber isFromStorage,
                                      std::optional<std::string> topic) {
    const char* name = which == ZEPTLMMetricType::PushReceivedSlow      ? "PushReceivedSlow"
                       : which == ZEPTLMMetricType::PushReceivedDropped ? "PushReceivedDropped"
                                                                        : "PushReceived";
    return ZEPMetricRecord(name, which, std::nullopt,
                           {guidField(std::move(guid)), connectionTypeField(connectionType), linkQualityField(linkQuality),
                            dualChannelField(dualChannelState),
                            number("receiveOffset", "receiveOffset", "receiveOffset", receiveOffset),
                            number("payloadSize", "payloadSize", "payloadSize", payloadSize),
                            number("isFromStorage", "isFromStorage", "isFromStorage", isFromStorage),
                            text("topic", "topic", "topic", std::move(topic))});
}

// Both outcomes share the fields up to lastKeepAliveInterval, so the list is built once and then
// extended according to sent, which also selects the name, identifier and report type.
ZEPMetricRecord ZEPPushKeepAliveMetric(bool sent, std::optional<std::string> guid, std::uint32_t version,
                                       std::uint32_t connectionType, ZEPMetricNumber linkQuality,
                                       std::uint32_t dualChannelState, ZEPMetricNumber sinceLastSuccess,
                                       ZEPMetricNumber sinceConnected, ZEPMetricNumber lastInterval,
                                       ZEPMetricNumber ackDuration, ZEPMetricNumber growthStage) {
    std::vector<Field> fields{guidField(std::move(guid)),
                              unsignedField("version", "version", "keepAliveVersion", version),
                              connectionTypeField(connectionType),
                              linkQualityField(linkQuality),
                              dualChannelField(dualChannelState),
                              number("timeSinceLastSuccessfulKeepAlive", "timeSinceLastSuccessfulKeepAlive",
                                     "timeSinceLastSuccessfulKeepAlive", sinceLastSuccess),
                              number("timeSinceConnected", "timeSinceConnected", "timeSinceConnected", sinceConnected),
                              number("lastKeepAliveInterval", "lastKeepAliveInterval", "lastKeepAliveInterval", lastInterval)};
    // Has to be added before the growth stage, since its place in the list fixes its message
    // number as 8. For a failed keep-alive, any ackDuration passed in is ignored.
    if (sent) fields.push_back(number("keepAliveACKDuration", "keepAliveAckDuration", "keepAliveACKDuration", ackDuration));
    // Being last, the growth stage is number 9 in the sent message but 8 in the failed one, so the
    // two messages must be decoded by their own layouts.
    fields.push_back(number("currentGrowthStage", "growthStage", "currentGrowthStage", growthStage));
    if (sent)
        return ZEPMetricRecord("PushKeepAliveSent", ZEPTLMMetricType::PushKeepAliveSent, BWKReportingTypePushKeepAliveSent,
                               std::move(fields));
    return ZEPMetricRecord("PushKeepAliveFailed", ZEPTLMMetricType::PushKeepAliveFailed,
                           BWKReportingTypePushKeepAliveFailed, std::move(fields));
}

// The reason is "reason" in the dictionary but "sentReason" in the message, where it is number 3
// and is left out when 0.
ZEPMetricRecord ZEPPushFilterSentMetric(std::optional<std::string> guid, std::uint32_t connectionType,
                                        ZEPMetricNumber linkQuality, std::uint32_t reason) {
    return ZEPMetricRecord("PushFilterSent", ZEPTLMMetricType::PushFilterSent, std::nullopt,
                           {guidField(std::move(guid)), connectionTypeField(connectionType), linkQualityField(linkQuality),
                            unsignedField("reason", "reason", "sentReason", reason)});
}

// The reason is filed under the key "reason" although the field is named changedReason. The count
// is signed in the message, so a negative count keeps its sign.
ZEPMetricRecord ZEPPushFilterChangedMetric(std::optional<std::string> guid, std::int32_t changedReason,
                                           ZEPMetricNumber topicsCount, std::optional<std::string> topic) {
    return ZEPMetricRecord("PushFilterChanged", ZEPTLMMetricType::PushFilterChanged, std::nullopt,
                           {guidField(std::move(guid)), intField("changedReason", "reason", "changedReason", changedReason),
                            number("topicsCount", "topicsCount", "changedTopicsCount", topicsCount, MessageType::Signed),
                            text("topic", "topic", "topic", std::move(topic))});
}

// Topic precedes the reason here, giving topic 1, change 2 and didCauseFilterChange 3. A false
// flag shows in the dictionary but is absent from the message.
ZEPMetricRecord ZEPPushTopicPolicyChangedMetric(std::optional<std::string> guid, std::optional<std::string> topic,
                                                std::int32_t changedReason, bool didCauseFilterChange) {
    return ZEPMetricRecord("PushTopicPolicyChanged", ZEPTLMMetricType::PushTopicPolicyChanged, std::nullopt,
                           {guidField(std::move(guid)), text("topic", "topic", "topic", std::move(topic)),
                            intField("changedReason", "reason", "change", changedReason),
                            boolField("didCauseFilterChange", "didCauseFilterChange", "didCauseFilterChange",
                                      didCauseFilterChange)});
}

// send selects name and identifier together so the two cannot disagree; the fields are the same in
// both directions. A messageCommand of 0 is missing from the message yet present in the
// dictionary.
ZEPMetricRecord ZEPPushProxyManagerMetric(bool send, std::optional<std::string> guid, std::int32_t messageCommand,
                                          std::optional<std::string> topic, bool isNearby) {
    return ZEPMetricRecord(send ? "PushProxyManagerSend" : "PushProxyManagerReceive",
                           send ? ZEPTLMMetricType::PushProxyManagerSend : ZEPTLMMetricType::PushProxyManagerReceive,
                           std::nullopt,
                           {guidField(std::move(guid)), intField("messageCommand", "command", "messageCommand", messageCommand),
                            text("topic", "topic", "topic", std::move(topic)),
                            boolField("isNearby", "isNearby", "isNearby", isNearby)});
}

// The enum has a fixed 32-bit underlying type, so casting an arbitrary number is well defined and
// unlisted values reach the default. The returned views point at string literals and stay valid
// for the life of the process.
std::string_view NSStringDescriptionFromZEPTLMMetricType(std::uint32_t type) {
    switch (static_cast<ZEPTLMMetricType>(type)) {
    case ZEPTLMMetricType::PushConnectionConnected: return "ZEPTLMMetricTypePushConnectionConnected";
    case ZEPTLMMetricType::PushConnectionDisconnected: return "ZEPTLMMetricTypePushConnectionDisconnected";
    case ZEPTLMMetricType::PushSent: return "ZEPTLMMetricTypePushSent";
    case ZEPTLMMetricType::PushReceived: return "ZEPTLMMetricTypePushReceived";
    case ZEPTLMMetricType::PushKeepAliveSent: return "ZEPTLMMetricTypePushKeepAliveSent";
    case ZEPTLMMetricType::PushKeepAliveFailed: return "ZEPTLMMetricTypePushKeepAliveFailed";
    case ZEPTLMMetricType::PushReceivedSlow: return "ZEPTLMMetricTypePushReceivedSlow";
    case ZEPTLMMetricType::PushFilterSent: return "ZEPTLMMetricTypePushFilterSent";
    case ZEPTLMMetricType::PushFilterChanged: return "ZEPTLMMetricTypePushFilterChanged";
    case ZEPTLMMetricType::PushTopicPolicyChanged: return "ZEPTLMMetricTypePushTopicPolicyChanged";
    default: return "Unknown";
    }
}

}  // namespace zepd
