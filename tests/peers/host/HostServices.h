#pragma once
// The host's side of service start and wireless pairing: ask brockeld for a service and connect
// to the port it names; run the PIN pairing steps and then the encrypted one-shot value reads.
// The pairing protocol is docs/SRP_PAIRING.md's; these calls are its reference host.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "daemons/brockeld/srp/OneShotChannel.h"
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

// Wireless PIN pairing over a network connection, then encrypted reads.
class WirelessPairing {
public:
    // Starts a session, asks `pin` once the device shows the PIN, and completes the exchange.
    static common::Result<WirelessPairing> pair(HostLinkConnection& link, const std::function<common::Result<std::string>()>& pin);

    // "GetValueQD": the decrypted payload ({"Domain", "Key", "Value"}).
    common::Result<common::Value> getValue(HostLinkConnection& link, std::optional<std::string> domain,
                                           std::optional<std::string> key) const;
    // One-shot messages: {"Payload", "Nonce"} under the host-to-device key, and back.
    common::Result<common::Value> seal(const common::Value& plaintext) const;
    common::Result<common::Value> open(const common::Value& message) const;

private:
    explicit WirelessPairing(brockeld::srp::OneShotChannel channel) : channel_(std::move(channel)) {}
    brockeld::srp::OneShotChannel channel_;
};

// One step request carrying `payload` (a property list for the device's session); the reply.
common::Result<common::Value> pairingStep(HostLinkConnection& link, const common::Value& payload, bool restart);

}  // namespace peers::host
