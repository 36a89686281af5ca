#pragma once
// The host's side of service start and wireless pairing: ask brockeld for a service and connect
// to the port it names; run the PIN pairing steps (or, for a device paired before, the verify
// steps) and then the encrypted one-shot requests.
// The pairing protocol is docs/SRP_PAIRING.md's; these calls are its reference host.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "daemons/brockeld/srp/OneShotChannel.h"
#include "daemons/brockeld/srp/PeerVerify.h"
#include "tests/peers/host/HostLinkConnection.h"

namespace peers::host {

// A refusal by the device: the error's description is the reply's "Error".
inline constexpr std::string_view kDeviceErrorDomain = "com.tamsor.peers.hostlink.DeviceError";
// The reply's "Error" when `error` is a refusal by the device.
std::optional<std::string> deviceErrorOf(const common::Error& error);

struct StartedService {
    std::uint16_t port = 0;
    bool tls = false;  // "EnableServiceSSL": the service expects TLS at once
};

common::Result<StartedService> startService(HostLinkConnection& link, const std::string& service);
// Connects to a started service at `address`; with `tls` set, runs the handshake first.
common::Result<HostLinkConnection> connectToService(const std::string& address, const StartedService& service,
                                                    std::optional<platform::security::TlsConfiguration> tls = std::nullopt);

// What the host keeps after a PIN pairing to come back without the PIN; its own long-term key
// is a secret, so the file is the host's alone (mode 0600).
struct WirelessIdentity {
    brockeld::srp::LongTermKey key;
    std::string peerIdentifier;    // the device's name for this host
    common::Bytes devicePublicKey;  // the device's long-term key, checked at every verify

    common::Value toValue() const;
    static common::Result<WirelessIdentity> fromValue(const common::Value& value);
    common::Result<void> save(const std::filesystem::path& path) const;
    static common::Result<WirelessIdentity> load(const std::filesystem::path& path);
};

// Wireless pairing over a network connection, then encrypted requests.
class WirelessPairing {
public:
    // Starts a session, asks `pin` once the device shows the PIN, and completes the exchange,
    // giving the device `key` (a new one when none) as this host's long-term key.
    static common::Result<WirelessPairing> pair(HostLinkConnection& link, const std::function<common::Result<std::string>()>& pin,
                                                std::optional<brockeld::srp::LongTermKey> key = std::nullopt);
    // A session with a device paired before, without the PIN; fails unless the device proves
    // the long-term key `identity` recorded.
    static common::Result<WirelessPairing> verify(HostLinkConnection& link, const WirelessIdentity& identity);

    // What pair() recorded; none after verify().
    const std::optional<WirelessIdentity>& identity() const { return identity_; }

    // "GetValueQD": the decrypted payload ({"Domain", "Key", "Value"}).
    common::Result<common::Value> getValue(HostLinkConnection& link, std::optional<std::string> domain,
                                           std::optional<std::string> key) const;
    // "PairQD" with the record the device is to store (HostPairRecord::deviceRecord()); the
    // decrypted payload ({"UDID"}).
    common::Result<common::Value> pairHost(HostLinkConnection& link, const common::Value& deviceRecord,
                                           const std::optional<std::string>& hostName = std::nullopt) const;
    // One-shot messages: {"Payload", "Nonce"} under the host-to-device key, and back.
    common::Result<common::Value> seal(const common::Value& plaintext) const;
    common::Result<common::Value> open(const common::Value& message) const;

private:
    WirelessPairing(brockeld::srp::OneShotChannel channel, std::optional<WirelessIdentity> identity)
        : channel_(std::move(channel)), identity_(std::move(identity)) {}
    // The one-shot request `name` with `plaintext` sealed; the opened reply.
    common::Result<common::Value> sealedRequest(HostLinkConnection& link, const char* name, const common::Value& plaintext) const;

    brockeld::srp::OneShotChannel channel_;
    std::optional<WirelessIdentity> identity_;
};

// One step request carrying `payload` (a property list for the device's session); the reply.
// `request` is "QDPairingCreate" (PIN pairing) or "QDPairingVerify".
common::Result<common::Value> pairingStep(HostLinkConnection& link, const common::Value& payload, bool restart,
                                          const char* request = "QDPairingCreate");

}  // namespace peers::host
