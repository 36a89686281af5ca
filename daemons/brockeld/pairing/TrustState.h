#pragma once
// The trust state shared by the USB attach steps, the trust prompts and the requests. It lives
// for the process and is touched only on the pairing queue; the functions here that say so
// submit to it synchronously and must be called from other threads.
//
// Each USB attach, detach and multiplexer-inactive step moves the connection number on, and a
// wearer's decision holds only while the number it was taken at is current.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"

namespace brockeld {

struct conn_state;
struct data_ark;

inline constexpr std::uint64_t kFirstConnectionNumber = 2;
inline constexpr std::uint64_t kUnpairedPtpWindowSeconds = 9;
inline constexpr int kHostIdentifierWaitSeconds = 3;

struct trust_state {
    std::uint64_t connection_number = kFirstConnectionNumber;
    bool host_attached = false;
    bool waiting_for_identifier = false;
    bool allow_unpaired_ptp = false;
    bool mux_transaction_held = false;
    std::uint64_t trust_time = 0;
    std::optional<std::string> host_identifier;
    std::uint64_t denied_connection = 0;
    std::uint64_t allowed_connection = 0;
    // Withdraws the open prompt (trust, picture transfer, passcode); the serials tell a late
    // answer from the prompt that replaced it.
    std::function<void()> trust_prompt, ptp_prompt, passcode_prompt;
    std::uint64_t trust_prompt_serial = 0, ptp_prompt_serial = 0, passcode_prompt_serial = 0;
    // Signalled once when the host identifier a request waits for arrives.
    std::shared_ptr<platform::Semaphore> identifier_waiter;
};

platform::Queue pairing_queue();
// Only on the pairing queue.
trust_state& pairing_trust_state();
// Tests: back to the state at process start, its prompts closed and transactions ended.
void reset_trust_state_for_testing();

std::uint64_t seconds_since_boot();

void set_host_identifier(const std::optional<std::string>& host);
std::optional<std::string> get_untrusted_host_buid();

void usb_host_connected(bool mux);
void usb_host_disconnected(data_ark* store, bool mux);
void mux_inactive();
bool host_attached();
// The key-bag lock state: unlocked, or no passcode set.
bool unlocked_or_without_passcode();
// After a lock-state change: a trusted-device notice while a host is attached and the device
// is open.
void lock_state_changed();
// Only on the pairing queue.
void bump_connection_count(trust_state& trust);

// Whether the attached host may use `client`'s service without pairing; otherwise the error.
bool is_host_trusted(conn_state* state, const std::optional<std::string>& client, const common::Value* options,
                     std::string* error);

}  // namespace brockeld
