#include "daemons/brockeld/services/PairingSession.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "common/plist/PropertyList.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/services/PairedPeers.h"

namespace brockeld {

namespace {

// Six decimal digits, uniformly drawn.
std::optional<std::string> makePin() {
    for (;;) {
        std::uint32_t random = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&random), sizeof random) != 1) return std::nullopt;
        if (random >= 4294000000u) continue;  // a whole number of 10^6 ranges
        std::string pin = std::to_string(random % 1000000);
        return std::string(6 - pin.size(), '0') + pin;
    }
}

std::optional<common::Value> sealHandshake(const srp::SharedKey& key, const common::Value& plaintext) {
    auto channel = srp::OneShotChannel::create(key, srp::ChannelEnd::Device, srp::ChannelPurpose::Handshake);
    auto bytes = common::plist::writeBinary(plaintext);
    if (!channel || !bytes) return std::nullopt;
    auto sealed = channel->seal(*bytes);
    if (!sealed) return std::nullopt;
    common::Value message{common::Dictionary{}};
    message.set("Payload", std::move(sealed->payload));
    message.set("Nonce", std::move(sealed->nonce));
    return message;
}

std::optional<common::Value> openHandshake(const srp::SharedKey& key, const common::Value* message) {
    const common::Bytes* payload = message ? message->dataAt("Payload") : nullptr;
    const common::Bytes* nonce = message ? message->dataAt("Nonce") : nullptr;
    if (!payload || !nonce) return std::nullopt;
    auto channel = srp::OneShotChannel::create(key, srp::ChannelEnd::Device, srp::ChannelPurpose::Handshake);
    if (!channel) return std::nullopt;
    auto plaintext = channel->open(*payload, *nonce);
    if (!plaintext) return std::nullopt;
    auto parsed = common::plist::read(*plaintext);
    OPENSSL_cleanse(plaintext->data(), plaintext->size());
    if (!parsed || !parsed->isDictionary()) return std::nullopt;
    return std::move(*parsed);
}

std::optional<std::string> makePeerIdentifier() {
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1) return std::nullopt;
    std::string identifier;
    for (unsigned char byte : random) {
        constexpr char kHex[] = "0123456789abcdef";
        identifier += kHex[byte >> 4];
        identifier += kHex[byte & 0x0F];
    }
    return identifier;
}

}  // namespace

PairingSession::PairingSession(PinPresenter show_pin)
    : showPin_(std::move(show_pin)), stateQueue_(platform::Queue::serial("com.tamsor.mobilebrockel-srp.state")) {}

std::shared_ptr<PairingSession> PairingSession::create(PinPresenter show_pin) {
    return std::shared_ptr<PairingSession>(new PairingSession(std::move(show_pin)));
}

PairingSession::~PairingSession() {
    if (withdrawPin_) withdrawPin_();
}

void PairingSession::setHandlers(pairing_session_handlers handlers) { handlers_ = std::move(handlers); }
void PairingSession::setSessionType(int type) { type_ = type; }
void PairingSession::setFlags(std::uint32_t flags) { flags_ = flags; }
void PairingSession::setAccessList(common::Value access) { access_ = std::move(access); }
void PairingSession::setDispatchQueue(platform::Queue queue) { queue_ = std::move(queue); }
void PairingSession::setAdditionalOwnInfo(common::Value info) { ownInfo_ = std::move(info); }

void PairingSession::activate() {
    if (!queue_) queue_ = platform::Queue::serial("com.tamsor.mobilebrockel-srp");
    stateQueue_.sync([this] { active_ = true; });
}

void PairingSession::receivedData(common::Bytes data) {
    queue_->async([self = shared_from_this(), data = std::move(data)] { self->handle(data); });
}

void PairingSession::invalidate() {
    auto self = shared_from_this();
    if (!queue_) return;
    queue_->async([self] {
        if (!self->stateQueue_.syncValue([&] { return self->active_ && !self->finished_; })) return;
        self->complete(kPairingErrorCancelled);
    });
}

