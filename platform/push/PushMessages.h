#pragma once
// The push messages clients and the daemon exchange: an incoming message (a push the daemon
// hands a client) and an outgoing message (one a client asks the daemon to send), each with a
// dictionary form that travels in the protocol's "message" key, and the checkpoint trace of an
// outgoing message, which travels as a keyed archive.
//
// Dictionaries from a peer are untrusted: every field is type-checked and a field of the wrong
// type reads as absent.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/archive/Archivable.h"
#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::push {

// Priorities a push carries.
inline constexpr std::int64_t kLowPriority = 1;
inline constexpr std::int64_t kHighPriority = 10;

namespace message_keys {
inline constexpr std::string_view kTopic = "topic";
inline constexpr std::string_view kUserInfo = "userInfo";
inline constexpr std::string_view kToken = "token";
inline constexpr std::string_view kGuid = "guid";
inline constexpr std::string_view kPriority = "priority";
inline constexpr std::string_view kCorrelationIdentifier = "correlationIdentifier";
inline constexpr std::string_view kTimestamp = "timestamp";
inline constexpr std::string_view kTracingUUID = "tracingUUID";
inline constexpr std::string_view kIdentifier = "identifier";
inline constexpr std::string_view kExpirationDate = "expirationDate";
inline constexpr std::string_view kCritical = "critical";
inline constexpr std::string_view kPayloadFormat = "payloadFormat";
inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kFromStorage = "fromStorage";
inline constexpr std::string_view kLastMessageFromStorage = "lastMessageFromStorage";
inline constexpr std::string_view kTracingEnabled = "tracingEnabled";
}  // namespace message_keys

// How an outgoing message's payload goes to the server.
inline constexpr std::int64_t kPayloadFormatJSON = 0;
inline constexpr std::int64_t kPayloadFormatPropertyList = 1;

struct IncomingMessage {
    std::optional<std::string> topic;
    common::Dictionary userInfo;
    std::optional<common::Bytes> token;
    std::optional<std::string> guid;  // the daemon's stored copy, to acknowledge
    std::int64_t priority = kHighPriority;
    std::optional<std::string> correlationIdentifier;
    std::optional<common::Date> timestamp;
    std::optional<common::Bytes> tracingUUID;
    std::uint32_t identifier = 0;  // the server's message id
    bool fromStorage = false;      // the server had kept it while the device was away
    bool lastMessageFromStorage = false;
    bool tracingEnabled = false;

    common::Dictionary dictionaryRepresentation() const;
    static IncomingMessage fromDictionary(const common::Dictionary& dictionary);
    std::string description() const;
};

class OutgoingMessageCheckpointTrace;

struct OutgoingMessage {
    std::optional<std::string> topic;
    common::Dictionary userInfo;
    std::optional<common::Bytes> token;
    std::int64_t priority = kHighPriority;
    std::uint64_t identifier = 0;  // the client's message id
    std::optional<std::string> correlationIdentifier;
    std::optional<common::Date> timestamp;
    std::optional<common::Date> expirationDate;
    // A critical message's late acknowledgement makes the daemon probe and renew its connection.
    bool critical = false;
    std::int64_t payloadFormat = kPayloadFormatJSON;
    // Seconds the server has to acknowledge it; 0: the expiration date's, else the daemon's default.
    std::uint64_t timeout = 0;
    // Sends left after a failed one, for messages the daemon makes itself (never sent by clients).
    std::uint32_t retries = 0;
    // The identifier the server sees, for messages the daemon makes itself: each resend is the
    // same message to the server. None: the daemon's queue numbers the message.
    std::optional<std::uint32_t> wireIdentifier;
    // Names the message while the paired device sends it for this one.
    std::optional<std::string> guid;
    // Travels beside the dictionary (as its own archive), never in it.
    std::shared_ptr<OutgoingMessageCheckpointTrace> checkpointTrace;

    // An eager message wants the connection now: a high-priority one.
    bool isEager() const { return priority >= kHighPriority; }
    common::Dictionary dictionaryRepresentation() const;
    static OutgoingMessage fromDictionary(const common::Dictionary& dictionary);
    std::string description() const;
};

// One step of a message's way (sent to the daemon, stored, sent to a client), timed.
class MessageCheckpoint final : public common::archive::Archivable {
public:
    static constexpr std::string_view kClassName = "ZEPMessageCheckpoint";

    std::string name;
    double startTime = 0;  // continuous clock, seconds
    std::optional<double> endTime;
    bool touchLogging = false;
    std::uint64_t signpostIdentifier = 0;  // 0: none

    void markEnd();

    std::string_view archiveClassName() const override { return kClassName; }
    void encode(common::archive::Encoder& encoder) const override;
    common::Result<void> decode(common::archive::Decoder& decoder) override;
};

// The checkpoints of one message, in order.
class MessageCheckpointTrace : public common::archive::Archivable {
public:
    std::vector<std::shared_ptr<MessageCheckpoint>> checkpoints;

    std::shared_ptr<MessageCheckpoint> checkpointNamed(std::string_view name) const;
    std::shared_ptr<MessageCheckpoint> start(std::string name);

    void encode(common::archive::Encoder& encoder) const override;
    common::Result<void> decode(common::archive::Decoder& decoder) override;
};

class OutgoingMessageCheckpointTrace final : public MessageCheckpointTrace {
public:
    static constexpr std::string_view kClassName = "ZEPOutgoingMessageCheckpointTrace";
    static constexpr std::string_view kSendToDaemon = "ZEPSendToDaemon";
    // In the daemon: waiting in its queue, then waiting for the server's acknowledgement.
    static constexpr std::string_view kMessageOnQueue = "ZEPMessageOnQueue";
    static constexpr std::string_view kWaitForACK = "ZEPWaitForACK";
    // The whole way, when the sender started one.
    static constexpr std::string_view kOutgoingMessage = "ZEPOutgoingMessage";
    std::string_view archiveClassName() const override { return kClassName; }
};

class IncomingMessageCheckpointTrace final : public MessageCheckpointTrace {
public:
    static constexpr std::string_view kClassName = "ZEPIncomingMessageCheckpointTrace";
    static constexpr std::string_view kSendToClient = "ZEPSendToClient";
    std::string_view archiveClassName() const override { return kClassName; }
};

// The keyed archive as binary property-list bytes, and back with only the trace's own classes
// allowed (a peer's archive naming any other class fails).
common::Result<common::Bytes> archiveCheckpointTrace(const MessageCheckpointTrace& trace);
common::Result<std::shared_ptr<OutgoingMessageCheckpointTrace>> unarchiveOutgoingCheckpointTrace(const common::Bytes& bytes);
common::Result<std::shared_ptr<IncomingMessageCheckpointTrace>> unarchiveIncomingCheckpointTrace(const common::Bytes& bytes);

}  // namespace platform::push
