#pragma once
// Metric records: one immutable record per connection or delivery event, in three forms: its
// name (analytics), a flat dictionary (analytics and real-time reports) and a wireless-metrics
// message under a numeric identifier (component 19 in the upper half, the event below).
//
// A record is a list of fields in the initializer's order, each with its dictionary key and
// its message field; the message numbers its fields 1, 2, ... in the order the table gives
// them (the GUID has none). The factories below take every field in that order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value/Value.h"

namespace zepd {

inline constexpr std::uint32_t kZEPTLMComponent = 19;

enum class ZEPTLMMetricType : std::uint32_t {
    PushConnectionConnected = 0x130001,
    PushConnectionDisconnected = 0x130002,
    PushSent = 0x130003,
    PushReceived = 0x130004,
    PushKeepAliveSent = 0x130005,
    PushKeepAliveFailed = 0x130006,
    PushReceivedSlow = 0x130007,
    PushReceivedDropped = 0x130008,
    PushFilterSent = 0x130019,
    PushFilterChanged = 0x13001A,
    PushTopicPolicyChanged = 0x13001B,
    PushProxyManagerSend = 0x13001C,
    PushProxyManagerReceive = 0x13001D,
};

// The real-time report types of the five connection-level events.
inline constexpr std::uint16_t BWKReportingTypePushConnectionConnected = 5001;
inline constexpr std::uint16_t BWKReportingTypePushConnectionDisconnected = 5002;
inline constexpr std::uint16_t BWKReportingTypePushSent = 5003;
inline constexpr std::uint16_t BWKReportingTypePushKeepAliveSent = 5004;
inline constexpr std::uint16_t BWKReportingTypePushKeepAliveFailed = 5005;

// A boxed number that may be absent.
using ZEPMetricNumber = std::optional<double>;

class ZEPMetricRecord {
public:
    enum class Kind { String, Number, Unsigned, Int, Bool };
    // Message conversions of number fields: signed for link quality, topic counts and generic
    // errors, unsigned otherwise.
    enum class MessageType { None, Unsigned, Signed, Text, Boolean };
    struct Field {
        std::string name;  // the getter
        std::string dictionaryKey;
        std::string messageField;  // empty: not in the message
        Kind kind = Kind::Number;
        MessageType messageType = MessageType::Unsigned;
        std::optional<std::string> text;  // String
        ZEPMetricNumber number;           // Number
        std::int64_t scalar = 0;          // Unsigned, Int, Bool
    };

    ZEPMetricRecord(std::string name, ZEPTLMMetricType identifier, std::optional<std::uint16_t> rtcType,
                    std::vector<Field> fields);

    const std::string& name() const { return name_; }
    std::uint32_t tlmIdentifier() const { return static_cast<std::uint32_t>(identifier_); }
    std::optional<std::uint16_t> rtcType() const { return rtcType_; }
    const std::vector<Field>& fields() const { return fields_; }
    const Field* field(std::string_view name) const;

    // String and number fields only when present; scalars always; bools as booleans.
    common::Dictionary dictionaryRepresentation() const;
    // The wireless-metrics message: every set field (a present string or number, a scalar that
    // is not zero, a true bool), numbered in order; logs the event at debug level.
    common::Bytes tlmRepresentation() const;

private:
    std::string name_;
    ZEPTLMMetricType identifier_;
    std::optional<std::uint16_t> rtcType_;
    std::vector<Field> fields_;
};

// The record classes, named as their events; arguments in initializer order.
ZEPMetricRecord ZEPPushConnectionConnectedMetric(std::optional<std::string> guid, ZEPMetricNumber connectDuration,
                                                 std::uint32_t connectionType, ZEPMetricNumber linkQuality,
                                                 std::uint32_t dualChannelState, ZEPMetricNumber dnsTimeMilliSeconds,
                                                 ZEPMetricNumber tlsTimeMilliSeconds);
ZEPMetricRecord ZEPPushConnectionDisconnectedMetric(std::optional<std::string> guid, std::uint32_t connectionType,
                                                    ZEPMetricNumber linkQuality, std::uint32_t error,
                                                    std::uint32_t sslError, ZEPMetricNumber genericError);
ZEPMetricRecord ZEPPushSentMetric(std::optional<std::string> guid, std::uint32_t connectionType,
                                  ZEPMetricNumber linkQuality, std::uint32_t dualChannelState, ZEPMetricNumber flushes,
                                  ZEPMetricNumber sendDuration, ZEPMetricNumber payloadSize, std::uint32_t error,
                                  std::optional<std::string> topic);
// Received, received slow and received dropped share their fields.
ZEPMetricRecord ZEPPushReceivedMetric(ZEPTLMMetricType which, std::optional<std::string> guid,
                                      std::uint32_t connectionType, ZEPMetricNumber linkQuality,
                                      std::uint32_t dualChannelState, ZEPMetricNumber receiveOffset,
                                      ZEPMetricNumber payloadSize, ZEPMetricNumber isFromStorage,
                                      std::optional<std::string> topic);
// Sent carries the acknowledgement duration; failed does not (pass none).
ZEPMetricRecord ZEPPushKeepAliveMetric(bool sent, std::optional<std::string> guid, std::uint32_t version,
                                       std::uint32_t connectionType, ZEPMetricNumber linkQuality,
                                       std::uint32_t dualChannelState, ZEPMetricNumber timeSinceLastSuccessfulKeepAlive,
                                       ZEPMetricNumber timeSinceConnected, ZEPMetricNumber lastKeepAliveInterval,
                                       ZEPMetricNumber keepAliveACKDuration, ZEPMetricNumber currentGrowthStage);
ZEPMetricRecord ZEPPushFilterSentMetric(std::optional<std::string> guid, std::uint32_t connectionType,
                                        ZEPMetricNumber linkQuality, std::uint32_t reason);
ZEPMetricRecord ZEPPushFilterChangedMetric(std::optional<std::string> guid, std::int32_t changedReason,
                                           ZEPMetricNumber topicsCount, std::optional<std::string> topic);
ZEPMetricRecord ZEPPushTopicPolicyChangedMetric(std::optional<std::string> guid, std::optional<std::string> topic,
                                                std::int32_t changedReason, bool didCauseFilterChange);
ZEPMetricRecord ZEPPushProxyManagerMetric(bool send, std::optional<std::string> guid, std::int32_t messageCommand,
                                          std::optional<std::string> topic, bool isNearby);

// "ZEPTLMMetricTypePushSent" and so on; "Unknown" for the others.
std::string_view NSStringDescriptionFromZEPTLMMetricType(std::uint32_t type);

}  // namespace zepd
