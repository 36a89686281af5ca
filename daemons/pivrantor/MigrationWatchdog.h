#pragma once
// Precautionary stackshots while one plug-in runs long: 600 seconds after it started, then at
// gaps four times as long as the one before (600, 3000, 12600, ... seconds), without stopping it.
// Lives for one plug-in run: created, resumed just before the run, cancelled right after. The
// timer runs on the main queue; resume() and cancel() may be called from any thread.

#include <cstdint>
#include <memory>
#include <string>

#include "common/core/Callback.h"
#include "platform/dispatch/Timer.h"

namespace pivrantor {

class MigrationWatchdog {
public:
    using Stackshot = common::RepeatingCallback<void(const std::string& pluginDescription)>;
    // The default takes a stackshot report of a precautionary incident.
    explicit MigrationWatchdog(std::string migrationPluginDescription, platform::Queue queue = platform::Queue::main(),
                               Stackshot stackshot = takePrecautionaryStackshot);
    ~MigrationWatchdog();
    MigrationWatchdog(const MigrationWatchdog&) = delete;
    MigrationWatchdog& operator=(const MigrationWatchdog&) = delete;

    void resume();
    void cancel();

    static constexpr std::uint64_t kFirstStackshotSeconds = 600;
    static void takePrecautionaryStackshot(const std::string& pluginDescription);

private:
    // Shared with the timer's handler, so a run that is under way when the watchdog goes
    // finishes on state that still exists.
    struct State {
        std::string migrationPluginDescription;
        Stackshot stackshot;
        platform::Timer timer;
        std::uint64_t secondsBeforeNextStackshot = kFirstStackshotSeconds;  // on the timer's queue
        void fire();
    };
    std::shared_ptr<State> state_;
};

}  // namespace pivrantor
