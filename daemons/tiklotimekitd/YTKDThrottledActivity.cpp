/*
 * Decides from a date kept in the daemon's preferences whether a piece of work is due, runs it on
 * the spot and stores the new date. The check reads the date, the work runs, and only then is the
 * run recorded, under a key built from the identifier. As the date lives in preferences and not in
 * memory, the interval also spans restarts of the process.
 */
#include "daemons/tiklotimekitd/YTKDThrottledActivity.h"

#include <string>

#include "common/core/Time.h"
#include "common/prefs/Preferences.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/Logging.h"

namespace tiklotimekitd {

namespace {

using platform::clockface::logFor;
using platform::clockface::LogDomain;

std::string keyOf(std::string_view identifier) { return "DateOfLastActivity_" + std::string(identifier); }

// An unreachable domain, a missing key and a value that is no date all give none, which the caller
// takes as never run.
std::optional<common::Date> lastRun(std::string_view identifier) {
    auto domain = common::prefs::Preferences::forDomain(platform::clockface::kDaemonPreferencesDomain);
    if (!domain) return std::nullopt;
    auto value = domain->copyValue(keyOf(identifier));
    return value ? value->asDate() : std::nullopt;
}

}  // namespace

void YTKDPerformActivityIfIntervalElapsed(std::string_view identifier, common::OnceCallback<void()> work,
                                          double minimumInterval) {
    auto last = lastRun(identifier);
    const common::Log& log = logFor(LogDomain::Daemon);
    std::optional<std::string> lastText;
    if (last) lastText = common::formatIso8601(*last);
    // The interval must be exceeded, not just reached: with 100 seconds, 100 since the last run
    // still skips the work and 100.5 lets it run.
    if (last && !(common::now().seconds - last->seconds > minimumInterval)) {
        log.log("not performing activity for identifier %{public}s because minimum interval %g has not elapsed since last performed (%{public}@)",
                std::string(identifier), minimumInterval, lastText);
        return;
    }
    log.log("performing activity for identifier %{public}s because minimum interval %g has elapsed since last performed (%{public}@)",
            std::string(identifier), minimumInterval, lastText);
    std::move(work)();
    // Recorded after the work returns, so the next interval counts from the end of this run.
    YTKDRecordActivityPerformed(identifier);
}

void YTKDRecordActivityPerformed(std::string_view identifier) {
    auto domain = common::prefs::Preferences::forDomain(platform::clockface::kDaemonPreferencesDomain);
    // A date that cannot be stored is only logged; the older record, if there is one, stays and
    // decides the next call.
    if (!domain || !domain->setValue(keyOf(identifier), common::now()))
        logFor(LogDomain::Daemon).error("cannot record activity %{public}s", std::string(identifier));
}

}  // namespace tiklotimekitd
