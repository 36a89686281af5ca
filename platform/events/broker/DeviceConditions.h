#pragma once
// The device state scheduled activities depend on, from an injectable source (the device
// simulator's, or a fixed one in tests and before it runs). Used on the scheduler's queue.

#include "common/core/Callback.h"

namespace platform::events {

struct DeviceConditions {
    bool onBattery = false;
    bool networkAvailable = true;
    bool networkExpensive = false;
    bool screenAsleep = true;
};

class ConditionSource {
public:
    virtual ~ConditionSource() = default;
    virtual DeviceConditions current() const = 0;
    // The handler runs (on the scheduler's queue) after every change.
    virtual void setChangeHandler(common::RepeatingCallback<void()> handler) = 0;
};

// Conditions set by hand: tests, the control tool, a device without a simulator.
class FixedConditions final : public ConditionSource {
public:
    DeviceConditions current() const override { return conditions_; }
    void setChangeHandler(common::RepeatingCallback<void()> handler) override { changed_ = std::move(handler); }
    void set(DeviceConditions conditions) {
        conditions_ = conditions;
        if (changed_) changed_();
    }

private:
    DeviceConditions conditions_;
    common::RepeatingCallback<void()> changed_;
};

}  // namespace platform::events
