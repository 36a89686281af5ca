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
    std::string name;  // "performBootTimeChecks", "notifyDeviceUnlocked", "checkCarrierProfile"
    common::Date date;
};

class ProfileConnection {
public:
    static ProfileConnection& shared();

    void performBootTimeChecks();
    void notifyDeviceUnlocked();
    void checkCarrierProfile();

    // The calls recorded under the current device root, oldest first.
    static common::Result<std::vector<RecordedCall>> recordedCalls();

private:
    void record(std::string_view call);
};

}  // namespace platform::profiles
