#pragma once
// The wearer's decisions: the trust prompt before a host pairs (then the passcode, when one is
// set), and the picture-transfer prompt. Each ask returns at once: while a prompt is open the
// answer is "PairingDialogResponsePending" / "PTPDialogResponsePending", and the host asks
// again; a decision is remembered for the USB attach it was taken on.

#include <functional>
#include <optional>
#include <string>

namespace brockeld {

struct conn_state;
struct trust_state;

inline constexpr int kPasscodeWaitSeconds = 120;
inline constexpr std::size_t kMaxHostNameUnits = 63;
// The prompts' texts come from the daemon's localization bundle, in the wearer's language.
inline constexpr const char* kLocalizationBundle = "/System/Library/Brockel/Localization.bundle";

// None when allowed, else the error. Not on the pairing queue.
std::optional<std::string> ask_user_to_trust(conn_state* state, const std::optional<std::string>& host_name);
std::optional<std::string> ask_user_to_trust_ptp();
// On the pairing queue; `done` runs once, off it.
void askUserForPasscode(trust_state& trust, std::function<void(bool)> done);
// Withdraws the open prompts; the first on the pairing queue, the second from elsewhere.
void close_prompts(trust_state& trust);
void close_prompts();

// The host name as shown: at most 63 UTF-16 units, never splitting a character.
std::string shortened_host_name(const std::string& name);

}  // namespace brockeld
