/*
 * Answers questions about time display and local days through ICU, and posts a notification at
 * each local midnight. Most functions build a short-lived ICU object, and a failure gives a plain
 * fallback such as false, an empty string or a time 86400 seconds on. The day functions share
 * localCalendar, which uses the root locale, so a user's own calendar does not affect where days
 * begin. Once started, the midnight watch keeps itself going: each firing posts, then asks
 * startOfNextDay for the next deadline.
 */
#include "platform/locale/LocaleFacts.h"

#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/datefmt.h>
#include <unicode/timezone.h>

#include <memory>
#include <mutex>

#include "common/core/Time.h"
#include "platform/dispatch/Timer.h"
#include "platform/notify/NotificationCenter.h"

namespace platform::locale {

namespace {

icu::Locale icuLocale(std::string_view locale) { return icu::Locale::createFromName(std::string(locale).c_str()); }

// Gives a calendar set to the date, or null when ICU fails. An empty or unknown zone name means
// the process's default zone.
std::unique_ptr<icu::Calendar> localCalendar(common::Date date, std::string_view timeZone = {}) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::TimeZone> zone;
    if (!timeZone.empty()) {
        zone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(timeZone.data(), static_cast<int32_t>(timeZone.size())))));
        // ICU does not return null for a name it cannot resolve but a special unknown zone that
        // behaves like GMT, so it has to be recognised and dropped here.
        if (zone && *zone == icu::TimeZone::getUnknown()) zone.reset();
    }
    // The calendar takes ownership of the zone, hence the release.
    std::unique_ptr<icu::Calendar> calendar(zone ? icu::Calendar::createInstance(zone.release(), icu::Locale::getRoot(), status)
                                                 : icu::Calendar::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return nullptr;
    // ICU counts time in milliseconds since 1970, the date helper in seconds.
    calendar->setTime(common::unixFromDate(date) * 1000.0, status);
    return U_FAILURE(status) ? nullptr : std::move(calendar);
}

// Midnight timers, rescheduled after each firing.
struct DayWatch {
    std::mutex mutex;
    bool started = false;
    Queue queue = Queue::serial("com.tamsor.platform.locale.calendar-day");
    Timer timer;
};

DayWatch& dayWatch() {
    static DayWatch* const instance = new DayWatch();
    return *instance;
}

// The wall clock as timers read it (virtual time in tests).
common::Date wallNow() { return common::dateFromUnix(static_cast<double>(clockNow(Clock::Wall)) / 1e9); }

// The interval is zero because days vary in length; each deadline is worked out afresh from the
// wall clock.
void scheduleNextMidnight(DayWatch& watch) { watch.timer.schedule(Deadline::at(startOfNextDay(wallNow())), Duration::zero()); }

}  // namespace

bool is24HourMode(std::string_view locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(icuLocale(locale), status));
    if (U_FAILURE(status)) return false;
    // The skeleton "j" asks for the hour in the locale's preferred form. In the resulting pattern
    // H and k stand for 24-hour clocks, h and K for 12-hour ones, so "h a" gives false and "HH"
    // gives true.
    icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("j"), status);
    if (U_FAILURE(status)) return false;
    return pattern.indexOf(u'H') >= 0 || pattern.indexOf(u'k') >= 0;
}

std::string calendarIdentifier(std::string_view locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(icuLocale(locale), status));
    return U_FAILURE(status) ? std::string("gregorian") : std::string(calendar->getType());
}

std::string timeZoneDataVersion() {
    UErrorCode status = U_ZERO_ERROR;
    const char* version = icu::TimeZone::getTZDataVersion(status);
    return U_FAILURE(status) || !version ? std::string() : std::string(version);
}

std::string shortDateMediumTime(common::Date date, std::string_view locale) {
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kMedium, icuLocale(locale)));
    if (!format) return {};
    icu::UnicodeString text;
    format->format(common::unixFromDate(date) * 1000.0, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isSameDay(common::Date a, common::Date b) {
    auto first = localCalendar(a), second = localCalendar(b);
    if (!first || !second) return false;
    UErrorCode status = U_ZERO_ERROR;
    // The day of the year covers month and day together. The era is needed because year numbers
    // repeat on either side of year 1.
    for (UCalendarDateFields field : {UCAL_ERA, UCAL_YEAR, UCAL_DAY_OF_YEAR})
        if (first->get(field, status) != second->get(field, status)) return false;
    return U_SUCCESS(status);
}

common::Date startOfNextDay(common::Date date) {
    auto calendar = localCalendar(date);
    if (!calendar) return common::Date{date.seconds + 86400};
    UErrorCode status = U_ZERO_ERROR;
    calendar->set(UCAL_HOUR_OF_DAY, 0);
    calendar->set(UCAL_MINUTE, 0);
    calendar->set(UCAL_SECOND, 0);
    calendar->set(UCAL_MILLISECOND, 0);
    // Adding a calendar day, not 86400 seconds, keeps the result at local midnight when the day
    // has 23 or 25 hours.
    calendar->add(UCAL_DATE, 1, status);
    UDate next = calendar->getTime(status);
    return U_FAILURE(status) ? common::Date{date.seconds + 86400} : common::dateFromUnix(next / 1000.0);
}

common::Date nextLocalHour(common::Date date, int hour, std::string_view timeZone) {
    auto calendar = localCalendar(date, timeZone);
    if (!calendar) return common::Date{date.seconds + 86400};
    UErrorCode status = U_ZERO_ERROR;
    const int current = calendar->get(UCAL_HOUR_OF_DAY, status);
    calendar->set(UCAL_HOUR_OF_DAY, hour);
    calendar->set(UCAL_MINUTE, 0);
    calendar->set(UCAL_SECOND, 0);
    calendar->set(UCAL_MILLISECOND, 0);
    // Equality counts as past: for hour 3, a date at 02:59 gives 03:00 today, while 03:00 or 03:20
    // gives 03:00 tomorrow.
    if (current >= hour) calendar->add(UCAL_DATE, 1, status);
    UDate next = calendar->getTime(status);
    return U_FAILURE(status) ? common::Date{date.seconds + 86400} : common::dateFromUnix(next / 1000.0);
}

common::Result<void> watchCalendarDay() {
    DayWatch& watch = dayWatch();
    std::lock_guard lock(watch.mutex);
    if (watch.started) return {};
    watch.started = true;
    watch.timer = Timer(watch.queue, Clock::Wall);
    // The reference stays valid because the DayWatch is never destroyed. Posting happens on the
    // watch's own serial queue.
    watch.timer.setHandler([&watch] {
        NotificationCenter::defaultCenter().post(std::string(kCalendarDayChangedNotification));
        scheduleNextMidnight(watch);
    });
    scheduleNextMidnight(watch);
    watch.timer.activate();
    return {};
}

}  // namespace platform::locale
