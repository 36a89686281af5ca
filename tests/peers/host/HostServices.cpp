#include "tests/peers/host/HostServices.h"

#include "common/plist/PropertyList.h"
#include "daemons/brockeld/srp/SrpClient.h"

namespace peers::host {

namespace {

common::Value request(const char* name) {
    common::Value message{common::Dictionary{}};
    message.set("Request", name);
    message.set("ProtocolVersion", "2");
    message.set("Label", "wrist-host");
    return message;
}

// The reply, or its "Error" as a failure.
common::Result<common::Value> answered(common::Result<common::Value> reply) {
    if (!reply) return reply;
    if (const std::string* error = reply->stringAt("Error"))
        return common::fail(std::string(kDeviceErrorDomain), 1, *error);
    return reply;
}

common::Result<common::Value> stepPayload(const common::Value& reply) {
    const common::Value* extended = reply.find("ExtendedResponse");
    const common::Bytes* payload = extended ? extended->dataAt("Payload") : nullptr;
    if (!payload) return common::fail(common::PlatformError::Invalid, "the step carried no payload");
    return common::plist::read(*payload);
}

common::Value state(std::int64_t number) {
    common::Value value{common::Dictionary{}};
    value.set("State", common::Value::int64(number));
    return value;
}

}  // namespace

std::optional<std::string> deviceErrorOf(const common::Error& error) {
    if (error.domain() != kDeviceErrorDomain) return std::nullopt;
    return error.localizedDescription();
}

common::Result<StartedService> startService(HostLinkConnection& link, const std::string& service) {
    common::Value message = request("StartService");
    message.set("Service", service);
    TRY_ASSIGN(auto reply, answered(link.request(message)));
    const auto port = reply.int64At("Port");
    if (!port || *port <= 0 || *port > 65535) return common::fail(common::PlatformError::Invalid, "no port in the reply");
    return StartedService{static_cast<std::uint16_t>(*port), reply.boolAt("EnableServiceSSL") == true};
}

common::Result<HostLinkConnection> connectToService(const std::string& address, const StartedService& service,
                                                    std::optional<platform::security::TlsConfiguration> tls) {
    TRY_ASSIGN(auto connection, HostLinkConnection::connectTcp(address, service.port));
    if (tls) TRY(connection.startTls(std::move(*tls)));
    return connection;
}

common::Result<common::Value> pairingStep(HostLinkConnection& link, const common::Value& payload, bool restart) {
    common::Value message = request("QDPairingCreate");
    TRY_ASSIGN(auto bytes, common::plist::writeBinary(payload));
    message.set("Payload", std::move(bytes));
    if (restart) message.set("Flags", common::Value::int64(1));
    return answered(link.request(message));
}

common::Result<WirelessPairing> WirelessPairing::pair(HostLinkConnection& link,
                                                     const std::function<common::Result<std::string>()>& pin) {
    TRY_ASSIGN(auto first, pairingStep(link, state(1), true));
    TRY_ASSIGN(auto challengeMessage, stepPayload(first));
    const common::Bytes* salt = challengeMessage.dataAt("Salt");
    const common::Bytes* serverPublic = challengeMessage.dataAt("PublicKey");
    if (!salt || !serverPublic) return common::fail(common::PlatformError::Invalid, "no SRP challenge");
    TRY_ASSIGN(auto code, pin());
    TRY_ASSIGN(auto client, brockeld::srp::SrpClient::respond({*salt, *serverPublic}, code));
    common::Value proof = state(3);
    proof.set("PublicKey", client.proof().clientPublic);
    proof.set("Proof", client.proof().clientProof);
    TRY_ASSIGN(auto second, pairingStep(link, proof, false));
    TRY_ASSIGN(auto confirmation, stepPayload(second));
    const common::Bytes* serverProof = confirmation.dataAt("Proof");
    if (!serverProof) return common::fail(common::PlatformError::Invalid, "no server proof");
    TRY_ASSIGN(auto key, client.confirm(*serverProof));
    TRY(pairingStep(link, state(5), false));
    TRY_ASSIGN(auto channel, brockeld::srp::OneShotChannel::create(key, brockeld::srp::ChannelEnd::Host));
    return WirelessPairing(std::move(channel));
}

common::Result<common::Value> WirelessPairing::seal(const common::Value& plaintext) const {
    TRY_ASSIGN(auto bytes, common::plist::writeBinary(plaintext));
    TRY_ASSIGN(auto sealed, channel_.seal(bytes));
    common::Value message{common::Dictionary{}};
    message.set("Payload", std::move(sealed.payload));
    message.set("Nonce", std::move(sealed.nonce));
    return message;
}

common::Result<common::Value> WirelessPairing::open(const common::Value& message) const {
    const common::Bytes* payload = message.dataAt("Payload");
    const common::Bytes* nonce = message.dataAt("Nonce");
    if (!payload || !nonce) return common::fail(common::PlatformError::Invalid, "not a one-shot message");
    TRY_ASSIGN(auto plaintext, channel_.open(*payload, *nonce));
    return common::plist::read(plaintext);
}

common::Result<common::Value> WirelessPairing::getValue(HostLinkConnection& link, std::optional<std::string> domain,
                                                        std::optional<std::string> key) const {
    common::Value query{common::Dictionary{}};
    if (domain) query.set("Domain", *domain);
    if (key) query.set("Key", *key);
    TRY_ASSIGN(auto sealed, seal(query));
    common::Value message = request("GetValueQD");
    for (const auto& [name, value] : *sealed.dictionary()) message.set(name, value);
    TRY_ASSIGN(auto reply, answered(link.request(message)));
    return open(reply);
}

}  // namespace peers::host
