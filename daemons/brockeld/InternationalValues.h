#pragma once
// The international settings of "com.tamsor.international": language, region format (locale),
// keyboards and the media library's sort sections, checked against the languages and locales
// the device supports, which start-up works out once per process.

#include <optional>
#include <string>
#include <string_view>

#include "common/value/Value.h"
#include "daemons/brockeld/DataArk.h"

namespace brockeld {

struct brockel_platform;

inline constexpr std::string_view kInternationalDomain = "com.tamsor.international";
// The settings application's bundle, whose localizations decide the supported languages.
inline constexpr std::string_view kSettingsBundlePath = "/System/Library/PrivateFrameworks/Preferences.framework";
// The media library's bundle, with the sort sections of each localization.
inline constexpr std::string_view kMediaLibraryBundlePath = "/System/Library/PrivateFrameworks/MediaLibrary.framework";

// The system languages, in their order, that are the preferred localization of the settings
// bundle for at least one system language.
std::optional<common::Array> load_supported_languages(brockel_platform& platform);
// Canonical identifiers of the available locales with a country whose language (and script,
// when the locale names one) matches a supported language. Sorted.
std::optional<common::Array> load_supported_locales(const common::Array& supported_languages);
// Stores SupportedLanguages, SupportedLocales, Language and Locale at start-up.
void international_startup(brockel_platform& platform, data_ark* store);

common::Value _fix_thai_locale(const common::Value& value);
std::optional<common::Array> _move_to_front(const common::Value& array, const common::Value& value);

std::optional<common::Value> copy_language(brockel_platform& platform);
std::optional<common::Value> copy_locale(brockel_platform& platform);
std::optional<common::Value> copy_keyboard(brockel_platform& platform);
std::optional<common::Value> copy_sort_sections(brockel_platform& platform);

// Read of a key of the domain; none for keys the domain does not compute.
std::optional<common::Value> international_get(brockel_platform& platform, std::string_view key);
// False refuses the value (a language, locale or keyboard the device does not support).
bool international_verify(data_ark* store, std::string_view key, const common::Value& value);
// The effects of a stored value.
void international_set(brockel_platform& platform, std::string_view key, const common::Value& value);

void set_language(brockel_platform& platform, const common::Value& language);
void set_locale(brockel_platform& platform, const common::Value& locale);
void set_keyboard(brockel_platform& platform, const common::Value& keyboard);
void set_name_order(brockel_platform& platform, const common::Value& language);
void set_contact_sort_order(brockel_platform& platform, const common::Value& language);

}  // namespace brockeld
