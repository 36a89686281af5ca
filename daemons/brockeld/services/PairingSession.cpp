#include "daemons/brockeld/services/PairingSession.h"

#include <openssl/rand.h>

#include "common/plist/PropertyList.h"
#include "daemons/brockeld/BrockelLog.h"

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
    std::lock_guard guard(lock_);
    active_ = true;
}

void PairingSession::receivedData(common::Bytes data) {
    queue_->async([self = shared_from_this(), data = std::move(data)] { self->handle(data); });
}

void PairingSession::invalidate() {
    auto self = shared_from_this();
    if (!queue_) return;
    queue_->async([self] {
        {
            std::lock_guard guard(self->lock_);
            if (!self->active_ || self->finished_) return;
        }
        self->complete(kPairingErrorCancelled);
    });
}

std::optional<std::string> PairingSession::pairedPeerIdentifier() const {
    std::lock_guard guard(lock_);
    return peerIdentifier_;
}

common::Result<srp::OneShotChannel> PairingSession::oneShotChannel() const {
    std::lock_guard guard(lock_);
    if (!key_) return common::fail(srp::srpError(srp::SrpError::BadState, "the session has no shared key"));
    return srp::OneShotChannel::create(*key_, srp::ChannelEnd::Device);
}

void PairingSession::complete(std::optional<int> error) {
    {
        std::lock_guard guard(lock_);
        finished_ = true;
        exchange_.reset();
        pin_.clear();
    }
    if (withdrawPin_) std::exchange(withdrawPin_, nullptr)();
    if (handlers_.completion) handlers_.completion(error);
}

void PairingSession::send(const common::Value& message) {
    auto bytes = common::plist::writeBinary(message);
    if (!bytes) return complete(kPairingErrorProtocol);
    if (handlers_.send_data) handlers_.send_data(*bytes);
}

void PairingSession::handle(const common::Bytes& data) {
    {
        std::lock_guard guard(lock_);
        if (!active_ || finished_) return;
    }
    auto message = common::plist::read(data);
    const auto state = message ? message->int64At("State") : std::nullopt;
    // Verifying a peer paired before needs a store of paired peers, which this device does not keep.
    if (type_ != kPairingSessionTypeSetup || !state) return complete(kPairingErrorProtocol);
    switch (*state) {
    case 1: {
        std::unique_lock guard(lock_);
        if (pin_.empty()) {
            auto pin = makePin();
            if (!pin) {
                guard.unlock();
                return complete(kPairingErrorProtocol);
            }
            pin_ = *pin;
            guard.unlock();
            if (showPin_) withdrawPin_ = showPin_(*pin);
            guard.lock();
        }
        auto exchange = srp::SrpServer::start(pin_);
        if (!exchange) {
            guard.unlock();
            return complete(kPairingErrorProtocol);
        }
        exchange_ = std::move(*exchange);
        common::Value reply{common::Dictionary{}};
        reply.set("State", common::Value::int64(2));
        reply.set("Salt", exchange_->challenge().salt);
        reply.set("PublicKey", exchange_->challenge().serverPublic);
        guard.unlock();
        return send(reply);
    }
    case 3: {
        const common::Bytes* clientPublic = message->dataAt("PublicKey");
        const common::Bytes* proof = message->dataAt("Proof");
        std::unique_lock guard(lock_);
        if (!exchange_ || !clientPublic || !proof) {
            guard.unlock();
            return complete(kPairingErrorProtocol);
        }
        auto serverProof = exchange_->verify(srp::SrpProof{*clientPublic, *proof});
        if (!serverProof) {
            exchange_.reset();
            if (++wrongPins_ >= kMaxPinAttempts) {
                guard.unlock();
                return complete(kPairingErrorReset);
            }
            guard.unlock();
            if (handlers_.pin_request) handlers_.pin_request(kPinFlagWrongPin, 0);
            return;
        }
        auto key = exchange_->sharedKey();
        if (!key) {
            guard.unlock();
            return complete(kPairingErrorProtocol);
        }
        key_ = std::move(*key);
        common::Value reply{common::Dictionary{}};
        reply.set("State", common::Value::int64(4));
        reply.set("Proof", *serverProof);
        guard.unlock();
        return send(reply);
    }
    case 5: {
        bool paired = false;
        {
            std::lock_guard guard(lock_);
            if (key_) peerIdentifier_ = makePeerIdentifier();
            paired = peerIdentifier_.has_value();
        }
        return complete(paired ? std::nullopt : std::optional<int>(kPairingErrorProtocol));
    }
    default: return complete(kPairingErrorProtocol);
    }
}

}  // namespace brockeld
