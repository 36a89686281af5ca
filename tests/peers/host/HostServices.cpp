#include "tests/peers/host/HostServices.h"

#include "common/fs/StateFile.h"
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

common::Error invalid(std::string why) { return common::Error(common::PlatformError::Invalid, std::move(why)); }

// A property list sealed into a one-shot message ("Payload", "Nonce"), and back.
common::Result<common::Value> sealMessage(const brockeld::srp::OneShotChannel& channel, const common::Value& plaintext) {
    TRY_ASSIGN(auto bytes, common::plist::writeBinary(plaintext));
    TRY_ASSIGN(auto sealed, channel.seal(bytes));
    common::Value message{common::Dictionary{}};
    message.set("Payload", std::move(sealed.payload));
    message.set("Nonce", std::move(sealed.nonce));
    return message;
}

common::Result<common::Value> openMessage(const brockeld::srp::OneShotChannel& channel, const common::Value* message) {
    const common::Bytes* payload = message ? message->dataAt("Payload") : nullptr;
    const common::Bytes* nonce = message ? message->dataAt("Nonce") : nullptr;
    if (!payload || !nonce) return common::Unexpected(invalid("not a one-shot message"));
    TRY_ASSIGN(auto plaintext, channel.open(*payload, *nonce));
    return common::plist::read(plaintext);
}

// The handshake messages of the pairing and verify steps, sealed by and for this end.
common::Result<brockeld::srp::OneShotChannel> handshakeChannel(const brockeld::srp::SharedKey& key) {
    return brockeld::srp::OneShotChannel::create(key, brockeld::srp::ChannelEnd::Host, brockeld::srp::ChannelPurpose::Handshake);
}

common::Result<common::Value> sealHandshake(const brockeld::srp::SharedKey& key, const common::Value& plaintext) {
    TRY_ASSIGN(auto channel, handshakeChannel(key));
    return sealMessage(channel, plaintext);
}

common::Result<common::Value> openHandshake(const brockeld::srp::SharedKey& key, const common::Value* message) {
    TRY_ASSIGN(auto channel, handshakeChannel(key));
    TRY_ASSIGN(auto opened, openMessage(channel, message));
    if (!opened.isDictionary()) return common::Unexpected(invalid("the handshake message is not a dictionary"));
    return opened;
}

}  // namespace

common::Value WirelessIdentity::toValue() const {
    common::Value value{common::Dictionary{}};
    value.set("PrivateKey", key.seed());
    value.set("PeerIdentifier", peerIdentifier);
    value.set("DevicePublicKey", devicePublicKey);
    return value;
}

common::Result<WirelessIdentity> WirelessIdentity::fromValue(const common::Value& value) {
    const common::Bytes* seed = value.dataAt("PrivateKey");
    const std::string* peer = value.stringAt("PeerIdentifier");
    const common::Bytes* device = value.dataAt("DevicePublicKey");
    if (!seed || !peer || !device) return common::Unexpected(invalid("not a wireless identity"));
    TRY_ASSIGN(auto key, brockeld::srp::LongTermKey::fromSeed(*seed));
    return WirelessIdentity{std::move(key), *peer, *device};
}

common::Result<void> WirelessIdentity::save(const std::filesystem::path& path) const {
    TRY_ASSIGN(auto bytes, common::plist::writeXml(toValue()));
    return common::fs::writeFileAtomically(path, bytes, 0600);
}

common::Result<WirelessIdentity> WirelessIdentity::load(const std::filesystem::path& path) {
    TRY_ASSIGN(auto value, common::plist::readFile(path));
    return fromValue(value);
}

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

common::Result<common::Value> pairingStep(HostLinkConnection& link, const common::Value& payload, bool restart,
                                          const char* requestName) {
    common::Value message = request(requestName);
    TRY_ASSIGN(auto bytes, common::plist::writeBinary(payload));
    message.set("Payload", std::move(bytes));
    if (restart) message.set("Flags", common::Value::int64(1));
    return answered(link.request(message));
}

