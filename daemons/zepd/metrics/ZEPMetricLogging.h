#pragma once
// The calls through which the courier, the topic manager, the outgoing queue and the proxy
// manager record push metrics: each builds one record from its arguments, in order, and hands
// it to the wireless-metrics and analytics loggers, and for connection-level events to the
// real-time reporting logger as well.

#include <cstdint>
#include <optional>
#include <string>

#include "daemons/zepd/metrics/ZEPMetricRecords.h"

namespace zepd {

using OptString = std::optional<std::string>;

void ZEPTLMLogPushConnectionConnected(OptString guid, ZEPMetricNumber connectDuration, std::uint32_t connectionType,
                                      ZEPMetricNumber linkQuality, std::uint32_t dualChannelState,
                                      ZEPMetricNumber dnsTimeMilliSeconds, ZEPMetricNumber tlsTimeMilliSeconds);
void ZEPTLMLogPushConnectionDisconnected(OptString guid, std::uint32_t connectionType, ZEPMetricNumber linkQuality,
                                         std::uint32_t error, std::uint32_t sslError, ZEPMetricNumber genericError);
void ZEPTLMLogPushSent(OptString guid, std::uint32_t connectionType, ZEPMetricNumber linkQuality,
                       std::uint32_t dualChannelState, ZEPMetricNumber flushes, ZEPMetricNumber sendDuration,
                       ZEPMetricNumber payloadSize, std::uint32_t error, OptString topic);
void ZEPTLMLogPushReceived(OptString guid, std::uint32_t connectionType, ZEPMetricNumber linkQuality,
                           std::uint32_t dualChannelState, ZEPMetricNumber receiveOffset, ZEPMetricNumber payloadSize,
                           ZEPMetricNumber isFromStorage, OptString topic);
void ZEPTLMLogPushReceivedSlow(OptString guid, std::uint32_t connectionType, ZEPMetricNumber linkQuality,
                               std::uint32_t dualChannelState, ZEPMetricNumber receiveOffset,
                               ZEPMetricNumber payloadSize, ZEPMetricNumber isFromStorage, OptString topic);
void ZEPTLMLogPushReceivedDropped(OptString guid, std::uint32_t connectionType, ZEPMetricNumber linkQuality,
                                  std::uint32_t dualChannelState, ZEPMetricNumber receiveOffset,
                                  ZEPMetricNumber payloadSize, ZEPMetricNumber isFromStorage, OptString topic);
void ZEPTLMLogPushKeepAliveSucceeded(OptString guid, std::uint32_t version, std::uint32_t connectionType,
                                     ZEPMetricNumber linkQuality, std::uint32_t dualChannelState,
                                     ZEPMetricNumber timeSinceLastSuccessfulKeepAlive, ZEPMetricNumber timeSinceConnected,
                                     ZEPMetricNumber lastKeepAliveInterval, ZEPMetricNumber keepAliveACKDuration,
                                     ZEPMetricNumber currentGrowthStage);
void ZEPTLMLogPushKeepAliveFailed(OptString guid, std::uint32_t version, std::uint32_t connectionType,
                                  ZEPMetricNumber linkQuality, std::uint32_t dualChannelState,
                                  ZEPMetricNumber timeSinceLastSuccessfulKeepAlive, ZEPMetricNumber timeSinceConnected,
                                  ZEPMetricNumber lastKeepAliveInterval, ZEPMetricNumber currentGrowthStage);
void ZEPTLMLogPushFilterSent(OptString guid, std::uint32_t connectionType, ZEPMetricNumber linkQuality,
                             std::uint32_t reason);
void ZEPTLMLogPushFilterChanged(OptString guid, std::int32_t changedReason, ZEPMetricNumber topicsCount, OptString topic);
void ZEPTLMLogPushTopicPolicyChanged(OptString guid, OptString topic, std::int32_t changedReason,
                                     bool didCauseFilterChange);
void ZEPTLMLogPushProxyManagerSend(OptString guid, std::int32_t messageCommand, OptString topic, bool isNearby);
void ZEPTLMLogPushProxyManagerReceive(OptString guid, std::int32_t messageCommand, OptString topic, bool isNearby);

// The push error code when it lies from 1 to 6, else 0.
std::uint32_t ZEPMetricPushMessageErrorFromZEPErrorCode(std::int64_t code);
// Always 0.
std::uint32_t ZEPMetricPushConnectionSSLErrorFromErrorCode(std::int64_t code);

// What the dual-channel state is made of: the connection's channels and the network monitor's
// piggybacking state.
struct ZEPDualChannelFacts {
    bool hasCourierConnection = false;
    bool wwanConnected = false;
    bool nonCellularConnected = false;
    bool piggybacking = false;
};
// 0 no courier connection; 2 only WWAN; 3 only NonCellular; 4 both and piggybacking; 5 both
// without; 1 nothing connected.
std::uint32_t ZEPPTLMPushDualChannelStateFromCourier(const ZEPDualChannelFacts& facts);

}  // namespace zepd
