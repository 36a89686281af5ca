#pragma once
// A push server for tests, on loopback: the same port on each address given (127.0.0.1 and
// 127.0.0.2 tell the device's two interfaces apart by the address a connection comes from),
// TLS with a test authority's identity, the serial wire format (it selects the application
// protocol "zepn-security-v3") or, when asked, the packed one ("zepn-pack-v1", the default
// table sizes; every item it writes is a data item, as the serial reader would see it, and
// numbers it reads are kept as eight big-endian bytes). It checks the login of each connect message (the device
// certificate must chain to the device root it is given, and the nonce signature must verify),
// answers presences, keep-alives and token requests as scripted, and lets the test push messages,
// drop connections and redirect. Everything a client sends is recorded for the test to wait on.
//
// Tests only: one thread per connection and one accepting, each polling its sockets.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/security/Certificate.h"
#include "platform/security/TlsStream.h"

namespace tests::push {

// One serial wire message: a command and its items in order (an item may repeat).
struct WireMessage {
    std::uint8_t command = 0;
    std::vector<std::pair<std::uint8_t, common::Bytes>> items;

    const common::Bytes* item(std::uint8_t id) const;
    std::vector<common::Bytes> all(std::uint8_t id) const;
    std::optional<std::uint64_t> number(std::uint8_t id) const;  // big-endian
    WireMessage& add(std::uint8_t id, common::Bytes value);
    WireMessage& add(std::uint8_t id, std::uint64_t value, int bytes);
    common::Bytes encode() const;
};

struct ReceivedMessage {
    int connection = 0;
    std::string peerAddress;  // which interface it came through
    WireMessage message;
};

struct PushTestServerOptions {
    std::vector<std::string> addresses{"127.0.0.1"};
    std::optional<platform::security::TlsIdentity> identity;
    // The root device certificates must chain to; none: logins are not checked.
    std::optional<platform::security::Certificate> deviceRoot;
    // The token given in the connected response of each device-token presence.
    common::Bytes token;
    // The token given to a presence relayed for a paired device (one that names no interface)
    // that carries none (one that carries a token gets it back); empty: `token`.
    common::Bytes proxiedToken;
    // The token given to a user-token presence: one without login material on a connection whose
    // device login was accepted. Empty: such a presence is refused as any login without material.
    common::Bytes userToken;
    // The connected response's status (0 accepted); a scripted status is used once.
    std::vector<std::uint8_t> connectStatuses;
    // The server's time (milliseconds since 1970) while it disagrees with the device's clock: a
    // presence whose nonce holds another time is refused (2) with this one as the server's time
    // for a bad nonce.
    std::optional<std::uint64_t> badNonceServerTime;
    bool answerKeepAlives = true;
    // The accepted connected response carries the message sizes 4096 and 16384.
    bool givesMessageSizes = true;
    // Speak the packed format.
    bool packedFormat = false;
    // Redirect the next connection attempts to this host (connected response with status 0 is
    // not sent; a redirect command is).
    std::optional<std::string> redirectHost;
    // The first this many connections are reset (RST) once their client hello arrived.
    std::size_t resetHandshakes = 0;
};

class PushTestServer {
public:
    static common::Result<std::unique_ptr<PushTestServer>> start(PushTestServerOptions options);
    ~PushTestServer();

    std::uint16_t port() const { return port_; }

    // Everything clients sent so far, in arrival order.
    std::vector<ReceivedMessage> received() const;
    // Waits until `predicate` holds for what was received (real time: the device's network). The
    // predicate runs under the server's lock: it must not call the server.
    bool waitFor(const std::function<bool(const std::vector<ReceivedMessage>&)>& predicate,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Waits until `count` connections in all were accepted.
    bool waitForConnections(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Count of messages received with `command`.
    std::size_t count(std::uint8_t command) const;
    // The connections ever accepted (numbered from 1) with their peer address, and which are open.
    std::map<int, std::string> connections() const;
    std::vector<int> openConnections() const;
    // Connections whose TLS handshake failed or whose login was refused.
    std::size_t refusedLogins() const;

    // Writes a message on a connection (false when it is gone).
    bool send(int connection, const WireMessage& message);
    // Closes a connection without a TLS close.
    void drop(int connection);
    void setRedirectHost(std::optional<std::string> host);
    void setAnswerKeepAlives(bool answer);
    void setConnectStatuses(std::vector<std::uint8_t> statuses);
    void setBadNonceServerTime(std::optional<std::uint64_t> milliseconds);
    // While set, the connected responses to the connect messages it picks are held back (the
    // messages are recorded as ever) until releaseHeld(); it runs under the server's lock.
    void setHoldConnectAnswers(std::function<bool(const WireMessage&)> hold);
    void releaseHeld();

    // The time a presence's nonce (item 13) holds: bytes 1 to 8, big-endian milliseconds.
    static std::optional<std::uint64_t> nonceTime(const common::Bytes& nonce);
    // A push as the server sends it (command 10), stamped now (nanoseconds, never twice the same).
    static WireMessage push(const common::Bytes& token, const common::Bytes& topicHash, const common::Bytes& payload,
                            std::uint32_t messageId, std::uint8_t priority);

private:
    struct Impl;
    explicit PushTestServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

}  // namespace tests::push
