#pragma once
// The companion-separation alert framework's separation manager: it watches how far the paired
// phone is and tells its delegate when the two part (`plinkettBroke`) and meet again
// (`plinketted`). Outside this system: the stand-in records every call in order
// (SeparationRecord.h, kEventManager), keeps nothing and never calls back.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"

namespace platform::separation {

class PlinkettBreakDelegate {
public:
    virtual ~PlinkettBreakDelegate() = default;
    virtual void plinketted() = 0;
    virtual void plinkettBroke() = 0;
};

class PlinkettManager {
public:
    using ProximityChangeHandler = std::function<void(float proximity)>;

    // Recorded as "Created".
    static std::shared_ptr<PlinkettManager> create();

    // No queue: the framework's default.
    void setDelegate(std::weak_ptr<PlinkettBreakDelegate> delegate, std::optional<Queue> queue);
    void setPlinkettMode(std::int64_t mode);
    void setPlinkettIdentifier(std::string identifier);
    void setProximityChangeHandler(ProximityChangeHandler handler);
    void beginMonitoringPlinkett();
    void stopMonitoringPlinkett();

private:
    PlinkettManager() = default;
};

}  // namespace platform::separation
