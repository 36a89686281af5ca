#include "daemons/brockeld/InternationalValues.h"

#include <unicode/locid.h>
#include <unicode/localematcher.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"

namespace brockeld {

namespace {

constexpr std::string_view kSetupDomain = "com.tamsor.oberinwelko";
constexpr std::string_view kPeoplePickerDomain = "com.tamsor.PeoplePicker";

std::vector<std::string> strings(const common::Array& array) {
    std::vector<std::string> out;
    for (const auto& item : array)
        if (const std::string* text = item.string()) out.push_back(*text);
    return out;
}

// Which of `localizations` a user of `language` is shown; none when nothing fits.
std::optional<std::string> preferredLocalization(const std::vector<std::string>& localizations,
                                                 const std::string& language) {
    UErrorCode status = U_ZERO_ERROR;
    icu::LocaleMatcher::Builder builder;
    std::vector<icu::Locale> supported;
    for (const auto& name : localizations) supported.push_back(icu::Locale::forLanguageTag(name, status));
    if (U_FAILURE(status) || supported.empty()) return std::nullopt;
    builder.setSupportedLocales(supported.begin(), supported.end()).setNoDefaultLocale();
    const icu::LocaleMatcher matcher = builder.build(status);
    const icu::Locale desired = icu::Locale::forLanguageTag(language, status);
    if (U_FAILURE(status)) return std::nullopt;
    const icu::Locale* best = matcher.getBestMatch(desired, status);
    if (U_FAILURE(status) || !best) return std::nullopt;
    const auto index = std::find(supported.begin(), supported.end(), *best) - supported.begin();
    return localizations[static_cast<std::size_t>(index)];
}

struct LocaleParts {
    std::string language, script, country;
};

std::optional<LocaleParts> split(const std::string& identifier) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(identifier, status);
    if (U_FAILURE(status) || locale.isBogus() || !*locale.getLanguage()) {
        // Not a language tag; try the underscore form ("en_US").
        locale = icu::Locale::createFromName(identifier.c_str());
        if (locale.isBogus() || !*locale.getLanguage()) return std::nullopt;
    }
    return LocaleParts{locale.getLanguage(), locale.getScript(), locale.getCountry()};
}

std::optional<std::string> firstOfPreferenceList(brockel_platform& platform, std::string_view preference,
                                                 const char* function, const char* what) {
    auto list = platform.copy_preference(preference, std::nullopt);
    if (!list || !list->isArray()) {
        brockel_log_as(function, "Could not lookup %s preference", what);
        return std::nullopt;
    }
    if (list->array()->empty() || !list->array()->front().isString()) {
        brockel_log_as(function, "Could not get first %s in the list", what);
        return std::nullopt;
    }
    return *list->array()->front().string();
}

bool contains(const std::optional<common::Value>& list, const common::Value& value) {
    if (!list || !list->isArray()) return false;
    const auto& items = *list->array();
    return std::find(items.begin(), items.end(), value) != items.end();
}

// The keyboards and languages lists: the value moved to the front of the stored list, or a
// one-element list when there is none.
std::optional<common::Array> frontedList(brockel_platform& platform, std::string_view preference,
                                         const common::Value& value, const char* function, const char* what,
                                         std::optional<common::Value>& old) {
    old = platform.copy_preference(preference, std::nullopt);
    if (old && old->isArray()) {
        brockel_log_as(function, "Prepending the %s list with %@", what, value);
        auto list = _move_to_front(*old, value);
        if (!list) brockel_log_as(function, "Could not create %ss list", what);
        return list;
    }
    brockel_log_as(function, "Could not load %ss list", what);
    brockel_log_as(function, "Creating the %s list with %@", what, value);
    return common::Array{value};
}

}  // namespace

std::optional<common::Array> load_supported_languages(brockel_platform& platform) {
    auto localizations = platform.copy_bundle_localizations(kSettingsBundlePath);
    if (!localizations) {
        brockel_log("Could not load localizations for Preferences applications");
        return std::nullopt;
    }
    auto system = platform.copy_system_languages();
    if (!system) {
        brockel_log("Could not extract master languages list");
        return std::nullopt;
    }
    const auto bundle = strings(*localizations);
    const auto languages = strings(*system);
    std::set<std::string> noted;
    for (const auto& language : languages)
        if (auto preferred = preferredLocalization(bundle, language)) noted.insert(*preferred);
    common::Array supported;
    for (const auto& language : languages)
        if (noted.contains(language)) supported.emplace_back(language);
    if (supported.empty()) {
        brockel_log("No supported languages?");
        return std::nullopt;
    }
    return supported;
}

