/*
 * Relays between one delegate and two network channels: the class is itself the delegate of the
 * streams, parsers and connection managers, and passes their callbacks on with an interface number
 * in place of the calling object. What belongs to one channel sits in a two-element array indexed
 * by that number, while the redirect, the dual-channel permission and the throttling settings are
 * single fields shared by both. A stream that succeeds reports in a fixed order: a server bag if
 * one was loaded, the host name, connected, then data. The interface value 3 stands for no
 * channel.
 */
#pragma once
// Between one environment's courier and the network: two channels, WWAN (0) and NonCellular
// (1), each with its TLS stream, a wire-message parser while the stream is connected, the
// persistent-connection service's connection manager (keep-alive schedule), a
// connection-establish timer and a keep-alive response timer (each holding a power assertion),
// and a small notebook the courier keeps per channel. It opens, writes and closes channels on
// the courier's request, builds every outgoing message through the channel's parser, turns
// stream, parser and manager callbacks into events for the courier tagged with the channel,
// keeps to one channel unless two are allowed, and throttles attempts where networking is
// expensive. The courier decides everything else. Main queue only.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/core/Error.h"
#include "common/value/Value.h"
#include "daemons/zepd/connection/ZEPTCPStream.h"
#include "daemons/zepd/protocol/ZEPProtocolParser.h"
#include "platform/connectiontimers/ConnectionManager.h"
#include "platform/dispatch/Timer.h"

