#include "platform/appregistry/InstallProgress.h"

#include "platform/appregistry/RegistryFeed.h"
#include "platform/appregistry/RegistryRecord.h"
#include "platform/simfeed/Feed.h"

namespace platform::appregistry {

InstallProgress::InstallProgress(std::string bundleIdentifier, std::int64_t phase, const common::Dictionary& saved)
    : bundleIdentifier_(std::move(bundleIdentifier)), phase_(phase) {
    const common::Value values(saved);
    installState_ = values.int64At("installState").value_or(kInstallStateWaiting);
    totalUnitCount_ = values.int64At("totalUnitCount").value_or(0);
    completedUnitCount_ = values.int64At("completedUnitCount").value_or(0);
    phaseFinished_ = values.boolAt("phaseFinished").value_or(false);
}

std::int64_t InstallProgress::installState() const {
    std::lock_guard lock(mutex_);
    return installState_;
}

void InstallProgress::setInstallState(std::int64_t state) {
    std::lock_guard lock(mutex_);
    if (state == installState_) return;
    installState_ = state;
    saveLocked();
}

std::int64_t InstallProgress::totalUnitCount() const {
    std::lock_guard lock(mutex_);
    return totalUnitCount_;
}

void InstallProgress::setTotalUnitCount(std::int64_t count) {
    std::lock_guard lock(mutex_);
    totalUnitCount_ = count;
}

std::int64_t InstallProgress::completedUnitCount() const {
    std::lock_guard lock(mutex_);
    return completedUnitCount_;
}

void InstallProgress::setCompletedUnitCount(std::int64_t count) {
    std::lock_guard lock(mutex_);
    completedUnitCount_ = count;
}

bool InstallProgress::finishPhase() {
    std::lock_guard lock(mutex_);
    phaseFinished_ = true;
    return saveLocked();
}

common::Dictionary InstallProgress::values() const {
    std::lock_guard lock(mutex_);
    return valuesLocked();
}

common::Dictionary InstallProgress::valuesLocked() const {
    return {{"installState", common::Value::int64(installState_)},
            {"totalUnitCount", common::Value::int64(totalUnitCount_)},
            {"completedUnitCount", common::Value::int64(completedUnitCount_)},
            {"phaseFinished", phaseFinished_}};
}

bool InstallProgress::saveLocked() {
    const common::Dictionary values = valuesLocked();
    auto written = detail::writeProgress(bundleIdentifier_, phase_, values);
    if (!written || !*written) return false;
    // Told on the registry's feed too, so a change is seen even once the app is gone again.
    (void)simfeed::append(detail::kWorkspaceFeed, common::Value(common::Dictionary{{"event", detail::kInstallProgressDidChange},
                                                                                  {"identifier", bundleIdentifier_},
                                                                                  {"phase", common::Value::int64(phase_)},
                                                                                  {"values", values}}));
    return true;
}

}  // namespace platform::appregistry
