#pragma once
// A running cost that grows as costs are added and drains at a fixed rate per hour, capped at a
// maximum. The cost is drained lazily from the elapsed wall time whenever it is read through
// one of the operations, so a sleeping device catches up in one step; from the first drain on a
// non-waking timer re-evaluates it every 420 s and tells the delegate. A significant time change
// throws the cost away. Main queue only.

#include <cstdint>
#include <memory>
#include <string>

#include "common/value/Value.h"
#include "platform/notify/Notify.h"

namespace platform::connectiontimers {
class ConnectionTimer;
}

namespace zepd {

class ZEPDecayTimer;

class ZEPDecayTimerDelegate {
public:
    virtual ~ZEPDecayTimerDelegate() = default;
    virtual void decayTimerFired(ZEPDecayTimer& timer) = 0;
};

class ZEPDecayTimer {
public:
    static constexpr double kPeriod = 420.0;

    ZEPDecayTimer(std::uint32_t hourlyCostThreshold, std::uint32_t costMaximum, std::string identifier);
    ~ZEPDecayTimer();
    ZEPDecayTimer(const ZEPDecayTimer&) = delete;
    ZEPDecayTimer& operator=(const ZEPDecayTimer&) = delete;

    void setDelegate(ZEPDecayTimerDelegate* delegate) { delegate_ = delegate; }
    void addCost(std::uint32_t cost);
    void performDecay() { decayCost(); }
    std::uint32_t currentCost() const { return currentCost_; }
    void forceTimerFire() { decayTimerFired(); }
    bool isTimerArmed() const { return decayTimer_ != nullptr; }
    void handleSignificantTimeChange();

private:
    void decayCost();
    void decayTimerFired();
    void clearTimer();
    std::string description() const;

    std::uint32_t maxCost_;
    std::uint32_t hourlyCostThreshold_;
    std::uint32_t currentCost_ = 0;
    common::Date lastCostDecayAdjustment_;
    std::string identifier_;
    std::unique_ptr<platform::connectiontimers::ConnectionTimer> decayTimer_;
    ZEPDecayTimerDelegate* delegate_ = nullptr;
    platform::notify::Registration timeChange_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zepd