std::optional<std::string> PairingSession::pairedPeerIdentifier() const {
    return stateQueue_.syncValue([this] { return peerIdentifier_; });
}

common::Result<srp::OneShotChannel> PairingSession::oneShotChannel() const {
    return stateQueue_.syncValue([this]() -> common::Result<srp::OneShotChannel> {
        if (!key_) return common::fail(srp::srpError(srp::SrpError::BadState, "the session has no shared key"));
        return srp::OneShotChannel::create(*key_, srp::ChannelEnd::Device);
    });
}

void PairingSession::complete(std::optional<int> error) {
    stateQueue_.sync([&] {
        finished_ = true;
        if (!error && pendingKey_) {
            key_ = std::move(pendingKey_);
            peerIdentifier_ = pendingPeer_;
        }
    });
    exchange_.reset();
    pendingKey_.reset();
    ephemeral_.reset();
    pin_.clear();
    if (withdrawPin_) std::exchange(withdrawPin_, nullptr)();
    if (handlers_.completion) handlers_.completion(error);
}

void PairingSession::send(const common::Value& message) {
    auto bytes = common::plist::writeBinary(message);
    if (!bytes) return complete(kPairingErrorProtocol);
    if (handlers_.send_data) handlers_.send_data(*bytes);
}

void PairingSession::handle(const common::Bytes& data) {
    bool active = false, finished = false;
    stateQueue_.sync([&] {
        active = active_;
        finished = finished_;
    });
    if (!active) return;
    // A message after the end is refused at once (the step waiting for it would otherwise time
    // out); the outcome of the session, and its key, stay.
    if (finished) {
        if (handlers_.completion) handlers_.completion(kPairingErrorProtocol);
        return;
    }
    auto message = common::plist::read(data);
    const auto state = message ? message->int64At("State") : std::nullopt;
    if (!state) return complete(kPairingErrorProtocol);
    if (type_ == kPairingSessionTypeSetup) return handleSetup(*state, *message);
    if (type_ == kPairingSessionTypeVerify) return handleVerify(*state, *message);
    complete(kPairingErrorProtocol);
}

void PairingSession::handleSetup(std::int64_t state, const common::Value& message) {
    switch (state) {
    case 1: {
        if (pin_.empty()) {
            auto pin = makePin();
            if (!pin) return complete(kPairingErrorProtocol);
            pin_ = *pin;
            if (showPin_) withdrawPin_ = showPin_(*pin);
        }
        auto exchange = srp::SrpServer::start(pin_);
        if (!exchange) return complete(kPairingErrorProtocol);
        exchange_ = std::move(*exchange);
        pendingKey_.reset();
        common::Value reply{common::Dictionary{}};
        reply.set("State", common::Value::int64(2));
        reply.set("Salt", exchange_->challenge().salt);
        reply.set("PublicKey", exchange_->challenge().serverPublic);
        return send(reply);
    }
    case 3: {
        const common::Bytes* clientPublic = message.dataAt("PublicKey");
        const common::Bytes* proof = message.dataAt("Proof");
        if (!exchange_ || !clientPublic || !proof) return complete(kPairingErrorProtocol);
        auto serverProof = exchange_->verify(srp::SrpProof{*clientPublic, *proof});
        if (!serverProof) {
            exchange_.reset();
            if (++wrongPins_ >= kMaxPinAttempts) return complete(kPairingErrorReset);
            if (handlers_.pin_request) handlers_.pin_request(kPinFlagWrongPin, 0);
            return;
        }
        auto key = exchange_->sharedKey();
        auto deviceKey = copy_device_peer_key();
        auto peer = makePeerIdentifier();
        if (!key || !deviceKey || !peer) return complete(kPairingErrorProtocol);
        common::Value identity{common::Dictionary{}};
        identity.set("Identifier", *peer);
        identity.set("PublicKey", deviceKey->publicKey());
        auto sealed = sealHandshake(*key, identity);
        if (!sealed) return complete(kPairingErrorProtocol);
        pendingKey_ = std::move(*key);
        pendingPeer_ = *peer;
        pendingDeviceKey_ = deviceKey->publicKey();
        common::Value reply{common::Dictionary{}};
        reply.set("State", common::Value::int64(4));
        reply.set("Proof", *serverProof);
        reply.set("Identity", std::move(*sealed));
        return send(reply);
    }
    case 5: {
        if (!pendingKey_) return complete(kPairingErrorProtocol);
        auto identity = openHandshake(*pendingKey_, message.find("Identity"));
        const common::Bytes* peerKey = identity ? identity->dataAt("PublicKey") : nullptr;
        if (!peerKey || peerKey->size() != srp::kPeerKeyBytes) return complete(kPairingErrorProtocol);
        paired_peer peer{.identifier = pendingPeer_, .access = access_, .peerKey = *peerKey, .deviceKey = pendingDeviceKey_};
        if (auto saved = save_paired_peer(peer); !saved) {
            brockel_log("Failed to save the paired peer: %@", saved.error());
            return complete(kPairingErrorProtocol);
        }
        return complete(std::nullopt);
    }
    default: return complete(kPairingErrorProtocol);
    }
}

