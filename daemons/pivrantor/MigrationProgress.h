#pragma once
// The progress bar of a run: it advances a fixed step per tick while the estimate lasts, half
// as fast up to three times the estimate, then decays towards 0.99 over the following hours.
// A plain value; the runner guards it on one queue.

namespace pivrantor {

class MigrationProgress {
public:
    // Both durations become the total; start and fractions reset.
    void reset(double estimatedTotalDuration);
    // The first plug-in's start (seconds on a monotonic clock).
    void noteStart(double now);
    bool hasStarted() const { return migrationStartTime_ != 0; }
    double migrationStartTime() const { return migrationStartTime_; }
    void subtractEstimate(double seconds) { estimatedTotalRemainingDuration_ -= seconds; }
    double estimatedTotalRemainingDuration() const { return estimatedTotalRemainingDuration_; }
    double estimatedTotalDuration() const { return estimatedTotalDuration_; }

    // Advances one tick and answers the fraction to show, at most 0.99.
    float currentProgress(double now);

    static constexpr float kMaximumWhileRunning = 0.99f;

private:
    double migrationStartTime_ = 0;
    double estimatedTotalRemainingDuration_ = 0;
    double estimatedTotalDuration_ = 0;
    float progressFraction_ = 0;
    float progressFractionPriorToAsymptoticDecay_ = 0;
};

}  // namespace pivrantor
