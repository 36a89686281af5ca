#pragma once
// Whether pairing may happen at all: the configuration-profile gate, the setup state (before
// setup has finished pairing needs no prompt and is cleared at every start), and the notice to
// the credential manager that a trusted host is attached.

#include <cstddef>
#include <optional>

#include "common/value/Value.h"

namespace platform::device {
class Device;
}

namespace brockeld {

struct brockel_platform;
struct data_ark;

inline constexpr std::size_t kPairingChallengeLength = 1024;

// True when pairing may go on; `skip_prompt` and `challenge_required` as the gate answered
// (left unchanged on an unknown answer).
bool tg_allow_pairing(const common::Value* options, data_ark* store, const common::Bytes* challenge,
                      bool* skip_prompt, bool* challenge_required);
std::optional<common::Bytes> create_random_challenge(std::size_t length);
bool isWelkoDoneYet(brockel_platform& platform);
void resetPairingState(data_ark* store);
// The trusted-device notice through the pairing environment; false when it was refused.
bool resetUSRMPolicy();
// The login window of a multi-user session: a multi-user device, and this process running in
// the login window's session.
bool login_window_showing(platform::device::Device& device);

}  // namespace brockeld
