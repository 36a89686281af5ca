/*
 * Keeps the single record of the attached USB host and the wearer's decisions, and judges from it
 * whether a host is trusted. The record is shared between threads and guarded only by the serial
 * pairing queue, so functions here copy what they need inside a sync and do their waiting and
 * prompting outside it. Attach, detach and loss of the multiplexer each advance the connection
 * number, which is how a decision taken on one attach lapses at the next. is_host_trusted ties
 * this together with the data store, the list of refused hosts and the prompts.
 */
#include "daemons/brockeld/pairing/TrustState.h"

#include <chrono>

#include "common/core/Time.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/Requests.h"
#include "daemons/brockeld/pairing/PairRecords.h"
#include "daemons/brockeld/pairing/PairingEnvironment.h"
#include "daemons/brockeld/pairing/PairingPolicy.h"
#include "daemons/brockeld/pairing/TrustPrompts.h"
#include "platform/ipc/Transaction.h"

namespace brockeld {

namespace {

trust_state& state() {
    static trust_state instance;
    return instance;
}

// Forgets what was learned about the attached host. trust_time stays, because usb_host_connected
// measures the unpaired picture-transfer window from it across a replug.
void clearHostIdentifier(trust_state& trust) {
    trust.host_identifier.reset();
    trust.waiting_for_identifier = false;
    trust.allow_unpaired_ptp = false;
}

}  // namespace

// The static makes callers share one queue; a new queue for each call would put nothing in order.
platform::Queue pairing_queue() {
    static const platform::Queue queue = platform::Queue::serial("com.tamsor.mobile.brockeld.pairing");
    return queue;
}

// The reference is unguarded: use it only from a block running on the pairing queue.
trust_state& pairing_trust_state() { return state(); }

void reset_trust_state_for_testing() {
    pairing_queue().sync([] {
        trust_state& trust = state();
        close_prompts(trust);
        // Must come before the state is overwritten, since mux_transaction_held is the only note
        // that a transaction is still to be ended.
        if (trust.mux_transaction_held) platform::ipc::endTransaction();
        trust = trust_state{};
    });
}

std::uint64_t seconds_since_boot() { return common::continuousNanos() / common::kNanosPerSecond; }

// Number 0 means "no decision" in denied_connection and allowed_connection, so no attach may carry
// it. When the counter wraps, numbers start to repeat and an old decision could match a new
// attach; the decisions and the trust time are therefore dropped.
void bump_connection_count(trust_state& trust) {
    if (++trust.connection_number == 0) {
        trust.connection_number = kFirstConnectionNumber;
        trust.trust_time = 0;
        trust.denied_connection = 0;
        trust.allowed_connection = 0;
    }
    brockel_log_extended("Connection count is now %llu.", static_cast<unsigned long long>(trust.connection_number));
}

void set_host_identifier(const std::optional<std::string>& host) {
    if (!host) return;
    pairing_queue().sync([&] {
        trust_state& trust = state();
        trust.host_identifier = *host;
        // Moving the waiter out leaves none behind, so one wait is signalled once. The woken
        // thread reads the identifier through the queue and so sees the value stored above.
        if (auto waiter = std::move(trust.identifier_waiter)) waiter->signal();
        trust.waiting_for_identifier = false;
    });
}

// Gives the attached host's identifier, blocking for up to kHostIdentifierWaitSeconds if it has
// not arrived. Only the first caller waits; others meanwhile get none at once. After a wait that
// runs out the flag stays set, so later calls do not block again until an identifier arrives or
// the attach state changes. Without the multiplexer the answer is none immediately.
std::optional<std::string> get_untrusted_host_buid() {
    std::optional<std::string> known;
    std::shared_ptr<platform::Semaphore> waiter;
    pairing_queue().sync([&] {
        trust_state& trust = state();
        if (!trust.mux_transaction_held) return;
        known = trust.host_identifier;
        if (!known && !trust.waiting_for_identifier) {
            // Shared with the state, so the semaphore outlives the wait even if the state drops or
            // replaces its own pointer. The wait itself is off the queue, because
            // set_host_identifier needs the queue to signal.
            waiter = std::make_shared<platform::Semaphore>();
            trust.identifier_waiter = waiter;
            trust.waiting_for_identifier = true;
        }
    });
    if (!waiter) return known;
    (void)waiter->waitFor(std::chrono::seconds(kHostIdentifierWaitSeconds));
    pairing_queue().sync([&] { known = state().host_identifier; });
    return known;
}

void usb_host_connected(bool mux) {
    pairing_queue().sync([mux] {
        trust_state& trust = state();
        brockel_log_extended_as("usb_host_connected", "%s connection", mux ? "mux" : "non-mux");
        trust.waiting_for_identifier = false;
        trust.host_attached = true;
        trust.allow_unpaired_ptp = false;
        // The daemon stays up while a host with the multiplexer is attached; a second attach
        // without a detach keeps the one transaction.
        if (mux && !trust.mux_transaction_held) {
            platform::ipc::beginTransaction();
            trust.mux_transaction_held = true;
        }
        const std::uint64_t elapsed = seconds_since_boot() - trust.trust_time;
        // With trust_time 0 the subtraction gives merely the time since boot, hence the first
        // test. The limit is inclusive: trust given at second 1000 still counts at 1000 +
        // kUnpairedPtpWindowSeconds, but not one second later.
        if (trust.trust_time != 0 && elapsed <= kUnpairedPtpWindowSeconds) {
            brockel_log_extended_as("usb_host_connected",
                                    "Allowing unpaired ptp since %llu seconds have elapsed since the user said trust.",
                                    static_cast<unsigned long long>(elapsed));
            trust.allow_unpaired_ptp = true;
        }
        // Skipped while locked; lock_state_changed does the reset once the device is unlocked with
        // the host still attached.
        if (unlocked_or_without_passcode() && !resetUSRMPolicy())
            brockel_log_as("usb_host_connected", "Failed to reset USB RM policy.");
        // Comes after the window check, as a wrapping counter would clear trust_time.
        bump_connection_count(trust);
    });
}

void usb_host_disconnected(data_ark* store, bool mux) {
    pairing_queue().sync([store, mux] {
        trust_state& trust = state();
        brockel_log_extended_as("usb_host_disconnected", "%s", mux ? "mux" : "non-mux");
        // The overload taking the state is the one for code already on the pairing queue.
        close_prompts(trust);
        if (store) data_ark_remove(store, std::nullopt, "UntrustedHostBUID");
        clearHostIdentifier(trust);
        trust.host_attached = false;
        // Ends only what an attach began, so a repeated detach, or one without the multiplexer,
        // leaves the transaction count balanced.
        if (mux && trust.mux_transaction_held) {
            platform::ipc::endTransaction();
            trust.mux_transaction_held = false;
        }
        bump_connection_count(trust);
    });
}

// Counts as a new attach without a known identifier: the host stays attached, while the
// transaction and any open prompts are left as they are.
void mux_inactive() {
    pairing_queue().sync([] {
        trust_state& trust = state();
        clearHostIdentifier(trust);
        trust.host_attached = true;
        bump_connection_count(trust);
    });
}

bool unlocked_or_without_passcode() {
    auto* platform = pairing_env().platform;
    // With no platform the state is taken as -1 rather than 0, so the device is not presumed
    // unlocked.
    const int lock = platform ? platform->lock_state() : -1;
    return lock == 0 || lock == kLockStateNoPasscode;
}

void lock_state_changed() {
    if (!host_attached() || !unlocked_or_without_passcode()) return;
    if (!resetUSRMPolicy()) brockel_log_as("lockstate_changed_callback", "Failed to reset USB RM policy.");
}

bool host_attached() {
    bool attached = false;
    pairing_queue().sync([&] { attached = state().host_attached; });
    return attached;
}

// Returns true with *error untouched, or false with *error set, so error must not be null. A
// stored trusted-host mark wins over everything else; then come the refused list, the pairing
// policy and finally the client's own rule, which may prompt. Call it off the pairing queue, as it
// syncs onto it, may block for the identifier and asks the wearer.
bool is_host_trusted(conn_state* connection, const std::optional<std::string>& client, const common::Value* options,
                     std::string* error) {
    if (!connection) {
        brockel_log("NULL connection state.");
        *error = "InvalidConnection";
        return false;
    }
    // Only an explicit true skips the refused list, and with it the wait for the identifier;
    // absent options or an absent key still consult it.
    const bool consult = !(options && options->boolAt("IgnoreUntrustedList") == true);
    auto trustedHostAttached = [&] {
        auto value = data_ark_copy(connection->store, std::nullopt, kTrustedHostAttachedKey);
        return value && value->asBool() == true;
    };
    if (trustedHostAttached()) return true;
    if (consult) {
        if (auto host = get_untrusted_host_buid(); host) {
            bool refused = false;
            pairing_queue().sync([&] { refused = is_untrusted_host(*host); });
            if (refused) {
                *error = "UserDeniedPairing";
                return false;
            }
        }
    }
    // Read again because fetching the identifier can block for seconds, in which the host may have
    // become trusted.
    if (trustedHostAttached()) return true;
    bool skip = false, challenge = false;
    if (!tg_allow_pairing(nullptr, connection->store, nullptr, &skip, &challenge)) {
        brockel_log("TG disallowed pairing.");
        *error = "TGProtected";
        return false;
    }
    std::optional<std::string> answer;
    if (client == "com.tamsor.ptp") {
        bool allowUnpaired = false, muxHeld = false;
        pairing_queue().sync([&] {
            allowUnpaired = state().allow_unpaired_ptp;
            muxHeld = state().mux_transaction_held;
        });
        // The window is tested before DisableUnpairedPTP, so within it that setting has no effect.
        if (allowUnpaired) return true;
        auto disabled = data_ark_copy(connection->store, "com.tamsor.mobile.debug", "DisableUnpairedPTP");
        if (disabled && disabled->asBool() == true) {
            brockel_log("Not allowing PTP access since DisableUnpairedPTP is set.");
            *error = "MissingHostID";
            return false;
        }
        // With the multiplexer the host can pair, so the full trust prompt is used, without a
        // name; otherwise only picture transfer is asked about.
        answer = muxHeld ? ask_user_to_trust(connection, std::nullopt) : ask_user_to_trust_ptp();
    } else if (client == "com.tamsor.InternetTethering") {
        bool muxHeld = false;
        pairing_queue().sync([&] { muxHeld = state().mux_transaction_held; });
        // Tethering without the multiplexer is refused before any prompt is shown.
        if (!muxHeld) {
            *error = "MissingHostID";
            return false;
        }
        answer = ask_user_to_trust(connection, std::nullopt);
    } else {
        answer = ask_user_to_trust(connection, std::nullopt);
    }
    // No answer means allowed. A prompt still open also lands below, as a "pending" error that
    // tells the host to ask again.
    if (!answer) return true;
    *error = *answer;
    return false;
}

}  // namespace brockeld
