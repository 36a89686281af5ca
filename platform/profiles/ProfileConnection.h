#pragma once
// The configuration-profile framework's shared connection, as a recorder: each call the event
// plug-ins make is appended, with its wall-clock date, to a record in the platform's state
// directory, which a test (in this process or another of the same device root) reads back.
// Thread-safe.

#include <string>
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

class ProfileConnection {
public:
    static ProfileConnection& shared();

    void performBootTimeChecks();
    void notifyDeviceUnlocked();
    void checkCarrierProfile();
    // Stops the profile daemon, so that its next start completes a migration.
    void shutDown();
    // Asks the daemon to complete the migration for a context (ProfilePaths.h); does not wait.
    void migrateWithContext(int context, bool passcodeWasSetInBackup);
    // Tells the daemon's clients that the cloud-configuration details changed.
    void sendCloudConfigurationDetailsChangedNotification();

    // The calls recorded under the current device root, oldest first.
    static common::Result<std::vector<RecordedCall>> recordedCalls();

private:
    void record(std::string_view call);
};

}  // namespace platform::profiles
