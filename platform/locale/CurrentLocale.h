#pragma once
// The device's current locale: the "TamsorLocale" key of the mobile user's global preference
// domain ("en_US" when unset). While a process watches it, a change of that key, made by this
// process or (through the preference change relay) by another, posts
// kCurrentLocaleDidChangeNotification on the process's default notification centre, once per
// actual change.
//
//   auto observation = NotificationCenter::defaultCenter().addObserver(
//       std::string(locale::kCurrentLocaleDidChangeNotification), nullptr, queue, handler);
//   locale::watchCurrentLocale();

#include <optional>
#include <string>
#include <string_view>

#include "common/core/Result.h"

namespace platform::locale {

inline constexpr std::string_view kCurrentLocaleDidChangeNotification = "com.tamsor.platform.locale.current-changed";
inline constexpr std::string_view kLocaleKey = "TamsorLocale";
inline constexpr std::string_view kDefaultLocale = "en_US";

std::string currentLocaleIdentifier();
// Makes this process's current locale `identifier` whatever the preference says (debugging and
// screenshot tools); none returns to the preference.
void setProcessLocaleOverride(std::optional<std::string> identifier);

// Starts watching (once per process; later calls do nothing).
common::Result<void> watchCurrentLocale();

// The platform's localized standard comparison: as people sort names in `locale` (case and
// width ignored, digits compared as numbers). Negative, zero or positive.
int localizedStandardCompare(std::string_view a, std::string_view b, std::string_view locale);

}  // namespace platform::locale
