/*
 * Checks when throttled work runs, by planting a last-run value in the daemon's preferences and
 * watching whether the callback fires. A second test covers the busy markers, through the number
 * of open transactions and the log.
 */
#include "daemons/tiklotimekitd/YTKDThrottledActivity.h"

#include <gtest/gtest.h>

#include "common/core/Time.h"
#include "common/log/Capture.h"
#include "common/prefs/Preferences.h"
#include "daemons/tiklotimekitd/YTKDBusyMarker.h"
#include "daemons/tiklotimekitd/test/TimeKitTestSupport.h"

namespace tiklotimekitd::testing {
namespace {

class ThrottledActivityTest : public TimeKitFixture {
protected:
    // Plants the given value, or removes the key for none, and makes one call. The key is spelled
    // out instead of taken from the code under test, so a change of the stored name shows up here.
    bool runsWithLastRun(std::optional<common::Value> last, double interval = 100) {
        auto domain = common::prefs::Preferences::forDomain(platform::clockface::kDaemonPreferencesDomain);
        if (last) EXPECT_TRUE(domain->setValue("DateOfLastActivity_Test", *last));
        else EXPECT_TRUE(domain->removeValue("DateOfLastActivity_Test"));
        bool ran = false;
        YTKDPerformActivityIfIntervalElapsed("Test", [&] { ran = true; }, interval);
        return ran;
    }
};

TEST_F(ThrottledActivityTest, RunsOnlyOnceMoreThanTheIntervalHasPassed) {
    const double now = common::now().seconds;
    struct Case {
        const char* what;
        std::optional<common::Value> last;
        bool runs;
    };
    // With the default interval of 100 seconds, 99 must hold the work back and 101 must let it
    // run. The second of slack on each side absorbs the time the test itself takes. A number in
    // place of a date counts as no record.
    const Case cases[] = {
        {"never run", std::nullopt, true},
        {"ran just now", common::Value(common::Date{now}), false},
        {"ran a second short of the interval ago", common::Value(common::Date{now - 99}), false},
        {"ran a second more than the interval ago", common::Value(common::Date{now - 101}), true},
        {"a number where the date should be", common::Value(12), true},
    };
    for (const Case& c : cases) EXPECT_EQ(runsWithLastRun(c.last), c.runs) << c.what;
    // A run is recorded: straight after it, the next does not run.
    bool again = false;
    // The last case above ran, so its number has been replaced by the current date, and that date
    // must now hold the work back.
    YTKDPerformActivityIfIntervalElapsed("Test", [&] { again = true; }, 100);
    EXPECT_FALSE(again);
}

TEST(BusyMarkerTest, MarkersNestAndAnUnmatchedEndIsLogged) {
    common::log::Capture capture;
    // Later counts are compared with this one, so transactions that were already open do not
    // matter.
    const std::int64_t before = openTransactionCount();
    YTKDBeginBusyMarker("com.example.marker", ".one");
    YTKDBeginBusyMarker("com.example.marker", ".one");
    YTKDEndBusyMarker("com.example.marker", ".one");
    // One marker and the first end's extension.
    EXPECT_EQ(openTransactionCount(), before + 2);
    // This reason was never begun, so there is no marker to close and the end must be reported in
    // the log.
    YTKDEndBusyMarker("com.example.never-begun");
    EXPECT_TRUE(capture.contains("****** imbalanced transactions for reason 'com.example.never-begun'"));
    EXPECT_EQ(openTransactionCount(), before + 3);  // the imbalanced end still makes its extension
}

}  // namespace
}  // namespace tiklotimekitd::testing
