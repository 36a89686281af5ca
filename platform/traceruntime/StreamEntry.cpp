/*
 * Translates between a StreamEntry and its dictionary form, one key per field. Encoding folds the
 * kind and type into the trace id, writes the common keys, then adds the keys that belong to the
 * kind. Decoding works the other way round: it settles the kind from the trace id first, because
 * that alone can make a dictionary with a trace id malformed, then reads the keys of all kinds and
 * lets missing ones fall back to defaults. Key names are spelled out on both sides, so renaming
 * one in only one function makes the field silently decode as its default.
 */
#include "platform/traceruntime/StreamEntry.h"

namespace platform::traceruntime {

namespace {

using common::Value;

// The three activity kinds share one namespace; only the type byte from typeOf tells them apart on
// the wire.
std::uint8_t namespaceOf(const StreamEntry& entry) {
    switch (entry.kind) {
    case StreamEntryKind::ActivityCreate:
    case StreamEntryKind::ActivityTransition:
    case StreamEntryKind::UserAction: return kNamespaceActivity;
    case StreamEntryKind::TraceMessage: return kNamespaceTrace;
    case StreamEntryKind::LogMessage: return kNamespaceLog;
    }
    // Reached only by a kind outside the enumerators; namespace 0 is one that decodeStreamEntry
    // refuses.
    return 0;
}

// For activities the type follows from the kind and `entry.type` is ignored, so an activity left
// at the default type 0 still encodes correctly. Trace and log messages pass their level through.
std::uint8_t typeOf(const StreamEntry& entry) {
    switch (entry.kind) {
    case StreamEntryKind::ActivityCreate: return kActivityCreate;
    case StreamEntryKind::ActivityTransition: return kActivityTransition;
    case StreamEntryKind::UserAction: return kActivityUserAction;
    default: return entry.type;
    }
}

// An absent value leaves its key out instead of writing an empty one, which lets the decoder tell
// "none" from a string that is present but empty.
void setOptional(Value& out, const std::string& key, const std::optional<std::string>& text) {
    if (text) out.set(key, *text);
}
void setOptional(Value& out, const std::string& key, const std::optional<common::Uuid>& uuid) {
    if (uuid) out.set(key, Value(*uuid));
}

std::optional<std::string> optionalString(const Value& in, std::string_view key) {
    const std::string* text = in.stringAt(key);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}
// Both a missing key and a value that asUuid cannot turn into a UUID come out as none, without
// failing the entry.
std::optional<common::Uuid> optionalUuid(const Value& in, std::string_view key) {
    const Value* uuid = in.find(key);
    return uuid ? uuid->asUuid() : std::nullopt;
}

}  // namespace

Value encodeStreamEntry(const StreamEntry& entry) {
    Value out{common::Dictionary{}};
    out.set("action", Value::uint64(kStreamEntryAction));
    // A log error has namespace 4 and type 16, giving 4 | 16 << 8 = 0x1004 (4100); the decoder
    // takes 0x04 and 0x10 back out.
    out.set("traceid", Value::uint64(static_cast<std::uint64_t>(namespaceOf(entry)) | static_cast<std::uint64_t>(typeOf(entry)) << 8));
    out.set("timestamp", Value::uint64(entry.timestamp));
    out.set("pid", Value::int64(entry.pid));
    out.set("uniquepid", Value::uint64(entry.uniquePid));
    setOptional(out, "procuuid", entry.processImageUuid);
    setOptional(out, "procpath", entry.processImagePath);
    out.set("activity", Value::uint64(entry.activityId));
    out.set("parentactivity", Value::uint64(entry.parentActivityId));
    out.set("msgactivity", Value::uint64(entry.messageActivityId));
    out.set("thread", Value::uint64(entry.threadId));
    setOptional(out, "senderuuid", entry.senderImageUuid);
    setOptional(out, "senderpath", entry.senderImagePath);
    // The seconds decide for both keys: microseconds set without seconds are not sent, and an
    // undated entry stays undated after decoding.
    if (entry.wallSeconds) {
        out.set("timeGMTsec", Value::int64(*entry.wallSeconds));
        out.set("timeGMTusec", Value::int64(entry.wallMicroseconds));
    }
    out.set("tzminuteswest", Value::int64(entry.minutesWest));
    out.set("tzdst", Value::int64(entry.daylightSaving));
    out.set("offset", Value::uint64(entry.callSiteOffset));
    // Only the fields of the entry's own kind are sent; values left in another kind's fields are
    // dropped here.
    switch (entry.kind) {
    case StreamEntryKind::ActivityCreate:
        out.set("name", entry.activityName);
        out.set("creator", Value::uint64(entry.creatorActivityId));
        break;
    case StreamEntryKind::UserAction: out.set("useraction", entry.userAction); break;
    case StreamEntryKind::TraceMessage:
        if (entry.payload) out.set("payload", Value(*entry.payload));
        break;
    case StreamEntryKind::LogMessage:
        out.set("subsystem", entry.subsystem);
        out.set("category", entry.category);
        break;
    case StreamEntryKind::ActivityTransition: break;
    }
    // Written for whatever kind carries a message, not just trace and log entries.
    setOptional(out, "message", entry.message);
    return out;
}

common::Result<StreamEntry> decodeStreamEntry(const Value& in) {
    if (!in.isDictionary()) return common::fail(common::PlatformError::Malformed, "a stream entry is a dictionary");
    const std::optional<std::uint64_t> traceid = in.uint64At("traceid");
    if (!traceid) return common::fail(common::PlatformError::Malformed, "a stream entry without a trace id");
    // Bits above the low 16 of the trace id are ignored.
    const std::uint8_t ns = static_cast<std::uint8_t>(*traceid & 0xff), type = static_cast<std::uint8_t>(*traceid >> 8 & 0xff);
    StreamEntry entry;
    // Kept for activities too, so an activity create decodes with type 1 even if it was encoded
    // from an entry whose type was 0.
    entry.type = type;
    // Activities need an exact type match, while trace and log entries accept any type byte, so
    // unfamiliar levels still get through. The signpost namespace has no kind and ends in the
    // failure branch.
    if (ns == kNamespaceActivity && type == kActivityCreate) entry.kind = StreamEntryKind::ActivityCreate;
    else if (ns == kNamespaceActivity && type == kActivityTransition) entry.kind = StreamEntryKind::ActivityTransition;
    else if (ns == kNamespaceActivity && type == kActivityUserAction) entry.kind = StreamEntryKind::UserAction;
    else if (ns == kNamespaceTrace) entry.kind = StreamEntryKind::TraceMessage;
    else if (ns == kNamespaceLog) entry.kind = StreamEntryKind::LogMessage;
    else return common::fail(common::PlatformError::Malformed, "a stream entry of namespace " + std::to_string(ns) + " type " + std::to_string(type));
    entry.timestamp = in.uint64At("timestamp").value_or(0);
    entry.pid = static_cast<std::int32_t>(in.int64At("pid").value_or(0));
    entry.uniquePid = in.uint64At("uniquepid").value_or(0);
    entry.processImageUuid = optionalUuid(in, "procuuid");
    entry.processImagePath = optionalString(in, "procpath");
    entry.activityId = in.uint64At("activity").value_or(0);
    entry.parentActivityId = in.uint64At("parentactivity").value_or(0);
    entry.messageActivityId = in.uint64At("msgactivity").value_or(0);
    entry.threadId = in.uint64At("thread").value_or(0);
    entry.senderImageUuid = optionalUuid(in, "senderuuid");
    entry.senderImagePath = optionalString(in, "senderpath");
    // No default here, unlike the neighbouring numbers: none means nobody has dated the entry,
    // which differs from second 0.
    entry.wallSeconds = in.int64At("timeGMTsec");
    entry.wallMicroseconds = static_cast<std::int32_t>(in.int64At("timeGMTusec").value_or(0));
    entry.minutesWest = static_cast<std::int32_t>(in.int64At("tzminuteswest").value_or(0));
    entry.daylightSaving = static_cast<std::int32_t>(in.int64At("tzdst").value_or(0));
    entry.callSiteOffset = static_cast<std::uint32_t>(in.uint64At("offset").value_or(0));
    // The by-kind fields are read without looking at the kind; for an entry from encodeStreamEntry
    // the other kinds' keys are absent and give empty or zero.
    entry.activityName = optionalString(in, "name").value_or("");
    entry.creatorActivityId = in.uint64At("creator").value_or(0);
    entry.userAction = optionalString(in, "useraction").value_or("");
    if (const common::Dictionary* payload = in.dictionaryAt("payload")) entry.payload = *payload;
    entry.subsystem = optionalString(in, "subsystem").value_or("");
    entry.category = optionalString(in, "category").value_or("");
    entry.message = optionalString(in, "message");
    return entry;
}

}  // namespace platform::traceruntime
