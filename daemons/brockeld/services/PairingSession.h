#pragma once
// The device's side of a wireless pairing session: it runs the SRP-6a exchange of the srp module
// with the host and shows the PIN to the wearer (pairing), or checks a peer paired before by its
// long-term key (verify), and ends with the shared key the one-shot messages are sealed under.
// Each message the host sends gets exactly one handler call, on the session's queue.
//
// Pairing (session type 2) messages ("Payload" of the step requests; binary property lists):
//   host   {"State": 1}                              the device makes a PIN and shows it
//   device {"State": 2, "Salt": s, "PublicKey": B}
//   host   {"State": 3, "PublicKey": A, "Proof": M1}
//   device {"State": 4, "Proof": M2, "Identity": sealed {"Identifier", "PublicKey"}}
//                                                    or a PIN request flagged kPinFlagWrongPin
//   host   {"State": 5, "Identity": sealed {"PublicKey"}}
//                                                    the host checked M2; the peer is stored and
//                                                    the session completes
// After a wrong PIN the host starts again at State 1 with the same PIN; after kMaxPinAttempts
// wrong ones the session completes with kPairingErrorReset and the host needs a new session.
// "Identity" is sealed on the handshake channel of the SRP key: it carries each end's long-term
// public key (and the peer identifier the device gave the host).
//
// Verify (session type 4) messages, for a peer paired before:
//   host   {"State": 1, "PublicKey": host ephemeral}
//   device {"State": 2, "PublicKey": device ephemeral, "Proof": sealed {"Signature"}}
//   host   {"State": 3, "Proof": sealed {"Identifier", "Signature"}}
//                                                    the device checks the peer's signature and
//                                                    the session completes
// The proofs are sealed on the handshake channel of the verified key (srp/PeerVerify.h). Any
// failure completes the session with kPairingErrorProtocol, without saying which check failed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "daemons/brockeld/srp/OneShotChannel.h"
#include "daemons/brockeld/srp/PeerVerify.h"
#include "daemons/brockeld/srp/SrpServer.h"
#include "platform/dispatch/Queue.h"

namespace brockeld {

inline constexpr int kPairingErrorReset = -6727;
inline constexpr int kPairingErrorCancelled = -6723;
inline constexpr int kPairingErrorProtocol = -6705;
inline constexpr std::uint32_t kPinFlagWrongPin = 0x10000;
inline constexpr int kMaxPinAttempts = 3;

inline constexpr int kPairingSessionTypeSetup = 2;
inline constexpr int kPairingSessionTypeVerify = 4;

struct pairing_session_handlers {
    // None on success.
    std::function<void(std::optional<int> error)> completion;
    std::function<void(std::uint32_t flags, int throttle_seconds)> pin_request;
    std::function<void(const common::Bytes& data)> send_data;
};

class PairingSession : public std::enable_shared_from_this<PairingSession> {
public:
    // `show_pin` puts the PIN before the wearer; the call it answers withdraws it.
    using PinPresenter = std::function<std::function<void()>(const std::string& pin)>;
    static std::shared_ptr<PairingSession> create(PinPresenter show_pin);
    ~PairingSession();

    void setHandlers(pairing_session_handlers handlers);
    void setSessionType(int type);
    void setFlags(std::uint32_t flags);
    void setAccessList(common::Value access);
    void setDispatchQueue(platform::Queue queue);
    void setAdditionalOwnInfo(common::Value info);
    void activate();
    // Handles one host message on the session's queue.
    void receivedData(common::Bytes data);
    // Ends the session; a started one reports kPairingErrorCancelled once.
    void invalidate();

    // The one-shot channel over the session's shared key, once the session completed.
    common::Result<srp::OneShotChannel> oneShotChannel() const;
    // The peer this session paired (a random identifier made when it paired) or verified, and the
    // access list it was given; none before a successful completion.
    std::optional<std::string> pairedPeerIdentifier() const;
    common::Value accessList() const { return access_; }

private:
    explicit PairingSession(PinPresenter show_pin);
    void handle(const common::Bytes& data);
    void handleSetup(std::int64_t state, const common::Value& message);
    void handleVerify(std::int64_t state, const common::Value& message);
    void complete(std::optional<int> error);
    void send(const common::Value& message);

    PinPresenter showPin_;
    std::function<void()> withdrawPin_;
    pairing_session_handlers handlers_;
    int type_ = kPairingSessionTypeSetup;
    std::uint32_t flags_ = 0;
    common::Value access_;
    common::Value ownInfo_;
    std::optional<platform::Queue> queue_;

    // The exchange in progress: touched only on the session's queue.
    std::string pin_;
    std::optional<srp::SrpServer> exchange_;
    int wrongPins_ = 0;
    std::optional<srp::SharedKey> pendingKey_;
    std::string pendingPeer_;
    common::Bytes pendingDeviceKey_;
    std::optional<srp::EphemeralKey> ephemeral_;
    common::Bytes hostEphemeral_;

    // The fields below, read from other threads: touched only on this queue.
    platform::Queue stateQueue_;
    bool active_ = false;
    bool finished_ = false;
    std::optional<srp::SharedKey> key_;
    std::optional<std::string> peerIdentifier_;
};

}  // namespace brockeld
