#pragma once
// What the pairing modules share for the process: the platform and value store they act on,
// and the outside components (keychain, alerts, passcode check, profile gate, firmware) that
// start-up wires to the real services and tests replace.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/alerts/Alert.h"
#include "platform/security/Keychain.h"

namespace brockeld {

struct brockel_platform;
struct data_ark;

using alert_completion = std::function<void(common::Result<platform::alerts::AlertResponse>)>;
// Puts an alert before the wearer; the completion runs once, on another thread than the
// caller's. Answers the call that withdraws it, or an empty call when the alert could not be
// shown (the completion then never runs).
using alert_presenter = std::function<std::function<void()>(const platform::alerts::Alert&, alert_completion)>;

// The configuration-profile gate's answers.
enum tg_answer : int { kTGNo = 0, kTGYesWithPrompt = 1, kTGYesWithoutPrompt = 2, kTGChallenge = 3 };

struct pairing_environment {
    brockel_platform* platform = nullptr;
    data_ark* store = nullptr;
    platform::security::KeychainOptions keychain;
    alert_presenter present_alert;
    // Whether the text is the device passcode.
    std::function<bool(const std::string&)> check_passcode;
    // The configuration-profile gate (start-up asks the profile connection). Unset: pairing
    // allowed with the prompt, as on an unmanaged device.
    std::function<int(const common::Value* options, const common::Bytes* challenge)> host_may_pair;
    // The trusted-device notice to the credential manager; 0 when accepted. Unset: no driver (-5).
    std::function<int()> notify_trusted_device;
    // Whether the login window of a multi-user session is showing (pairing is then allowed
    // without a prompt). Unset: never.
    std::function<bool()> login_window_showing;
    // Clears the firmware's auto-boot and reboots into recovery.
    std::function<void()> enter_recovery;
};

// Installs the environment for the process (start-up, or a test); closes the keychain so the
// next use opens the new one.
void pairing_environment_install(pairing_environment environment);
pairing_environment& pairing_env();
// Posts the notification through the installed platform; nothing without one.
void pairing_post(std::string_view name);

// Runs `body` with the pairing keychain, opened on first use, under a lock; nullptr when it
// cannot be opened (the keychain is not available).
void with_pairing_keychain(const std::function<void(platform::security::Keychain*)>& body);

}  // namespace brockeld
