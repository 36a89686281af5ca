/*
 * Turns crown steps into an offset and a mean velocity, calling the delegate only when the mean
 * changes.
 */
#include "platform/ui/CrownInputSequencer.h"

#include <algorithm>
#include <numeric>

namespace platform::ui {

namespace {
// Points of crown scrolling that move the offset across the whole start..end range.
constexpr double kPointsPerRange = 100;
}  // namespace

void CrownInputSequencer::updateWithCrownInputEvent(const CrownEvent& event) {
    // Over a range of 0 to 1, a delta of 50 moves the offset by 0.5. If start is above end the
    // direction flips, and the clamp sorts the two because std::clamp needs low before high.
    offset_ += event.delta / kPointsPerRange * (end_ - start_);
    if (!rubberBanding_) offset_ = std::clamp(offset_, std::min(start_, end_), std::max(start_, end_));
    velocities_.push_back(event.velocity);
    if (velocities_.size() > kAveragedSteps) velocities_.pop_front();
    const double average = std::accumulate(velocities_.begin(), velocities_.end(), 0.0) / static_cast<double>(velocities_.size());
    if (average == average_) return;
    average_ = average;
    if (auto delegate = delegate_.lock()) delegate->crownInputSequencerAverageCrownVelocityDidChange(*this);
}

}  // namespace platform::ui
