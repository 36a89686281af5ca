#pragma once
// The configuration-profile framework's shared connection to the profile daemon tavrind. Its
// commands go to the daemon's public service (the launch service starts the daemon on the first
// one); its questions are answered from the daemon's store files (the effective restrictions,
// RestrictionManager.h, and the cloud-configuration details, ProfilePaths.h). Thread-safe.
//
// The waiting calls read the reply on the calling thread; the others reply on the connection's
// queue. A call the daemon refuses or fails gives its error (ProfileErrors.h).

#include <optional>
#include <string>
#include <string_view>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::profiles {

// Answers of the host-pairing gate.
enum class HostPairing : int { No = 0, YesWithPrompt = 1, YesWithoutPrompt = 2, Challenge = 3 };

// The pairing option a supervising host answers a challenge with: its signature (SHA-256) over
// the challenge, made with the key of one of the details' kCloudConfigurationSupervisorHostsKey.
inline constexpr std::string_view kPairingChallengeResponseKey = "ChallengeResponse";

class ProfileConnection {
public:
    // The reply's values in declared order without its error, or the error.
    using Completion = common::OnceCallback<void(common::Result<common::Array>)>;

    static ProfileConnection& shared();

    // Any operation of the daemon's service interface (TavrindProtocol.h). A call the daemon
    // did not receive because it was going away is sent once more to its next start.
    void call(std::string_view selector, common::Array arguments, Completion completion = nullptr) const;
    common::Result<common::Array> callSync(std::string_view selector, common::Array arguments) const;

    // Whether a host may pair: no while TGFeatureHostPairingAllowed is restricted off or a
    // supervised device does not allow pairing; a supervised device with supervising hosts
    // challenges every host but one that answers `challenge` with the signature of a
    // supervising host, which pairs without the trust prompt; otherwise yes with the prompt.
    HostPairing hostMayPairWithOptions(const common::Value* options, const common::Bytes* challenge) const;
    bool isSupervised() const;
    // Whether the cloud configuration enrolled the device with a management server.
    bool isFarquelEnrolled() const;
    // Whether the device is shared by several users: the cloud configuration's "UserMode" is 1.
    // Read afresh at every call.
    bool isMultiUserMode() const;
    // Whether the device runs as a shared device whose users' data lasts only until they log out.
    bool isEphemeralMultiUser() const;
    bool isDeviceNameModificationAllowed() const;
    bool isAppInstallationAllowed() const;
    bool isAppRemovalAllowed() const;

    // The device's passcode, over the device (its key-bag stand-in): whether one is set, and
    // changing it. A set passcode changes only when `from` is the passcode itself (a wrong or
    // missing one is refused); a missing `to` removes it.
    bool isPasscodeSet() const;
    common::Result<void> changePasscodeFrom(const std::optional<std::string>& from, const std::optional<std::string>& to) const;

    // A boolean feature, or a setting of another kind (a number, say), as the user sets it: the
    // daemon keeps it among the user's settings and recomputes the effective settings. Waits.
    common::Result<void> setBoolValue(bool value, std::string_view setting) const;
    common::Result<void> setValue(common::Value value, std::string_view setting) const;
    // The user settings (kind -> feature -> entry, SettingsFeatures.h) a client hands over. Waits.
    common::Result<void> setParametersForSettingsByType(const common::Dictionary& parameters) const;
    // Restrictions a client requires under its type and UUID (an empty dictionary clears them). Waits.
    common::Result<void> applyRestrictionDictionary(const common::Dictionary& restrictions, std::string_view clientType,
                                                    std::string_view clientUUID, std::string_view localizedClientDescription = {}) const;

    // These do not wait; a failure is logged.
    // Checks in, which lets the daemon run its start-up checks.
    void performBootTimeChecks() const;
    void notifyDeviceUnlocked() const;
    void checkCarrierProfile(bool forceReinstallation = false) const;
    // Asks the daemon to complete the migration for a context (ProfilePaths.h).
    void migrateWithContext(int context, bool passcodeWasSetInBackup) const;
    // Stops the daemon, so that its next start completes a migration. Waits for its answer.
    common::Result<void> shutDown() const;
    // Tells the daemon's clients that the cloud-configuration details changed.
    void sendCloudConfigurationDetailsChangedNotification() const;

private:
    ProfileConnection() = default;
    void tell(std::string_view selector, common::Array arguments) const;
};

}  // namespace platform::profiles
