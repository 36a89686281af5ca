/*
 * Answers calendar and numbering-system questions from ICU's locale data. Failures do not surface
 * as errors: the lists come back empty or shorter, and the default calendar comes back as none.
 */
#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/numsys.h>
#include <unicode/strenum.h>

#include <algorithm>
#include <memory>

#include "platform/intlprefs/IntlPreferences.h"

namespace platform::intlprefs {

namespace {

// Gives an empty name on failure, which the add lambda below drops, so one unresolved system does
// not spoil the list.
std::string numberingSystemOf(const std::string& identifier) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberingSystem> system(icu::NumberingSystem::createInstance(icu::Locale(identifier.c_str()), status));
    if (U_FAILURE(status) || !system) return {};
    return system->getName();
}

}  // namespace

std::vector<std::string> supportedCalendars() {
    std::vector<std::string> calendars;
    UErrorCode status = U_ZERO_ERROR;
    // The false asks for every calendar ICU knows, not only those commonly used in the locale.
    std::unique_ptr<icu::StringEnumeration> values(
        icu::Calendar::getKeywordValuesForLocale("calendar", icu::Locale::getRoot(), false, status));
    if (U_FAILURE(status) || !values) return calendars;
    while (const char* value = values->next(nullptr, status)) {
        if (U_FAILURE(status)) break;
        calendars.emplace_back(value);
    }
    return calendars;
}

std::vector<std::string> numberingSystemsForLocaleID(std::string_view identifier) {
    const std::string base(identifier);
    std::vector<std::string> systems;
    // Keeps the first position of a name and ignores later repeats, so the order of the calls
    // below is the order of preference.
    auto add = [&](const std::string& name) {
        if (!name.empty() && std::find(systems.begin(), systems.end(), name) == systems.end()) systems.push_back(name);
    };
    const std::string standard = numberingSystemOf(base);
    // A locale whose own digits are not Latin offers the Latin ones too, first.
    if (!standard.empty() && standard != "latn") add("latn");
    add(standard);
    // The keyword makes ICU resolve the locale's other systems. If the standard and native ones
    // are both "arab", the list is "latn", "arab" and the repeat is dropped.
    for (const char* kind : {"native", "traditional"}) add(numberingSystemOf(base + "@numbers=" + kind));
    return systems;
}

std::optional<std::string> defaultCalendarForLocaleID(std::string_view identifier) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(icu::Locale(std::string(identifier).c_str()), status));
    if (U_FAILURE(status) || !calendar) return std::nullopt;
    return std::string(calendar->getType());
}

}  // namespace platform::intlprefs