common::Result<WirelessPairing> WirelessPairing::pair(HostLinkConnection& link,
                                                     const std::function<common::Result<std::string>()>& pin,
                                                     std::optional<brockeld::srp::LongTermKey> key) {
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
    TRY_ASSIGN(auto shared, client.confirm(*serverProof));
    TRY_ASSIGN(auto device, openHandshake(shared, confirmation.find("Identity")));
    const std::string* peer = device.stringAt("Identifier");
    const common::Bytes* deviceKey = device.dataAt("PublicKey");
    if (!peer || !deviceKey) return common::Unexpected(invalid("the device sent no identity"));
    if (!key) {
        TRY_ASSIGN(key, brockeld::srp::LongTermKey::generate());
    }
    common::Value identity{common::Dictionary{}};
    identity.set("PublicKey", key->publicKey());
    common::Value last = state(5);
    TRY_ASSIGN(auto sealedIdentity, sealHandshake(shared, identity));
    last.set("Identity", std::move(sealedIdentity));
    TRY(pairingStep(link, last, false));
    TRY_ASSIGN(auto channel, brockeld::srp::OneShotChannel::create(shared, brockeld::srp::ChannelEnd::Host));
    return WirelessPairing(std::move(channel), WirelessIdentity{std::move(*key), *peer, *deviceKey});
}

common::Result<WirelessPairing> WirelessPairing::verify(HostLinkConnection& link, const WirelessIdentity& identity) {
    namespace srp = brockeld::srp;
    TRY_ASSIGN(auto ephemeral, srp::EphemeralKey::generate());
    common::Value hello = state(1);
    hello.set("PublicKey", ephemeral.publicKey());
    TRY_ASSIGN(auto first, pairingStep(link, hello, true, "QDPairingVerify"));
    TRY_ASSIGN(auto answer, stepPayload(first));
    const common::Bytes* deviceEphemeral = answer.dataAt("PublicKey");
    if (!deviceEphemeral) return common::Unexpected(invalid("the device sent no agreement key"));
    TRY_ASSIGN(auto agreed, ephemeral.agree(*deviceEphemeral));
    const srp::SharedKey shared = srp::verifiedSessionKey(agreed, ephemeral.publicKey(), *deviceEphemeral);
    TRY_ASSIGN(auto deviceProof, openHandshake(shared, answer.find("Proof")));
    const common::Bytes* deviceSignature = deviceProof.dataAt("Signature");
    if (!deviceSignature ||
        !srp::verifySignature(identity.devicePublicKey, srp::deviceVerifyTranscript(*deviceEphemeral, ephemeral.publicKey()),
                              *deviceSignature))
        return common::Unexpected(invalid("the device did not prove the key it was paired with"));
    TRY_ASSIGN(auto signature,
               identity.key.sign(srp::hostVerifyTranscript(ephemeral.publicKey(), *deviceEphemeral, identity.peerIdentifier)));
    common::Value hostProof{common::Dictionary{}};
    hostProof.set("Identifier", identity.peerIdentifier);
    hostProof.set("Signature", std::move(signature));
    common::Value last = state(3);
    TRY_ASSIGN(auto sealedProof, sealHandshake(shared, hostProof));
    last.set("Proof", std::move(sealedProof));
    TRY(pairingStep(link, last, false, "QDPairingVerify"));
    TRY_ASSIGN(auto channel, srp::OneShotChannel::create(shared, srp::ChannelEnd::Host));
    return WirelessPairing(std::move(channel), std::nullopt);
}

common::Result<common::Value> WirelessPairing::seal(const common::Value& plaintext) const { return sealMessage(channel_, plaintext); }

common::Result<common::Value> WirelessPairing::open(const common::Value& message) const { return openMessage(channel_, &message); }

common::Result<common::Value> WirelessPairing::sealedRequest(HostLinkConnection& link, const char* name,
                                                             const common::Value& plaintext) const {
    TRY_ASSIGN(auto sealed, seal(plaintext));
    common::Value message = request(name);
    for (const auto& [key, value] : *sealed.dictionary()) message.set(key, value);
    TRY_ASSIGN(auto reply, answered(link.request(message)));
    return open(reply);
}

common::Result<common::Value> WirelessPairing::getValue(HostLinkConnection& link, std::optional<std::string> domain,
                                                        std::optional<std::string> key) const {
    common::Value query{common::Dictionary{}};
    if (domain) query.set("Domain", *domain);
    if (key) query.set("Key", *key);
    return sealedRequest(link, "GetValueQD", query);
}

common::Result<common::Value> WirelessPairing::pairHost(HostLinkConnection& link, const common::Value& deviceRecord,
                                                        const std::optional<std::string>& hostName) const {
    common::Value pairing{common::Dictionary{}};
    pairing.set("PairRecord", deviceRecord);
    if (hostName) pairing.set("HostName", *hostName);
    return sealedRequest(link, "PairQD", pairing);
}

}  // namespace peers::host
