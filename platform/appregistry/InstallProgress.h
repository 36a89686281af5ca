#pragma once
// The registry's progress object of an app being installed, per phase: an install state and
// unit counts the installer moves as it works, and the phase's end. One object per app and
// phase in a process, shared by whoever asks; unit counts live in the object (they change with
// every few bytes), the install state and the phase's end are saved in the registry's record at
// once, with the counts of the moment, so every process sees them. Thread-safe.

#include <cstdint>
#include <mutex>
#include <string>

#include "common/value/Value.h"

namespace platform::appregistry {

// Install states as the registry names them.
inline constexpr std::int64_t kInstallStateWaiting = 0;
inline constexpr std::int64_t kInstallStateLoading = 1;
inline constexpr std::int64_t kInstallStateEnded = 4;
inline constexpr std::int64_t kInstallStateInstalling = 5;

class InstallProgress {
public:
    InstallProgress(std::string bundleIdentifier, std::int64_t phase, const common::Dictionary& saved);

    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    std::int64_t phase() const { return phase_; }

    std::int64_t installState() const;
    void setInstallState(std::int64_t state);
    std::int64_t totalUnitCount() const;
    void setTotalUnitCount(std::int64_t count);
    std::int64_t completedUnitCount() const;
    void setCompletedUnitCount(std::int64_t count);

    // Saves the phase's end; false when the app is no longer registered.
    bool finishPhase();

    // {"installState", "totalUnitCount", "completedUnitCount", "phaseFinished"}.
    common::Dictionary values() const;

private:
    common::Dictionary valuesLocked() const;
    bool saveLocked();

    const std::string bundleIdentifier_;
    const std::int64_t phase_;
    mutable std::mutex mutex_;
    std::int64_t installState_ = kInstallStateWaiting;
    std::int64_t totalUnitCount_ = 0;
    std::int64_t completedUnitCount_ = 0;
    bool phaseFinished_ = false;
};

}  // namespace platform::appregistry
