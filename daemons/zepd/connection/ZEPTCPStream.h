#pragma once
// One TLS connection to the push server of an environment over one interface. Opening chooses
// the host (the configuration bag's host, load-balanced; else the server count from the name
// service's text record; a redirect, a cached address or an internal build's demo host
// override it), connects from the interface's own address, and runs TLS 1.2 or later offering
// the serial and the packed application protocols. The server must chain to one of the push
// roots for the expected peer name; until it has, nothing is read for the parser and nothing
// queued is written. Then the delegate is told once that it is connected, with the wire format
// and the name-lookup and handshake times; received bytes go to the delegate, which says how
// many it consumed, and the rest is kept.
//
// A stream is opened once; it never reconnects. Main queue only.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "common/value/Value.h"

namespace zepd {

class ZEPConfiguration;
class ZEPEnvironment;
class ZEPTCPStream;

// The PEM roots the push server's certificate must chain to.
inline constexpr std::string_view kZEPCourierAnchorsPath = "/System/Library/Verrowmark/CourierRoots.pem";
inline constexpr std::string_view kZEPSerialProtocol = "zepn-security-v3";
inline constexpr std::string_view kZEPPackedProtocol = "zepn-pack-v1";
// The daemon preference: environment name -> host that replaces the chosen one (demo hosts).
inline constexpr std::string_view kZEPDemoHostsKey = "ZEPDemoHosts";

class ZEPTCPStreamDelegate {
public:
    virtual ~ZEPTCPStreamDelegate() = default;
    virtual void tcpStreamReceivedServerBag(ZEPTCPStream& stream, const std::shared_ptr<ZEPConfiguration>& bag) = 0;
    virtual void tcpStreamHasDeterminedServerHostname(ZEPTCPStream& stream, const std::string& hostname) = 0;
    // Context: "dns" and "tls", milliseconds.
    virtual void tcpStreamHasConnected(ZEPTCPStream& stream, const common::Dictionary& context, bool packedFormat,
                                       std::uint32_t maxEncoderTableSize, std::uint32_t maxDecoderTableSize,
                                       bool secureHandshakeEnabled) = 0;
    // Answers how many bytes of `data` were consumed.
    virtual std::size_t tcpStreamDataReceived(ZEPTCPStream& stream, std::span<const std::uint8_t> data) = 0;
    virtual void tcpStreamErrorOccured(ZEPTCPStream& stream, const common::Error& error) = 0;
    // The server closed the connection; the stream already closed itself.
    virtual void tcpStreamEndEncountered(ZEPTCPStream& stream) = 0;
};

class ZEPTCPStream {
public:
    explicit ZEPTCPStream(ZEPEnvironment& environment);
    ~ZEPTCPStream();
    ZEPTCPStream(const ZEPTCPStream&) = delete;
    ZEPTCPStream& operator=(const ZEPTCPStream&) = delete;

    void setDelegate(ZEPTCPStreamDelegate* delegate) { delegate_ = delegate; }
    // Configuration before open().
    void setForceWWANInterface(bool force);
    void setUseAlternatePort(bool alternate);
    void setRedirectHostname(std::optional<std::string> host);
    void setCachedIPAddress(std::optional<std::string> address);
    // The connection method picker's proxy: "CONNECTProxy" (with "CONNECTProxyHost" and
    // "CONNECTProxyPort") or "SOCKSProxy" (with "SOCKSProxy" and "SOCKSPort"); the stream reaches
    // the server through a tunnel of that proxy.
    void setProxyProperty(std::optional<std::string> name, std::optional<common::Dictionary> value);
    void setRemainsConnectedWhenWWANSuspends(bool remains) { remainsConnectedWhenWWANSuspends_ = remains; }
    bool forceWWANInterface() const { return forceWWANInterface_; }

    void open();
    void close();
    void writeDataInBackground(common::Bytes data);

    bool isOpened() const { return opened_; }
    // The TLS handshake is done and the peer trusted.
    bool isStreamConnected() const { return hasSentPresence_; }
    bool isConnected() const { return isConnected_; }
    void setIsConnected(bool connected);
    bool isSuspended() const { return isSuspended_; }
    void setIsSuspended(bool suspended);
    std::uint32_t generation() const { return generation_; }
    const std::optional<std::string>& serverHostname() const { return serverHostname_; }
    const std::optional<std::string>& serverIPAddress() const { return serverIPAddress_; }
    int ipAddressFamily() const { return ipAddressFamily_; }
    // The interface the connection leaves through; none before it is made.
    const std::optional<std::string>& ifname() const { return ifname_; }
    // The socket's number and the kernel's record of its connection, for logs; none without a
    // socket.
    std::optional<std::string> tcpInfoDescription() const;
    std::string description() const;

    // Server counts from text records, per domain, valid for their time to live.
    static void setCachedServerCount(std::uint32_t count, const std::string& domain, std::uint32_t ttlSeconds);
    static std::uint32_t cachedServerCountForDomain(const std::string& domain);

private:
    struct Socket;
    void loadedConfiguration(const std::shared_ptr<ZEPConfiguration>& bag, const std::optional<common::Error>& error);
    void lookUpServerCount();
    void serverCountAnswered(common::Result<std::uint32_t> count, std::uint32_t ttl);
    void connectWithCount(std::uint64_t count);
    void connectWithConfiguration(const ZEPConfiguration& bag);
    void applyOverrides(const std::string& peerName);
    void connectWithPeerName(const std::string& peerName);
    void socketConnected(common::Result<common::UniqueFd> socket);
    void failWith(common::Error error);
    void advanceHandshake();
    void readAvailable();
    void flush();
    void updateWriteInterest();
    std::string fullyQualifiedDomain() const;

    ZEPEnvironment& environment_;
    ZEPTCPStreamDelegate* delegate_ = nullptr;
    bool forceWWANInterface_ = false;
    bool useAlternatePort_ = false;
    bool remainsConnectedWhenWWANSuspends_ = false;
    bool opened_ = false;
    bool isConnected_ = false;
    bool isSuspended_ = false;
    bool nagleEnabled_ = false;
    bool hasCompletedTLSHandshake_ = false;
    bool hasSentPresence_ = false;
    std::uint32_t generation_ = 0;
    std::optional<std::string> redirectHostname_, cachedIPAddress_, peerName_, serverHostname_, serverIPAddress_, ifname_;
    std::optional<std::string> proxyPropertyName_;
    std::optional<common::Dictionary> proxyPropertyValue_;
    int ipAddressFamily_ = 0;
    double openStarted_ = 0, dnsMilliseconds_ = -1, tlsStarted_ = 0, tlsMilliseconds_ = -1;
    common::Bytes receiveData_, sendData_;
    std::unique_ptr<Socket> socket_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zepd
