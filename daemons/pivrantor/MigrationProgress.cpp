#include "daemons/pivrantor/MigrationProgress.h"

#include <cmath>

namespace pivrantor {

namespace {
constexpr double kStepPerTick = 0.04;
constexpr double kDecaySeconds = 3600;
constexpr double kDecayRate = 2.5;
}  // namespace

void MigrationProgress::reset(double estimatedTotalDuration) {
    estimatedTotalDuration_ = estimatedTotalDuration;
    estimatedTotalRemainingDuration_ = estimatedTotalDuration;
    migrationStartTime_ = 0;
    progressFraction_ = 0;
    progressFractionPriorToAsymptoticDecay_ = 0;
}

void MigrationProgress::noteStart(double now) {
    if (migrationStartTime_ == 0) migrationStartTime_ = now;
}

float MigrationProgress::currentProgress(double now) {
    if (migrationStartTime_ == 0) return progressFraction_;
    const double elapsed = now - migrationStartTime_;
    const double estimate = estimatedTotalDuration_;
    float fraction = progressFraction_;
    if (elapsed <= estimate) {
        fraction += static_cast<float>(kStepPerTick / estimate);
    } else if (elapsed <= 3 * estimate) {
        fraction += static_cast<float>(kStepPerTick / (2 * estimate));
    } else {
        if (progressFractionPriorToAsymptoticDecay_ == 0) progressFractionPriorToAsymptoticDecay_ = fraction;
        const float prior = progressFractionPriorToAsymptoticDecay_;
        fraction = prior + (1 - prior) * static_cast<float>(std::tanh((elapsed - 3 * estimate) / kDecaySeconds * kDecayRate));
    }
    progressFraction_ = fraction > kMaximumWhileRunning ? kMaximumWhileRunning : fraction;
    return progressFraction_;
}

}  // namespace pivrantor
