#include "daemons/brockeld/pairing/PairingPolicy.h"

#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"
#include "daemons/brockeld/pairing/CredentialManagerClient.h"
#include "daemons/brockeld/pairing/PairRecords.h"
#include "daemons/brockeld/pairing/PairingEnvironment.h"
#include "daemons/brockeld/pairing/PairingExpiry.h"
#include "daemons/brockeld/pairing/PairingKeys.h"
#include "platform/device/Device.h"
#include "platform/launch/Launch.h"
#include "platform/security/Random.h"

namespace brockeld {

namespace {
constexpr std::string_view kLoginWindowSession = "LoginWindow";
}

bool tg_allow_pairing(const common::Value* options, data_ark*, const common::Bytes* challenge, bool* skip_prompt,
                      bool* challenge_required) {
    const auto& gate = pairing_env().host_may_pair;
    const int answer = gate ? gate(options, challenge) : kTGYesWithPrompt;
    auto answerWith = [&](const char* log, bool allowed, bool skip, bool challengeNeeded) {
        brockel_log_as("tg_allow_pairing", "%s", log);
        *skip_prompt = skip;
        *challenge_required = challengeNeeded;
        return allowed;
    };
    switch (answer) {
    case kTGNo: return answerWith("hostMayPairWithOptions said no", false, false, false);
    case kTGYesWithPrompt: return answerWith("hostMayPairWithOptions said yes with prompt", true, false, false);
    case kTGYesWithoutPrompt: return answerWith("hostMayPairWithOptions said yes without prompt", true, true, false);
    case kTGChallenge: return answerWith("hostMayPairWithOptions said challenge", true, false, true);
    default:
        brockel_log("hostMayPairWithOptions returned unknown value: %d", answer);
        return false;
    }
}

std::optional<common::Bytes> create_random_challenge(std::size_t length) {
    return platform::security::randomBytes(length);
}

bool isWelkoDoneYet(brockel_platform& platform) {
    auto done = platform.copy_preference("SetupDone", "com.tamsor.tiklowelko");
    return done && done->asBool() == true;
}

void resetPairingState(data_ark*) {
    auto* platform = pairing_env().platform;
    if (!platform || isWelkoDoneYet(*platform)) return;
    brockel_log("isWelkoDoneYet reported false");
    destroy_all_pair_records(true);
    destroy_all_escrow_records();
    _pairing_keypair_worker(true);
}

bool resetUSRMPolicy() {
    const auto& notify = pairing_env().notify_trusted_device;
    const int result = notify ? notify() : kGRNNoDriver;
    if (result != 0) {
        brockel_log("GRNDRMNotifyTrustedDeviceAttached failed: %d", result);
        return false;
    }
    return true;
}

bool login_window_showing(platform::device::Device& device) {
    if (platform::launch::sessionName() != kLoginWindowSession) return false;
    auto lock = device.lockState();
    return lock && lock->deviceMode == "MultiUser";
}

}  // namespace brockeld
