#pragma once
// Wireless pairing over a network connection: the PIN pairing session's steps
// ("QDPairingCreate", "QDPairingVerify"), values read through encrypted one-shot messages
// ("GetValueQD"), and the local switch that lets hosts pair wirelessly ("EnableWirelessPairing").
// Each step holds its connection until the session answers, at most kSrpStepWaitMs, then
// answers "GeneralNetworkPairingError".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Callback.h"
#include "common/value/Value.h"
#include "daemons/brockeld/services/PairingSession.h"
#include "platform/dispatch/QueueChecker.h"

namespace brockeld {

struct conn_state;

inline constexpr int kSrpStepWaitMs = 10000;

// What the session's handlers leave for the waiting step (outcomes as the step answers them).
enum srp_outcome : int {
    kSrpFail = 0, kSrpSucceed = 1, kSrpPinCode = 2, kSrpBadPinCode = 3, kSrpReset = 4, kSrpKeepGoing = 5, kSrpCancelled = 6,
};

// One per connection, confined to the workers queue with its connection. The session's
// handlers hold it weakly and hand their calls over to that queue; a dropped session's late
// calls are ignored.
class BrockelSRPState : public std::enable_shared_from_this<BrockelSRPState> {
public:
    static std::shared_ptr<BrockelSRPState> create() { return std::shared_ptr<BrockelSRPState>(new BrockelSRPState); }
    ~BrockelSRPState();
    void invalidate();

    std::shared_ptr<PairingSession> pairingSession() const;
    bool pairingSessionStarted() const;

private:
    BrockelSRPState();
    friend void handle_qdpairingdriver(bool create, conn_state* state, BrockelSRPState* srp, const common::Value* request);
    // Makes a new session (not started) in place of any other.
    void renewSession();
    void dropSession();
    void installHandlers();
    // `stepped(true)` at the current session's next handler call (at once when one is waiting),
    // `stepped(false)` when none came within kSrpStepWaitMs.
    void whenStepped(common::OnceCallback<void(bool)> stepped);
    void record(const std::shared_ptr<const void>& link, int outcome, const std::function<void(common::Value&)>& extend,
                bool keepExtended);

    platform::QueueChecker checker_;
    std::shared_ptr<PairingSession> session_;
    std::shared_ptr<const void> link_;  // names the current session to its handlers
    int pendingSteps_ = 0;
    bool started_ = false;
    int retval_ = kSrpFail;
    common::Value srpResponse_{common::Dictionary{}};
    common::Value extendedResponse_{common::Dictionary{}};
    common::OnceCallback<void(bool)> waiter_;
    std::uint64_t waitSerial_ = 0;
};

// How the PIN reaches the wearer; start-up wires it to the alerts, tests replace it.
struct wireless_pairing_environment {
    PairingSession::PinPresenter show_pin;
};
void wireless_pairing_environment_install(wireless_pairing_environment environment);

void handle_qdpairingdriver(bool create, conn_state* state, BrockelSRPState* srp, const common::Value* request);
// The connection's SRP state, made on first use.
BrockelSRPState* brockel_srp_state(conn_state* state);

std::optional<common::Value> doDecryptQDOneShotMessage(const PairingSession* session, const common::Value* message);
// The "Payload" data; `nonce` receives the nonce.
std::optional<common::Bytes> doEncryptQDOneShotMessage(const PairingSession* session, const common::Value* payload,
                                                       common::Bytes* nonce);

// Whether "PairQD" takes the wireless path: wireless pairing is enabled and the host is on the network.
bool wireless_pairing_allowed(const conn_state* state);
// "PairQD" through the pairing flow, its request and response sealed by the session's channel, the
// host named in the session's peer record.
void handle_pairqd(conn_state* state, const common::Value& message, const std::optional<std::string>& label,
                   const std::shared_ptr<PairingSession>& session);

void handle_get_valueqd(conn_state* state, const common::Value& request, const std::optional<std::string>& label,
                        const common::Dictionary* entitlements, const PairingSession* session);
void handle_enable_wireless_pairing(conn_state* state, const common::Value& request, const common::Dictionary* entitlements);
bool advertise_wireless_pairing(conn_state* state);
bool stop_advertising_wireless_pairing(conn_state* state);

}  // namespace brockeld
