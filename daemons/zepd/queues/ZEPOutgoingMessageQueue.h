#pragma once
// The messages clients ask the courier to send to the push server, from the hand-over until the
// server acknowledges them, they time out, are cancelled or fail to send. At most 100 wait; the
// server acknowledges in order per interface, so an acknowledgement answers the oldest message
// in flight there. A closed interface puts its messages in flight back among the unsent ones.
// Results reach each message's originator: code 0 with the server's answer, 3 "Message
// cancelled", 4 "Timeout waiting for ack" / "Timeout connecting to server", 7 "Outgoing message
// queue full".
//
// Messages are kept in memory only: their originators are client connections, which a restart
// ends, so a stored message would have nobody to answer. A message that has a store record all
// the same (its guid) has the record kept in step: marked sent and unsent, deleted with its
// result or its send error. Main queue only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/core/Error.h"
#include "platform/dispatch/Timer.h"
#include "platform/push/PushMessages.h"

namespace zepd {

class ZEPOutgoingMessageOriginator {
public:
    virtual ~ZEPOutgoingMessageOriginator() = default;
    // error: none on success, else the failure (code and text).
    virtual void handleResultForSendingOutgoingMessage(const std::optional<common::Error>& error,
                                                       const platform::push::OutgoingMessage& message) = 0;
    // The token the sender sends from (none: the device's own).
    virtual std::optional<common::Bytes> publicToken() const = 0;
    // Names the sender token whose messages it stands for (none: every message).
    virtual std::optional<std::string> tokenName() const { return std::nullopt; }
    // Whether the sender's messages may go to the server now.
    virtual bool isConnected() const = 0;
    virtual std::string description() const = 0;
};

struct ZEPQueuedOutgoingMessage;

// The message store's per-guid calls the queue makes (asynchronous; an empty guid names no
// record, so the store does nothing with it).
class ZEPOutgoingMessageRecords {
public:
    virtual ~ZEPOutgoingMessageRecords() = default;
    virtual void markMessageWithGUIDAsSent(const std::string& guid, bool sent) = 0;
    virtual void deleteOutgoingMessageWithGUID(const std::string& guid) = 0;
};

// The courier, told what the queue's time-outs decide.
class ZEPOutgoingMessageQueueDelegate {
public:
    virtual ~ZEPOutgoingMessageQueueDelegate() = default;
    // While two channels are up a sent message may wait only the forced short time-out.
    virtual bool shouldForceShortTimeouts() = 0;
    virtual void outgoingMessageQueueRequestCriticalMessageFlush(std::uint16_t paddingLength) = 0;
    virtual void outgoingMessageQueueLateAcknowledgmentForCriticalOutgoingMessage(const ZEPQueuedOutgoingMessage& message) = 0;
    virtual void outgoingMessageQueueShortMessageTimeoutExceeded() = 0;
};

struct ZEPQueuedOutgoingMessage {
    platform::push::OutgoingMessage message;
    std::shared_ptr<ZEPOutgoingMessageOriginator> originator;
    std::uint32_t wireIdentifier = 0;
    double timestamp = 0;        // continuous clock, seconds
    double sendTimeoutTime = 0;  // continuous clock, seconds
    double timeout = 0;          // its own time-out, seconds
    // A high-priority message wants the connection at once only for a while.
    double eagernessTimeoutTime = 0;  // continuous clock, seconds
    // Its store record; none while it lives in memory only.
    std::optional<std::string> guid;
    std::size_t payloadLength = 0;
    bool sent = false;
    bool cancelled = false;
    bool timedOut = false;
    std::int64_t sendInterface = 3;
    double sentTimestamp = 0;
    std::optional<std::string> senderTokenName;
};

class ZEPOutgoingMessageQueue {
public:
    static constexpr std::size_t kMaximumQueued = 100;
    static constexpr double kDefaultTimeout = 15;
    static constexpr double kPowerAssertionTimeout = 300;
    // How long a high-priority message counts as eager (holding a power assertion and keeping
    // the radio from dormancy), at most until its own send time-out.
    static constexpr double kEagernessInterval = 60;
    static constexpr std::string_view kFastDormancyDisableToken = "ZEPDFastDormancyDisableToken";

    ZEPOutgoingMessageQueue() = default;
    ~ZEPOutgoingMessageQueue();