std::optional<common::Array> load_supported_locales(const common::Array& supported_languages) {
    std::vector<LocaleParts> languages;
    for (const auto& name : strings(supported_languages)) {
        if (auto parts = split(name)) languages.push_back(*parts);
        else brockel_log("Could not get dictionary of locale components for the specified language");
    }
    if (languages.empty()) {
        brockel_log("Could not create the locale maps for the supported languages");
        return std::nullopt;
    }
    int32_t count = 0;
    const icu::Locale* available = icu::Locale::getAvailableLocales(count);
    if (!available || count == 0) {
        brockel_log("Could not load list of available locales");
        return std::nullopt;
    }
    std::set<std::string> matched;
    for (int32_t i = 0; i < count; ++i) {
        const icu::Locale& locale = available[i];
        if (!*locale.getCountry()) continue;
        const std::string script = locale.getScript();
        for (const auto& language : languages) {
            if (language.language != locale.getLanguage()) continue;
            if (!script.empty() && script != language.script) continue;
            char canonical[ULOC_FULLNAME_CAPACITY];
            UErrorCode status = U_ZERO_ERROR;
            uloc_canonicalize(locale.getName(), canonical, sizeof canonical, &status);
            if (U_FAILURE(status)) brockel_log("Could not create canonical locale identifier");
            else matched.insert(canonical);
        }
    }
    common::Array out;
    for (const auto& identifier : matched) out.emplace_back(identifier);
    return out;
}

void international_startup(brockel_platform& platform, data_ark* store) {
    if (auto languages = load_supported_languages(platform)) {
        data_ark_set_attr(store, kInternationalDomain, "SupportedLanguages", kAttrImmutable);
        data_ark_set(store, kInternationalDomain, "SupportedLanguages", common::Value(*languages));
        if (auto locales = load_supported_locales(*languages)) {
            data_ark_set_attr(store, kInternationalDomain, "SupportedLocales", kAttrImmutable);
            data_ark_set(store, kInternationalDomain, "SupportedLocales", common::Value(std::move(*locales)));
        } else {
            brockel_log("Could not load the supported locales");
        }
    } else {
        brockel_log("Could not load the supported languages");
    }
    if (auto language = firstOfPreferenceList(platform, "TamsorLanguages", __func__, "language"))
        data_ark_set(store, kInternationalDomain, "Language", *language);
    if (auto locale = copy_locale(platform)) data_ark_set(store, kInternationalDomain, "Locale", *locale);
}

common::Value _fix_thai_locale(const common::Value& value) {
    const std::string* text = value.string();
    if (text && text->starts_with("th_TH@")) return common::Value("th_TH");
    return value;
}

std::optional<common::Array> _move_to_front(const common::Value& array, const common::Value& value) {
    if (!array.isArray()) {
        brockel_log("bad input");
        return std::nullopt;
    }
    common::Array out = *array.array();
    if (auto it = std::find(out.begin(), out.end(), value); it != out.end()) out.erase(it);
    out.insert(out.begin(), value);
    return out;
}

std::optional<common::Value> copy_language(brockel_platform& platform) {
    auto language = firstOfPreferenceList(platform, "TamsorLanguages", __func__, "language");
    return language ? std::optional<common::Value>(*language) : std::nullopt;
}

std::optional<common::Value> copy_keyboard(brockel_platform& platform) {
    auto keyboard = firstOfPreferenceList(platform, "TamsorKeyboards", __func__, "keyboard");
    return keyboard ? std::optional<common::Value>(*keyboard) : std::nullopt;
}

std::optional<common::Value> copy_locale(brockel_platform& platform) {
    auto locale = platform.copy_preference("TamsorLocale", std::nullopt);
    if (!locale) {
        brockel_log("Could not lookup locale preference");
        return std::nullopt;
    }
    if (!locale->isString()) {
        brockel_log("set a default");
        return common::Value("en_US");
    }
    return locale;
}

std::optional<common::Value> copy_sort_sections(brockel_platform& platform) {
    auto localizations = platform.copy_bundle_localizations(kMediaLibraryBundlePath);
    auto languages = platform.copy_preference("TamsorLanguages", std::nullopt);
    if (!localizations || !languages || !languages->isArray()) {
        brockel_log("Could not load languages list or bundle was NULL");
        return std::nullopt;
    }
    std::optional<std::string> chosen;
    for (const auto& language : strings(*languages->array()))
        if ((chosen = preferredLocalization(strings(*localizations), language))) break;
    if (!chosen) {
        brockel_log("No preferred localizations found");
        return std::nullopt;
    }
    const std::string resource = std::string(kMediaLibraryBundlePath) + "/" + *chosen + ".lproj/QMSections.plist";
    auto sections = common::plist::readFile(common::fs::hostPath(resource));
    if (!sections) {
        brockel_log("Could not load property list for %s.%s", "QMSections", "plist");
        return std::nullopt;
    }
    if (!sections->isDictionary()) {
        brockel_log("Got invalid property list for %s.%s", "QMSections", "plist");
        return std::nullopt;
    }
    return std::move(*sections);
}

