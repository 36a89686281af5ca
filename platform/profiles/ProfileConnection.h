#pragma once
// The configuration-profile framework's shared connection. Its commands are recorded: each call
// is appended, with its wall-clock date, to a record in the platform's state directory, which a
// test (in this process or another of the same device root) reads back. Its questions are
// answered from the effective restrictions (RestrictionManager.h) and the cloud-configuration
// details (ProfilePaths.h), which a test sets. Thread-safe.

#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::profiles {

struct RecordedCall {
    // "performBootTimeChecks", "notifyDeviceUnlocked", "checkCarrierProfile", "shutDown",
    // "migrateWithContext:<context>:<passcode 0/1>", "cloudConfigurationDetailsChanged"
    std::string name;
    common::Date date;
};

// Answers of the host-pairing gate.
enum class HostPairing : int { No = 0, YesWithPrompt = 1, YesWithoutPrompt = 2, Challenge = 3 };

// The pairing option a supervising host answers a challenge with: its signature (SHA-256) over
// the challenge, made with the key of one of the details' kCloudConfigurationSupervisorHostsKey.
inline constexpr std::string_view kPairingChallengeResponseKey = "ChallengeResponse";

class ProfileConnection {
public:
    static ProfileConnection& shared();

    // Whether a host may pair: no while TGFeatureHostPairingAllowed is restricted off or a
    // supervised device does not allow pairing; a supervised device with supervising hosts
    // challenges every host but one that answers `challenge` with the signature of a
    // supervising host, which pairs without the trust prompt; otherwise yes with the prompt.
    HostPairing hostMayPairWithOptions(const common::Value* options, const common::Bytes* challenge) const;
    bool isSupervised() const;
    bool isDeviceNameModificationAllowed() const;
    bool isAppInstallationAllowed() const;
    bool isAppRemovalAllowed() const;
    // A boolean feature as the user sets it (the effective value until a restriction says more).
    common::Result<void> setBoolValue(bool value, std::string_view setting);
    // A setting of another kind (a number, say).
    common::Result<void> setValue(common::Value value, std::string_view setting);

    void performBootTimeChecks();
    void notifyDeviceUnlocked();
    void checkCarrierProfile();
    // Stops the profile daemon, so that its next start completes a migration.
    void shutDown();
    // Asks the daemon to complete the migration for a context (ProfilePaths.h); does not wait.
    void migrateWithContext(int context, bool passcodeWasSetInBackup);
    // Tells the daemon's clients that the cloud-configuration details changed.
    void sendCloudConfigurationDetailsChangedNotification();

    // The user settings (kind -> feature -> value, SettingsFeatures.h) a client hands over.
    common::Result<void> setParametersForSettingsByType(const common::Dictionary& parameters);
    // Restrictions a client applies under its type and UUID.
    common::Result<void> applyRestrictionDictionary(const common::Dictionary& restrictions, std::string_view clientType,
                                                    std::string_view clientUUID);

    // The calls recorded under the current device root, oldest first.
    static common::Result<std::vector<RecordedCall>> recordedCalls();
    // The settings and restrictions handed over, oldest first, in the feed "profiles.settings":
    // {"Call": "setParametersForSettingsByType:" or "applyRestrictionDictionary:", "Dictionary",
    // and for restrictions "ClientType" and "ClientUUID"}.
    static common::Result<std::vector<common::Value>> recordedSettings();

private:
    void record(std::string_view call);
};

}  // namespace platform::profiles