void PairingSession::handleVerify(std::int64_t state, const common::Value& message) {
    if (state == 1) {
        const common::Bytes* hostEphemeral = message.dataAt("PublicKey");
        auto ephemeral = srp::EphemeralKey::generate();
        auto deviceKey = copy_device_peer_key();
        if (ephemeral_ || !hostEphemeral || !ephemeral || !deviceKey) return complete(kPairingErrorProtocol);
        auto agreed = ephemeral->agree(*hostEphemeral);
        if (!agreed) return complete(kPairingErrorProtocol);
        srp::SharedKey key = srp::verifiedSessionKey(*agreed, *hostEphemeral, ephemeral->publicKey());
        OPENSSL_cleanse(agreed->data(), agreed->size());
        auto signature = deviceKey->sign(srp::deviceVerifyTranscript(ephemeral->publicKey(), *hostEphemeral));
        common::Value proof{common::Dictionary{}};
        if (signature) proof.set("Signature", *signature);
        auto sealed = signature ? sealHandshake(key, proof) : std::nullopt;
        if (!sealed) return complete(kPairingErrorProtocol);
        common::Value reply{common::Dictionary{}};
        reply.set("State", common::Value::int64(2));
        reply.set("PublicKey", ephemeral->publicKey());
        reply.set("Proof", std::move(*sealed));
        hostEphemeral_ = *hostEphemeral;
        ephemeral_ = std::move(*ephemeral);
        pendingKey_ = std::move(key);
        return send(reply);
    }
    if (state != 3 || !ephemeral_ || !pendingKey_) return complete(kPairingErrorProtocol);
    auto proof = openHandshake(*pendingKey_, message.find("Proof"));
    const std::string* identifier = proof ? proof->stringAt("Identifier") : nullptr;
    const common::Bytes* signature = proof ? proof->dataAt("Signature") : nullptr;
    if (!identifier || !signature) return complete(kPairingErrorProtocol);
    auto peer = copy_paired_peer(*identifier);
    auto deviceKey = copy_device_peer_key();
    const bool verified =
        peer && deviceKey && paired_peer_may_verify(*peer) && peer->deviceKey == deviceKey->publicKey() &&
        srp::verifySignature(peer->peerKey, srp::hostVerifyTranscript(hostEphemeral_, ephemeral_->publicKey(), *identifier),
                             *signature);
    if (!verified) {
        brockel_log("A peer failed to verify.");
        return complete(kPairingErrorProtocol);
    }
    pendingPeer_ = *identifier;
    complete(std::nullopt);
}

}  // namespace brockeld
