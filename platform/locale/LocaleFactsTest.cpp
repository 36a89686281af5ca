/*
 * Checks the locale facts against known locales, the day arithmetic against fixed and current
 * times, and the midnight notification under virtual time. Where the result depends on the
 * machine's own time zone, the expectations are loose enough to hold in different zones.
 */
#include "platform/locale/LocaleFacts.h"

#include <gtest/gtest.h>

#include "common/core/Time.h"
#include "platform/dispatch/VirtualTime.h"
#include "platform/notify/NotificationCenter.h"

namespace platform::locale {
namespace {

TEST(LocaleFactsTest, ClocksAndCalendarsFollowTheLocale) {
    struct Case {
        const char* locale;
        bool twentyFourHours;
        const char* calendar;
    };
    // The last case asks for its calendar with a keyword in the locale name, where "th_TH" gets
    // the Buddhist one from the region alone.
    for (const Case& c : {Case{"en_US", false, "gregorian"}, Case{"fr_FR", true, "gregorian"}, Case{"de_DE", true, "gregorian"},
                          Case{"th_TH", true, "buddhist"}, Case{"ja_JP@calendar=japanese", true, "japanese"}}) {
        EXPECT_EQ(is24HourMode(c.locale), c.twentyFourHours) << c.locale;
        EXPECT_EQ(calendarIdentifier(c.locale), c.calendar) << c.locale;
    }
    EXPECT_FALSE(timeZoneDataVersion().empty());
}

TEST(LocaleFactsTest, ShortDatesAndMediumTimesFollowTheLocale) {
    // Midday UTC stays on 27 December in every zone a test machine may run in but the farthest.
    const common::Date date = common::dateFromUnix(1798372800);  // 2026-12-27 12:00:00 UTC
    const std::string american = shortDateMediumTime(date, "en_US");
    // Only the first digit of the day is matched, so a zone where the date is already the 28th
    // passes too.
    EXPECT_NE(american.find("12/2"), std::string::npos) << american;
    // The seconds are zero in zones offset by whole or half hours alike: 17:30 still prints as
    // "5:30:00".
    EXPECT_NE(american.find(":00"), std::string::npos) << american;
    const std::string german = shortDateMediumTime(date, "de_DE");
    EXPECT_NE(german.find(".12.26"), std::string::npos) << german;
    EXPECT_NE(american, german);
}

TEST(LocaleFactsTest, DaysEndAtLocalMidnight) {
    const common::Date now = common::now();
    const common::Date next = startOfNextDay(now);
    EXPECT_GT(next.seconds, now.seconds);
    // The longest day allowed for is 25 hours, when clocks go back by one.
    EXPECT_LE(next.seconds - now.seconds, 86400 + 3600);
    EXPECT_FALSE(isSameDay(now, next));
    EXPECT_TRUE(isSameDay(next, common::Date{next.seconds + 3600}));
    // One second before the boundary still belongs to today, so the boundary is the first moment
    // of the new day and not merely some time within it.
    EXPECT_TRUE(isSameDay(common::Date{next.seconds - 1}, now));
}

TEST(LocaleFactsTest, TheNextHourIsTakenInTheZoneGiven) {
    const double noon = 1798372800;  // 2026-12-27 12:00:00 UTC, 17:30 in Kolkata, 07:00 in New York
    const struct {
        const char* zone;
        double unixSeconds;
        double expected;
    } cases[] = {
        {"Asia/Kolkata", noon, noon + 9.5 * 3600},             // 03:00 there is 21:30 UTC
        {"America/New_York", noon, noon + 20 * 3600},          // tomorrow's 03:00, 08:00 UTC
        {"UTC", noon, noon + 15 * 3600},
        {"UTC", noon - 9 * 3600, noon - 9 * 3600 + 86400},     // at 03:00 exactly: the next day's
    };
    // Local hours at the start are 17, 7, 12 and 3, none of them before 3, so each case takes the
    // branch that adds a day. From 12:00 UTC to the next 03:00 is 15 hours.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        const double got = common::unixFromDate(nextLocalHour(common::dateFromUnix(c.unixSeconds), 3, c.zone));
        EXPECT_EQ(got, c.expected);
    }
    // An unknown zone is the process's own.
    const common::Date date = common::dateFromUnix(noon);
    EXPECT_EQ(nextLocalHour(date, 3, "Not/AZone").seconds, nextLocalHour(date, 3).seconds);
}

TEST(LocaleFactsTest, TheDayChangeIsPostedAtEachMidnight) {
    // Set up before the watch starts, so that the first midnight is already scheduled on virtual
    // time.
    VirtualTime time;
    int posts = 0;
    auto observation = NotificationCenter::defaultCenter().addObserver(std::string(kCalendarDayChangedNotification), nullptr, std::nullopt,
                                                                       [&](const Notification&) { ++posts; });
    ASSERT_TRUE(watchCalendarDay());
    const common::Date now = common::dateFromUnix(static_cast<double>(clockNow(Clock::Wall)) / 1e9);
    const common::Date midnight = startOfNextDay(now);
    const double untilMidnight = midnight.seconds - now.seconds;
    // Stops one second short of midnight, where nothing may have been posted; the two seconds that
    // follow end one second past it.
    time.advance(std::chrono::milliseconds(static_cast<long>((untilMidnight - 1) * 1000)));
    EXPECT_EQ(posts, 0);
    time.advance(std::chrono::seconds(2));
    EXPECT_EQ(posts, 1);
    // A day of 23 or 25 hours where summer time begins or ends.
    const double nextDay = startOfNextDay(midnight).seconds - midnight.seconds;
    // Starting one second past midnight, a full day's length ends one second past the next one.
    // The second post shows that the handler scheduled the timer again.
    time.advance(std::chrono::milliseconds(static_cast<long>(nextDay * 1000)));
    EXPECT_EQ(posts, 2);
}

}  // namespace
}  // namespace platform::locale