namespace zepd {

class ZEPCourierConnection;
class ZEPEnvironment;

// Every method is pure virtual, so an implementer has to answer each event. The bag callback is
// the one call without an interface number; the others name the channel they concern.
class ZEPCourierConnectionDelegate {
public:
    virtual ~ZEPCourierConnectionDelegate() = default;
    virtual void courierConnectionDisconnectStreamOnInterface(ZEPCourierConnection& connection, std::int64_t interface) = 0;
    virtual void courierConnectionManagerHandleEvent(ZEPCourierConnection& connection,
                                                     platform::connectiontimers::ConnectionManager& manager, int event,
                                                     const platform::connectiontimers::ConnectionManagerEventContext& context,
                                                     std::int64_t interface) = 0;
    // The result is the number of bytes taken from the front of data. The stream keeps the rest
    // and offers it again with the next bytes in front of them: of 110 bytes with 60 taken, the
    // next call starts with the 50 left over. Returning too much loses input, and returning 0 for
    // a complete message makes the buffer grow.
    virtual std::size_t courierConnectionDataReceived(ZEPCourierConnection& connection, std::span<const std::uint8_t> data,
                                                      std::int64_t interface, std::uint32_t generation) = 0;
    // The stream has already closed itself when it reports its end, so its generation is 0 by
    // then.
    virtual void courierConnectionStreamEndedOnInterface(ZEPCourierConnection& connection, std::int64_t interface) = 0;
    // An error does not say whether the stream is still open. A failed TXT lookup closes the
    // stream first, while resolving, socket and TLS failures leave it opened, so the receiver has
    // to do the closing.
    virtual void courierConnectionErrorOccured(ZEPCourierConnection& connection, const common::Error& error,
                                               std::int64_t interface) = 0;
    virtual void courierConnectionParserErrorMessage(ZEPCourierConnection& connection, const std::string& message,
                                                     std::int64_t interface) = 0;
    virtual void courierConnectionReceivedServerBag(ZEPCourierConnection& connection,
                                                    const std::shared_ptr<ZEPConfiguration>& bag) = 0;
    // Comes once the connection attempt has started, before TCP or TLS is known to succeed. The
    // host can be an IP address when a cached one is in use.
    virtual void courierConnectionHasDeterminedServerHostname(ZEPCourierConnection& connection, const std::string& host,
                                                              std::int64_t interface) = 0;
    // Marks the end of the TLS handshake, not acceptance by the server. The stream's context holds
    // "tls" in milliseconds, and "dns" as well when the lookup was timed.
    virtual void courierConnectionHasConnected(ZEPCourierConnection& connection, const common::Dictionary& context,
                                               bool packedFormat, bool secureHandshakeEnabled, std::int64_t interface) = 0;
    // For a refused certificate chain this is the signal to rely on, because the stream then
    // closes without calling its error or end callback.
    virtual void courierConnectionConnectionEstablishTimerFired(ZEPCourierConnection& connection, std::int64_t interface) = 0;
    virtual void courierConnectionKeepAliveResponseTimerFired(ZEPCourierConnection& connection, std::int64_t interface) = 0;
};

// The delegate overrides are private, so outside code reaches them just through the base
// interfaces the streams, parsers and managers hold.
class ZEPCourierConnection final : public ZEPTCPStreamDelegate,
                                   public ZEPProtocolParserDelegate,
                                   public platform::connectiontimers::ConnectionManagerDelegate {
public:
    // These limits are in seconds, the unit startTimer takes.
    static constexpr double kConnectionEstablishTimeout = 30;
    static constexpr double kKeepAliveResponseTimeout = 20;
    static constexpr double kShortKeepAliveResponseTimeout = 5;

    ZEPCourierConnection(ZEPEnvironment& environment, DeviceTraits traits);
    // Defined out of line because Channel is incomplete here, and the unique_ptr elements of
    // channels_ can be destroyed only where its definition is visible.
    ~ZEPCourierConnection() override;
    // A copy would not be the object the streams report to, so copying is ruled out.
    ZEPCourierConnection(const ZEPCourierConnection&) = delete;
    ZEPCourierConnection& operator=(const ZEPCourierConnection&) = delete;

    // The pointer is stored without ownership. Whoever sets it must pass null before the delegate
    // is destroyed.
    void setDelegate(ZEPCourierConnectionDelegate* delegate) { delegate_ = delegate; }

    // Connecting and closing.
    bool shouldConnectOnInterface(std::int64_t interface);
    // The proxy property (the connection method picker's) applies to NonCellular streams only.
    void connectOnInterface(std::int64_t interface, bool useAlternatePort, std::optional<std::string> proxyName = std::nullopt,
                            std::optional<common::Dictionary> proxyValue = std::nullopt);
    void closeStreamForInterface(std::int64_t interface);
    bool setIsConnected(bool connected, std::int64_t interface);
    void setIsDualChannelAllowed(bool allowed);
    bool isDualChannelAllowed() const { return dualChannelAllowed_; }

    // State.
    bool hasStreamOnInterface(std::int64_t interface) const;
    bool isConnectedOnInterface(std::int64_t interface) const;  // accepted by the server
    bool isStreamConnectedOnInterface(std::int64_t interface) const;  // TLS done
    // Asks for a stream and not for an accepted connection, so a channel that is still connecting
    // counts as open here.
    bool hasOpenConnection() const { return hasStreamOnInterface(0) || hasStreamOnInterface(1); }
    std::size_t countConnectedInterfaces() const;
    // The connected channel (NonCellular first), else 3.
    std::int64_t preferredInterface() const;
    // A channel with a stream not yet connected, else 3.
    std::int64_t connectingInterface() const;
    std::int64_t nextConnectionAttemptInterface() const;
    // A stream picks a random nonzero generation at each open and goes back to 0 on close. Work
    // that saved the number can thus tell that the channel's stream has since been closed or
    // replaced.
    bool generationMatches(std::uint32_t generation, std::int64_t interface) const;
    // The stream takes this name from the interface whose address it binds to, before it connects.
    // With no suitable interface up there is no name, though the attempt still goes ahead.
    std::optional<std::string> ifnameOnInterface(std::int64_t interface) const;
    // The preferred interface's stream's TCP facts, for logs; none without one.
    std::optional<std::string> tcpInfoDescription() const;
    // The stream's host is the name or address it aims for, after any redirect, cached address or
    // demo override, and can differ from the name its certificate is checked against.
    std::optional<std::string> serverHostnameForInterface(std::int64_t interface) const;
    // A stream that goes through a proxy records no server address, since its socket's peer is
    // then the proxy.
    std::optional<std::string> serverIPAddressForInterface(std::int64_t interface) const;
    bool isPackedFormatOnInterface(std::int64_t interface) const;
    // WWAN on hold: its stream stays open but counts as not connected.
    bool isSuspendedOnInterface(std::int64_t interface) const;
    void setIsSuspended(bool suspended, std::int64_t interface);
    ZEPProtocolParser* parserOnInterface(std::int64_t interface);
    std::uint8_t redirectCount() const { return redirectCount_; }
    // One host serves both channels. A stream can take a redirect host only before it is opened,
    // so a change here cannot move a connection that already exists.
    void setRedirectHost(std::optional<std::string> host) { redirectHost_ = std::move(host); }
    // The count stops at 255. Wrapping round to 0 would make a long chain of redirects look like
    // none.
    void incrementRedirectCount() {
        if (redirectCount_ < 255) ++redirectCount_;
    }
    // Resets the number alone; the redirect host stays until setRedirectHost is given nullopt.
    void clearRedirectCount() { redirectCount_ = 0; }
    const std::optional<std::string>& redirectHost() const { return redirectHost_; }
    // In the stream a cached address wins over a redirect host, and the certificate is still
    // checked against the server's name.
    void setCachedIPAddress(std::optional<std::string> address, std::int64_t interface);
    bool usingCachedIPAddressOnInterface(std::int64_t interface) const;
    // Opened and not yet accepted by the server.
    bool isConnectingOnInterface(std::int64_t interface) const;
    void setIsConnecting(bool connecting, std::int64_t interface);

    // The courier's notebook per channel.
    std::optional<common::Value> objectForKey(std::string_view key, std::int64_t interface) const;
    void setObject(std::optional<common::Value> value, std::string_view key, std::int64_t interface);

    // Writing and building messages.
    void writeDataInBackground(common::Bytes data, std::int64_t interface);
    bool sendConnectMessage(const ConnectParameters& parameters, std::int64_t interface);
    bool sendFilterMessage(const std::vector<common::Bytes>& enabled, const std::vector<common::Bytes>& ignored,
                           const std::vector<common::Bytes>& opportunistic, const std::vector<common::Bytes>& paused,
                           const std::optional<common::Bytes>& token, std::int64_t interface);
    // underFirstUnlock has three states: absent, false and true. Absent is not the same as false,
    // so keep the optional when passing it on.
    bool sendMessageAcknowledge(std::uint8_t response, const std::optional<common::Bytes>& messageId,
                                const std::optional<common::Bytes>& token, std::optional<bool> underFirstUnlock,
                                std::int64_t interface);
    bool sendKeepAliveMessage(const KeepAliveMetadata& metadata, std::int64_t interface);
    bool sendFlushMessage(std::uint16_t wantPadding, std::uint16_t padding, std::int64_t interface);
    bool sendFlushResponseMessage(std::uint16_t padding, std::int64_t interface);
    bool sendSetActiveState(bool active, std::uint32_t interval, std::int64_t interface);
    bool sendAppTokenGenerateMessage(const common::Bytes& topicHash, const std::optional<common::Bytes>& baseToken,
                                     std::uint16_t appId, std::int64_t interface);
    bool sendMessage(const common::Bytes& topicHash, std::uint32_t identifier, const common::Bytes& payload,
                     const std::optional<common::Bytes>& token, bool isPlistFormat, std::optional<std::uint64_t> lastRTT,
                     std::int64_t interface);
    bool sendMessageTracingAck(std::string_view topic, const std::optional<common::Bytes>& tracingUUID, std::uint8_t status,
                               const std::optional<common::Bytes>& token, std::int64_t interface);
    bool sendMessageTransportAcknowledge(std::int64_t interface);

    // Connection managers.
    void stopManagerOnInterface(std::int64_t interface);
    void stopAndResetManagerOnInterface(std::int64_t interface);
    void resumeManagerWithAction(int action, std::int64_t interface);
    bool isManagerRunningOnInterface(std::int64_t interface) const;
    bool shouldClientScheduleReconnectDueToFailureOnInterface(std::int64_t interface) const;
    double currentKeepAliveIntervalOnInterface(std::int64_t interface) const;
    // The preferred interface's manager's (WWAN's when none is connected).
    double minimumKeepAliveInterval() const;
    int currentGrowthStageOnInterface(std::int64_t interface) const;
    unsigned countOfGrowthActionsOnInterface(std::int64_t interface) const;
    int lastKeepAliveActionOnInterface(std::int64_t interface) const;
    double keepAliveGracePeriodOnInterface(std::int64_t interface) const;
    void setKeepAliveGracePeriod(double seconds, std::int64_t interface);
    void setKeepAliveV2Supported(bool supported, std::int64_t interface);
    bool keepAliveV2SupportedOnInterface(std::int64_t interface) const;
    void updateConnectionManagerKeepAliveIntervalOnInterface(std::int64_t interface);
    // Whether the NonCellular manager may bring up Wi-Fi for its connection.
    void setEnableNonCellularOnConnectionManager(bool enable);
    void setRemainsConnectedWhenWWANSuspends(bool remains) { remainsConnectedWhenWWANSuspends_ = remains; }
    bool remainsConnectedWhenWWANSuspends() const { return remainsConnectedWhenWWANSuspends_; }
    // Handed to the NonCellular manager.
    void setWifiKeepAliveEarlyFireConstantInterval(double seconds);
    // This setter and the two after it just store a value. They neither close a channel nor start
    // an attempt.
    void setPowerOptimizationsForExpensiveNetworkingDisabled(bool disabled) { powerOptimizationsDisabled_ = disabled; }
    void setMaxExpensiveConditionsConnectionAttempts(std::uint32_t attempts) { maxExpensiveAttempts_ = attempts; }
    void setExpensiveConditionsBackOffInterval(double seconds) { expensiveBackOffInterval_ = seconds; }

    // Timers.
    void startConnectionEstablishTimerOnInterface(std::int64_t interface);
    void clearConnectionEstablishTimerOnInterface(std::int64_t interface);
    bool hasConnectionEstablishTimerOnInterface(std::int64_t interface) const;
    void startKeepAliveResponseTimerOnInterface(std::int64_t interface, bool shortInterval);
    void clearKeepAliveResponseTimerOnInterface(std::int64_t interface);
    bool hasKeepAliveResponseTimerOnInterface(std::int64_t interface) const;
    // "<ZEPCourierConnection: 0x...>", as its log lines name it.
    std::string label() const;

private:
    struct Channel;
    // Guards indexing into channels_, whose slots are 0 and 1. The 3 that means no channel fails
    // the test, so a result of preferredInterface() can be checked with it.
    static bool valid(std::int64_t interface) { return interface == 0 || interface == 1; }
    Channel* channel(std::int64_t interface);
    const Channel* channel(std::int64_t interface) const;
    // Stream callbacks bring a stream reference and no number; this recovers the channel that the
    // courier is told about.
    std::int64_t interfaceOf(const ZEPTCPStream& stream) const;
    // Takes a Result so that a sender can hand over what the parser built, or its error, without
    // unpacking it first.
    bool writeBuilt(common::Result<common::Bytes> message, std::int64_t interface);
    // One pair of functions serves both timers of a channel, with keepAlive choosing between the
    // response timer and the establish timer.
    void startTimer(std::int64_t interface, bool keepAlive, double seconds);
    void clearTimer(std::int64_t interface, bool keepAlive);
    void closeChannelForSingleChannelRule(std::int64_t interface);
    bool isInterfaceExpensive(std::int64_t interface) const;

    // ZEPTCPStreamDelegate.
    void tcpStreamReceivedServerBag(ZEPTCPStream& stream, const std::shared_ptr<ZEPConfiguration>& bag) override;
    void tcpStreamHasDeterminedServerHostname(ZEPTCPStream& stream, const std::string& hostname) override;
    // The table sizes are read from the negotiated protocol name and are 0 when it gives none. The
    // courier's own connected callback has no parameters for them.
    void tcpStreamHasConnected(ZEPTCPStream& stream, const common::Dictionary& context, bool packedFormat,
                               std::uint32_t maxEncoderTableSize, std::uint32_t maxDecoderTableSize,
                               bool secureHandshakeEnabled) override;
    std::size_t tcpStreamDataReceived(ZEPTCPStream& stream, std::span<const std::uint8_t> data) override;
    void tcpStreamErrorOccured(ZEPTCPStream& stream, const common::Error& error) override;
    void tcpStreamEndEncountered(ZEPTCPStream& stream) override;
    // ZEPProtocolParserDelegate.
    void protocolParserReceivedPackedError(ZEPProtocolParser& parser, const std::string& message) override;
    // ConnectionManagerDelegate.
    void connectionManagerHandleEvent(platform::connectiontimers::ConnectionManager& manager, int event,
                                      const platform::connectiontimers::ConnectionManagerEventContext& context) override;

    // Held by reference, so the environment must outlive this object.
    ZEPEnvironment& environment_;
    DeviceTraits traits_;
    std::string domain_;
    ZEPCourierConnectionDelegate* delegate_ = nullptr;
    // The index is the interface number: 0 for WWAN, 1 for NonCellular.
    std::array<std::unique_ptr<Channel>, 2> channels_;
    std::optional<std::string> redirectHost_;
    std::uint8_t redirectCount_ = 0;
    bool dualChannelAllowed_ = false;
    // Starts at 3 because no interface has been attempted yet.
    std::int64_t lastAttemptedInterface_ = 3;
    bool remainsConnectedWhenWWANSuspends_ = false;
    bool powerOptimizationsDisabled_ = false;
    std::uint32_t maxExpensiveAttempts_ = 3;
    // In seconds, as its setter takes it: 600 is ten minutes.
    double expensiveBackOffInterval_ = 600;
    double wifiKeepAliveEarlyFireConstantInterval_ = 0;
    std::vector<double> expensiveAttempts_;
    // This object holds the token, so deferred work can keep a weak_ptr to it and learn from its
    // expiry that the object is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zepd