    // False when refused (the originator heard code 7).
    bool enqueueOutgoingMessage(platform::push::OutgoingMessage message,
                                const std::shared_ptr<ZEPOutgoingMessageOriginator>& originator);
    // Neither sent, cancelled nor timed out, in queue order; with an originator that names a
    // token, only the messages of that sender token.
    std::vector<ZEPQueuedOutgoingMessage*> outgoingMessagesToSendForTokenState(const ZEPOutgoingMessageOriginator* originator);
    void handleSentOutgoingMessage(ZEPQueuedOutgoingMessage& message, std::int64_t interface);
    void handleErrorSendingOutgoingMessage(ZEPQueuedOutgoingMessage& message, const common::Error& error);
    // The server answered the oldest message in flight on `interface`; false when none was.
    // `linkType` and `linkQuality` describe the acknowledging interface for the records (1 WWAN,
    // 0 NonCellular); `dualChannelState` passes through to the metric.
    bool handleAcknowledgmentForOutgoingMessageWithResult(const std::optional<common::Error>& result, std::int64_t interface,
                                                          int linkType = 0, std::int64_t linkQuality = 0,
                                                          std::uint32_t dualChannelState = 0);
    // The round-trip time of the last acknowledged message, given only where the server asked;
    // setting the flag (to any value) forgets the last one. Only interfaces 0 and 1 have them.
    void setShouldReportLastReversePushRTT(bool report, std::int64_t interface);
    bool shouldReportLastReversePushRTTOnInterface(std::int64_t interface) const;
    std::optional<std::uint64_t> lastReversePushRTTMillisecondsOnInterface(std::int64_t interface) const;
    void handleConnectionClosedOnInterface(std::int64_t interface);
    // Hands every queued message, in order, to `handler` with its originator and forgets them all
    // (proxy mode: the paired device sends them now).
    using PendingMessageHandler =
        std::function<void(platform::push::OutgoingMessage, const std::shared_ptr<ZEPOutgoingMessageOriginator>&)>;
    void transferOwnershipOfPendingMessagesToHandler(const PendingMessageHandler& handler);
    void cancelOutgoingMessageWithID(std::uint64_t messageID,
                                     const std::function<bool(const ZEPOutgoingMessageOriginator&)>& isSender);

    void setDelegate(ZEPOutgoingMessageQueueDelegate* delegate) { delegate_ = delegate; }
    // Where the per-guid store calls go; none: nowhere.
    void setMessageRecords(ZEPOutgoingMessageRecords* records) { records_ = records; }
    // Server settings; none restores the default.
    void setNumberOfCriticalMessageFlushesBeforeDisconnecting(std::optional<double> number);
    void setCriticalMessageKeepAliveTimerDuration(std::optional<double> seconds);
    void setCriticalMessageTimeout(std::optional<double> seconds);
    void setForcedShortTimeoutInterval(std::optional<double> seconds);
    // When set, eager messages hold their power assertion even while networking is expensive.
    void setPowerOptimizationsForExpensiveNetworkingDisabled(bool disabled);
    bool powerOptimizationsForExpensiveNetworkingDisabled() const { return powerOptimizationsForExpensiveNetworkingDisabled_; }
    // A channel was (re)connected: the critical-message clock starts again.
    void handleConnectionOpened();
    std::uint32_t criticalMessageFlushCount() const { return criticalMessageFlushCount_; }

    std::size_t count() const { return queue_.size(); }
    bool hasPendingMessages() const;
    bool hasEagerMessages() const;

private:
    // Deletes the message's record, then tells its originator.
    void deliver(ZEPQueuedOutgoingMessage& message, const std::optional<common::Error>& error);
    void markSent(const ZEPQueuedOutgoingMessage& message, bool sent);
    void deleteRecord(const ZEPQueuedOutgoingMessage& message);
    static bool isEager(const ZEPQueuedOutgoingMessage& message, double now);
    // After every change: the time-out timer, and what pending eager messages hold (a power
    // assertion, the radio's fast-dormancy disable token).
    void queueChanged();
    void recalculateTimer();
    void recalculatePowerAssertion();
    void recalculateDisableFastDormancy();
    void timerFired();
    // Critical messages: with no acknowledgement for a while, padded flushes probe the connection
    // (128, 256, then 512 bytes, 10 s apart); after the last one the courier hears of it.
    bool isLateCriticalMessage(const ZEPQueuedOutgoingMessage& message, double now) const;
    void startCriticalMessageFlushTimerSendingFlush();
    void criticalMessageKeepAliveTimerFired();
    void clearCriticalMessageKeepAliveTimerIfAppropriate();

    std::vector<std::unique_ptr<ZEPQueuedOutgoingMessage>> queue_;
    std::uint32_t nextWireIdentifier_ = 1;
    platform::Timer timer_;
    ZEPOutgoingMessageQueueDelegate* delegate_ = nullptr;
    ZEPOutgoingMessageRecords* records_ = nullptr;
    double criticalMessageTimeout_ = 10;
    platform::Timer criticalMessageKeepAliveTimer_;
    double criticalMessageKeepAliveTimerDuration_ = 10;
    std::uint32_t criticalMessageFlushCount_ = 0;
    std::uint32_t numberOfCriticalMessageFlushesBeforeDisconnecting_ = 3;
    std::uint16_t criticalMessageFlushSize_ = 0;
    double forcedShortTimeoutDuration_ = 2;
    double lastReceivedAckOrReconnect_ = 0;  // continuous clock, seconds
    std::optional<std::uint64_t> lastReversePushRTTMilliseconds_[2];
    bool shouldReportLastReversePushRTT_[2] = {false, false};
    bool powerOptimizationsForExpensiveNetworkingDisabled_ = false;
    std::optional<std::uint64_t> powerAssertion_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zepd
