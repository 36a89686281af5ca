/*
 * Builds one metric record per call from its arguments and passes it straight to submit, which
 * hands that same record to the loggers in turn. Nothing is kept between calls: the record is a
 * temporary that lives until submit returns, and lasting state belongs to the logger instances.
 * The flag given to submit decides whether the real-time logger sees the record, and it is true
 * for the five events whose factories set a real-time report type. The functions at the end are
 * pure: they reduce error codes and channel flags to small unsigned numbers suited to a record's
 * scalar fields.
 */
#include "daemons/zepd/metrics/ZEPMetricLogging.h"

#include "daemons/zepd/metrics/ZEPMetricLoggers.h"

namespace zepd {

namespace {

// realTime has to agree with the record's rtcType(): factories of events submitted with true set
// one, those submitted with false leave it empty, so a new event must choose both together. The
// record is only borrowed here, so a logger that works later must copy what it needs.
void submit(const ZEPMetricRecord& record, bool realTime) {
    ZEPTLMLogger::logger().logMetric(record);
    ZEPCoreAnalyticsLogger::logger().logMetric(record);
    if (realTime) ZEPRTCLogger::logger().logMetric(record);
}

}  // namespace

// A caller without a dns or tls timing passes std::nullopt, not 0: an absent number is left out of
// the record's output, while a present 0 is written as a measured zero.
void ZEPTLMLogPushConnectionConnected(OptString guid, ZEPMetricNumber connectDuration, std::uint32_t connectionType,
                                      ZEPMetricNumber linkQuality, std::uint32_t dualChannelState, ZEPMetricNumber dns,
                                      ZEPMetricNumber tls) {
    submit(ZEPPushConnectionConnectedMetric(std::move(guid), connectDuration, connectionType, linkQuality,
                                            dualChannelState, dns, tls),
           true);
}

void ZEPTLMLogPushConnectionDisconnected(OptString guid, std::uint32_t connectionType, ZEPMetricNumber linkQuality,
                                         std::uint32_t error, std::uint32_t sslError, ZEPMetricNumber genericError) {
    submit(ZEPPushConnectionDisconnectedMetric(std::move(guid), connectionType, linkQuality, error, sslError, genericError),
           true);
}

// Integers convert silently to ZEPMetricNumber and neighbouring parameters share types, so swapped
// arguments still compile. Keep this order in step with the factory's.
void ZEPTLMLogPushSent(OptString guid, std::uint32_t connectionType, ZEPMetricNumber linkQuality,
                       std::uint32_t dualChannelState, ZEPMetricNumber flushes, ZEPMetricNumber sendDuration,
                       ZEPMetricNumber payloadSize, std::uint32_t error, OptString topic) {
    submit(ZEPPushSentMetric(std::move(guid), connectionType, linkQuality, dualChannelState, flushes, sendDuration,
                             payloadSize, error, std::move(topic)),
           true);
}

// The three received variants build the same fields and differ only in the identifier, from which
// the factory picks the event name.
void ZEPTLMLogPushReceived(OptString guid, std::uint32_t connectionType, ZEPMetricNumber linkQuality,
                           std::uint32_t dualChannelState, ZEPMetricNumber receiveOffset, ZEPMetricNumber payloadSize,
                           ZEPMetricNumber isFromStorage, OptString topic) {
    submit(ZEPPushReceivedMetric(ZEPTLMMetricType::PushReceived, std::move(guid), connectionType, linkQuality,
                                 dualChannelState, receiveOffset, payloadSize, isFromStorage, std::move(topic)),
           false);
}

void ZEPTLMLogPushReceivedSlow(OptString guid, std::uint32_t connectionType, ZEPMetricNumber linkQuality,
                               std::uint32_t dualChannelState, ZEPMetricNumber receiveOffset,
                               ZEPMetricNumber payloadSize, ZEPMetricNumber isFromStorage, OptString topic) {
    submit(ZEPPushReceivedMetric(ZEPTLMMetricType::PushReceivedSlow, std::move(guid), connectionType, linkQuality,
                                 dualChannelState, receiveOffset, payloadSize, isFromStorage, std::move(topic)),
           false);
}

void ZEPTLMLogPushReceivedDropped(OptString guid, std::uint32_t connectionType, ZEPMetricNumber linkQuality,
                                  std::uint32_t dualChannelState, ZEPMetricNumber receiveOffset,
                                  ZEPMetricNumber payloadSize, ZEPMetricNumber isFromStorage, OptString topic) {
    submit(ZEPPushReceivedMetric(ZEPTLMMetricType::PushReceivedDropped, std::move(guid), connectionType, linkQuality,
                                 dualChannelState, receiveOffset, payloadSize, isFromStorage, std::move(topic)),
           false);
}

// Success is recorded as the PushKeepAliveSent event; the leading true selects that name and
// identifier and adds the acknowledgement duration.
void ZEPTLMLogPushKeepAliveSucceeded(OptString guid, std::uint32_t version, std::uint32_t connectionType,
                                     ZEPMetricNumber linkQuality, std::uint32_t dualChannelState,
                                     ZEPMetricNumber sinceLastSuccess, ZEPMetricNumber sinceConnected,
                                     ZEPMetricNumber lastInterval, ZEPMetricNumber ackDuration,
                                     ZEPMetricNumber growthStage) {
    submit(ZEPPushKeepAliveMetric(true, std::move(guid), version, connectionType, linkQuality, dualChannelState,
                                  sinceLastSuccess, sinceConnected, lastInterval, ackDuration, growthStage),
           true);
}

// std::nullopt only fills the parameter slot: with false the factory does not create an
// acknowledgement field at all.
void ZEPTLMLogPushKeepAliveFailed(OptString guid, std::uint32_t version, std::uint32_t connectionType,
                                  ZEPMetricNumber linkQuality, std::uint32_t dualChannelState,
                                  ZEPMetricNumber sinceLastSuccess, ZEPMetricNumber sinceConnected,
                                  ZEPMetricNumber lastInterval, ZEPMetricNumber growthStage) {
    submit(ZEPPushKeepAliveMetric(false, std::move(guid), version, connectionType, linkQuality, dualChannelState,
                                  sinceLastSuccess, sinceConnected, lastInterval, std::nullopt, growthStage),
           true);
}

void ZEPTLMLogPushFilterSent(OptString guid, std::uint32_t connectionType, ZEPMetricNumber linkQuality,
                             std::uint32_t reason) {
    submit(ZEPPushFilterSentMetric(std::move(guid), connectionType, linkQuality, reason), false);
}

void ZEPTLMLogPushFilterChanged(OptString guid, std::int32_t changedReason, ZEPMetricNumber topicsCount, OptString topic) {
    submit(ZEPPushFilterChangedMetric(std::move(guid), changedReason, topicsCount, std::move(topic)), false);
}

// guid and topic are adjacent and of the same type, and topic is not last as in the other calls,
// so a swap would go unnoticed by the compiler.
void ZEPTLMLogPushTopicPolicyChanged(OptString guid, OptString topic, std::int32_t changedReason,
                                     bool didCauseFilterChange) {
    submit(ZEPPushTopicPolicyChangedMetric(std::move(guid), std::move(topic), changedReason, didCauseFilterChange), false);
}

void ZEPTLMLogPushProxyManagerSend(OptString guid, std::int32_t messageCommand, OptString topic, bool isNearby) {
    submit(ZEPPushProxyManagerMetric(true, std::move(guid), messageCommand, std::move(topic), isNearby), false);
}

void ZEPTLMLogPushProxyManagerReceive(OptString guid, std::int32_t messageCommand, OptString topic, bool isNearby) {
    submit(ZEPPushProxyManagerMetric(false, std::move(guid), messageCommand, std::move(topic), isNearby), false);
}

// The range is tested on the 64-bit value before narrowing, so a large code cannot wrap into the
// range: 6 gives 6, while 7, -1 and 4294967297 all give 0.
std::uint32_t ZEPMetricPushMessageErrorFromZEPErrorCode(std::int64_t code) {
    return code >= 1 && code <= 6 ? static_cast<std::uint32_t>(code) : 0;
}

// When this 0 is stored as a record's sslError, the message omits the field but the dictionary
// still carries it.
std::uint32_t ZEPMetricPushConnectionSSLErrorFromErrorCode(std::int64_t) { return 0; }

// The courier connection is tested first, so without one the result is 0 whatever the other flags
// say. Piggybacking counts only when both channels are up: WWAN alone with piggybacking set is
// still 2, while both channels give 4 with it and 5 without.
std::uint32_t ZEPPTLMPushDualChannelStateFromCourier(const ZEPDualChannelFacts& f) {
    if (!f.hasCourierConnection) return 0;
    if (f.wwanConnected && !f.nonCellularConnected) return 2;
    if (f.nonCellularConnected && !f.wwanConnected) return 3;
    if (f.wwanConnected && f.nonCellularConnected) return f.piggybacking ? 4 : 5;
    return 1;
}

}  // namespace zepd