std::optional<common::Value> international_get(brockel_platform& platform, std::string_view key) {
    if (key == "Language") return copy_language(platform);
    if (key == "Locale") return copy_locale(platform);
    if (key == "Keyboard") return copy_keyboard(platform);
    if (key == "SortSections") return copy_sort_sections(platform);
    return std::nullopt;
}

bool international_verify(data_ark* store, std::string_view key, const common::Value& given) {
    struct Rule {
        std::string_view key, list, what;
    };
    static constexpr std::array<Rule, 3> kRules = {{{"Language", "SupportedLanguages", "language"},
                                                     {"Locale", "SupportedLocales", "locale"},
                                                     {"Keyboard", "SupportedKeyboards", "keyboard"}}};
    const auto rule = std::find_if(kRules.begin(), kRules.end(), [&](const Rule& r) { return r.key == key; });
    if (rule == kRules.end()) return true;
    if (!given.isString()) {
        // Stored as given, with no effect.
        brockel_log_as("verify_set", "%s value is not a string", std::string(key));
        return true;
    }
    const common::Value value = key == "Language" ? given : _fix_thai_locale(given);
    auto supported = data_ark_copy(store, kInternationalDomain, rule->list);
    if (!supported) {
        brockel_log_as("verify_set", "Could not lookup supported %ss", std::string(rule->what));
        return false;
    }
    if (!contains(supported, value)) {
        brockel_log_as("verify_set", "Unsupported %s: %@", std::string(rule->what), value);
        return false;
    }
    return true;
}

void international_set(brockel_platform& platform, std::string_view key, const common::Value& value) {
    if (key == "Language") {
        set_language(platform, value);
        set_name_order(platform, value);
        set_contact_sort_order(platform, value);
    } else if (key == "Locale") {
        set_locale(platform, _fix_thai_locale(value));
    } else if (key == "Keyboard") {
        set_keyboard(platform, _fix_thai_locale(value));
    }
}

void set_language(brockel_platform& platform, const common::Value& language) {
    if (!language.isString()) {
        brockel_log("language is not a string");
        return;
    }
    std::optional<common::Value> old;
    auto list = frontedList(platform, "TamsorLanguages", language, __func__, "language", old);
    platform.set_preference("BrockelSetLanguage", common::Value(true), kSetupDomain);
    if (!list) {
        brockel_log("Could not set preference via bruntal");
        return;
    }
    platform.set_preference("TamsorLanguages", common::Value(std::move(*list)), std::nullopt);
    platform.post_notification("com.tamsor.language.changed");
    platform.post_notification("TamsorLanguagePreferencesChangedNotification");
}

void set_locale(brockel_platform& platform, const common::Value& locale) {
    if (!locale.isString()) {
        brockel_log("locale is not a string");
        return;
    }
    brockel_log("Setting the locale to %@", locale);
    platform.set_preference("TamsorLocale", locale, std::nullopt);
    platform.set_preference("BrockelSetLocale", common::Value(true), kSetupDomain);
    platform.post_notification("com.tamsor.mobile.brockel.phone_number_changed");
    platform.post_notification("TamsorDatePreferencesChangedNotification");
    platform.post_notification("TamsorTimePreferencesChangedNotification");
}

void set_keyboard(brockel_platform& platform, const common::Value& keyboard) {
    if (!keyboard.isString()) {
        brockel_log("keyboard is not a string");
        return;
    }
    std::optional<common::Value> old;
    auto list = frontedList(platform, "TamsorKeyboards", keyboard, __func__, "keyboard", old);
    if (!list) return;
    // The keyboard already first: nothing changes.
    if (old && old->array() && *old->array() == *list) return;
    platform.set_preference("TamsorKeyboards", common::Value(std::move(*list)), std::nullopt);
    platform.post_notification("TamsorKeyboardsPreferencesChangedNotification");
}

void set_name_order(brockel_platform& platform, const common::Value& language) {
    const std::string* text = language.string();
    if (!text) {
        brockel_log("language not a string");
        return;
    }
    if (*text != "ja" && *text != "zh-Hans" && *text != "zh-Hant" && *text != "ko") return;
    platform.set_preference("personNameOrdering", common::Value(1), kPeoplePickerDomain);
    platform.post_notification("com.tamsor.AddressBook.PreferenceChanged");
}

void set_contact_sort_order(brockel_platform& platform, const common::Value& language) {
    const std::string* text = language.string();
    if (!text || *text != "th") return;
    platform.set_preference("contactsSortOrder", common::Value(0), kPeoplePickerDomain);
    platform.post_notification("com.tamsor.AddressBook.PreferenceChanged");
}

}  // namespace brockeld
