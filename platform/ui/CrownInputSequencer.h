#pragma once
// The wrist UI framework's crown input sequencer: it turns the crown steps a responder receives
// into an offset between a start and an end and an average crown velocity, and tells its
// delegate when that average changes. The average is the mean of the hardware's velocity over
// the last few steps, signed (negative turns up). Main thread.

#include <cstddef>
#include <deque>
#include <memory>

#include "platform/ui/Responder.h"

namespace platform::ui {

class CrownInputSequencer;

class CrownInputSequencerDelegate {
public:
    virtual ~CrownInputSequencerDelegate() = default;
    virtual void crownInputSequencerAverageCrownVelocityDidChange(CrownInputSequencer&) {}
};

class CrownInputSequencer {
public:
    // Steps the average is taken over.
    static constexpr std::size_t kAveragedSteps = 3;

    void setDelegate(std::weak_ptr<CrownInputSequencerDelegate> delegate) { delegate_ = std::move(delegate); }
    void setStart(double start) { start_ = start; }
    void setEnd(double end) { end_ = end; }
    void setOffset(double offset) { offset_ = offset; }
    void setRubberBandingEnabled(bool enabled) { rubberBanding_ = enabled; }
    double start() const { return start_; }
    double end() const { return end_; }
    double offset() const { return offset_; }
    bool isRubberBandingEnabled() const { return rubberBanding_; }

    // One crown step: moves the offset (clamped to start..end without rubber banding) and
    // updates the average velocity, telling the delegate when it changed.
    void updateWithCrownInputEvent(const CrownEvent& event);
    double averageCrownVelocity() const { return average_; }

private:
    std::weak_ptr<CrownInputSequencerDelegate> delegate_;
    double start_ = 0, end_ = 1, offset_ = 0;
    bool rubberBanding_ = true;
    std::deque<double> velocities_;
    double average_ = 0;
};

}  // namespace platform::ui
