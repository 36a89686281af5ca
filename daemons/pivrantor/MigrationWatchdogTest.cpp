#include "daemons/pivrantor/MigrationWatchdog.h"

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/VirtualTime.h"

namespace pivrantor {
namespace {

using namespace std::chrono_literals;

TEST(MigrationWatchdog, StackshotsComeAtGrowingGapsWhileThePluginRunsAndStopWhenCancelled) {
    struct Case {
        std::chrono::seconds runs;
        int stackshots;
    };
    // 600 s, then 3000 s, 12600 s, 51000 s after the start.
    const Case cases[] = {{599s, 0}, {600s + 10s, 1}, {3100s, 2}, {12600s + 10s, 3}, {50000s, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runs.count());
        platform::VirtualTime time;
        const platform::Queue queue = platform::Queue::serial("test.watchdog");
        int taken = 0;
        std::string described;
        {
            MigrationWatchdog watchdog("com.example.Slow (Slow.migrator)", queue, [&](const std::string& description) {
                ++taken;
                described = description;
            });
            watchdog.resume();
            time.advance(c.runs);
            watchdog.cancel();
            time.advance(100000s);
        }
        EXPECT_EQ(taken, c.stackshots);
        if (c.stackshots > 0) {
            EXPECT_EQ(described, "com.example.Slow (Slow.migrator)");
        }
    }
}

}  // namespace
}  // namespace pivrantor
