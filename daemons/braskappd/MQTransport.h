#pragma once
// The daemon's one way to the paired phone: two channels (secure "com.tamsor.private.ferrit.marionel",
// insecure "...marionel.classd"), sends of protocol-buffer messages, property lists and raw
// data with the security type choosing the channel, each send's completion kept until the
// service reports its outcome (or its time-out passes), incoming messages handed to the
// delegate, the infrastructure-Wi-Fi preference, and the hold-back of later sends behind a
// secure send made shortly after the first unlock, with its resends.
//
// Every send and outcome runs on the send queue; completions run there too, so a completion
// must never send synchronously (asserted). Channel events arrive on the main queue.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Error.h"
#include "common/value/Value.h"
#include "daemons/braskappd/MQChannel.h"
#include "platform/dispatch/Queue.h"

namespace braskappd {

inline constexpr const char* kMQSecureChannel = "com.tamsor.private.ferrit.marionel";
inline constexpr const char* kMQInsecureChannel = "com.tamsor.private.ferrit.marionel.classd";
inline constexpr std::int64_t kMQWiFiThreshold = 5 * 1024 * 1024;
inline constexpr double kMQResendWindowSeconds = 20.0;
// Completions whose outcome never came are answered this long after their time-out.
inline constexpr double kMQCompletionExpiryMarginSeconds = 30.0;

enum MQSecurityType : std::int32_t { kMQSecureOnly = 0, kMQSecureWhenUnlocked = 1, kMQInsecureOnly = 2 };

class MQTransportDelegate {
public:
    virtual ~MQTransportDelegate() = default;
    virtual bool unlockedSinceBoot() = 0;
    virtual void incomingData(const common::Bytes&) {}
    virtual void incomingProtobuf(const platform::companion::Protobuf&) {}
    virtual void didReceiveSecureData() {}
    virtual void logDataSent(std::uint32_t /*size*/, const std::string& /*application*/) {}
    // Opens the resend window when it answers a date less than 20 seconds old.
    virtual std::optional<common::Date> dateOfFirstUnlock() { return std::nullopt; }
};

class MQTransport {
public:
    // The send's error; none when it went through (or was skipped in demo mode).
    using Completion = std::function<void(std::optional<common::Error>)>;

    // The shared instance, over the daemon's two channels of the paired-device messaging service.
    static MQTransport& sharedInstance();
    // A transport over given channels (tests); `insecure` may be null.
    MQTransport(std::unique_ptr<MQChannel> secure, std::unique_ptr<MQChannel> insecure);
    ~MQTransport();

    // On the main queue, before the main queue runs the channels' events.
    void setTransportDelegate(std::shared_ptr<MQTransportDelegate> delegate);

    // True when handed to the service, held behind a block or skipped in demo mode.
    bool sendProtobuf(const platform::companion::Protobuf& protobuf, const std::optional<std::string>& sender,
                      double timeOut, std::int32_t securityType, Completion completion);
    void sendPlist(const common::Value& propertyList, double timeOut, std::int32_t securityType, Completion completion);
    void sendData(const std::optional<common::Bytes>& data, const std::string& application, std::int64_t priority,
                  Completion completion);

    void enableWiFiIfNeededForDataOfSize(std::int64_t size);
    void disableWiFiIfNeededForDataOfSize(std::int64_t size);
    bool isWiFiRequiredForSize(std::int64_t size);
    bool isWiFiEnabled();
    void keepWiFiAliveIfNeeded();

    // Channel events, on the main queue.
    void didSend(MQChannel& channel, const std::string& identifier, bool success, const std::optional<common::Error>& error);
    void incomingProtobuf(MQChannel& channel, const platform::companion::Protobuf& protobuf);
    void incomingData(MQChannel& channel, const std::optional<common::Bytes>& data,
                      const platform::companion::MessageContext& context);
    void spaceDidBecomeAvailable(MQChannel& channel);

    // Tests: the identifier sends are held behind, the entries waiting for an outcome.
    std::optional<std::string> outgoingMessageBlockedUntil();
    std::size_t pendingCompletionCount();
    bool canSend();
    const platform::Queue& sendQueue() const { return sendQueue_; }
    // Tests: the contexts of the incoming messages of the last half second.
    std::size_t retainedMessageContextCount();

private:
    // On sendQueue: sends may go out again.
    void serviceSpaceDidBecomeAvailable();
    struct Entry;
    struct SendRequest;
    struct RetainedContexts;

    bool send(SendRequest request);
    bool sendOnQueue(SendRequest request);
    MQChannel* serviceForTransport(std::int32_t securityType);
    bool saveForPossibleResend(MQChannel& channel);
    bool handleDataProtectionSendFailureOrRetryFailure(const std::string& identifier, const common::Error& error);
    void removeOutgoingMessageBlockIfIdentiferMatches(const std::string& identifier, const std::optional<common::Error>& error);
    void holdBack(SendRequest request);
    void store(const std::string& identifier, Entry entry, double timeOut);
    void outcome(const std::string& identifier, bool secure, bool success, const std::optional<common::Error>& error);
    void startWiFiTimer();
    void setPreferInfraWiFi(bool prefer);
    void temporarilyRetainMessageContext(const std::optional<platform::companion::MessageContext>& context);

    std::unique_ptr<MQChannel> secure_;
    std::unique_ptr<MQChannel> insecure_;
    std::shared_ptr<MQTransportDelegate> delegate_;  // on sendQueue_
    std::shared_ptr<MQTransportDelegate> mainDelegate_;  // the same, on the main queue (incoming messages)
    const platform::Queue sendQueue_ = platform::Queue::serial("com.tamsor.wristel.transportSend");
    const platform::Queue messagesAccessQueue_ = platform::Queue::serial("com.tamsor.ruskelappd.transportMessagesAccess");
    const platform::Queue wifiQueue_ = platform::Queue::serial("com.tamsor.wristel.transportWiFi");

    // On sendQueue_.
    bool canSend_ = true;
    std::optional<std::string> outgoingMessageBlockedUntil_;
    std::optional<platform::Queue> blockedOutgoingMessagesQueue_;
    // On messagesAccessQueue_.
    std::map<std::string, Entry> messages_;
    // On wifiQueue_.
    bool wifiEnabled_ = false;
    std::int64_t wifiThresholdCount_ = 0;
    std::uint64_t wifiTimerGeneration_ = 0;
    // Shared with the blocks that let each context go, which may outlive the transport.
    const std::shared_ptr<RetainedContexts> retainedContexts_;
};

}  // namespace braskappd
