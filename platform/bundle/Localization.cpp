#include "platform/bundle/Localization.h"

#include <unicode/localematcher.h>
#include <unicode/locid.h>

#include <algorithm>

#include "common/prefs/Preferences.h"

namespace platform::bundle {

namespace {

std::optional<common::Value> globalPreference(std::string_view key) {
    auto global = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain);
    return global ? global->copyValue(key) : std::nullopt;
}

// Language tags take "-"; localizations are often named with "_" ("zh_TW").
icu::Locale localeOf(const std::string& name) {
    std::string tag = name;
    std::replace(tag.begin(), tag.end(), '_', '-');
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
    return U_FAILURE(status) ? icu::Locale::getRoot() : locale;
}

}  // namespace

std::vector<std::string> preferredLanguages() {
    std::vector<std::string> languages;
    auto value = globalPreference(kPreferredLanguagesKey);
    if (value && value->array())
        for (const common::Value& language : *value->array())
            if (language.string() && !language.string()->empty()) languages.push_back(*language.string());
    return languages;
}

std::string currentLocaleIdentifier() {
    auto value = globalPreference(kLocaleKey);
    if (value && value->string() && !value->string()->empty()) return *value->string();
    return "en_US";
}

std::vector<std::string> localizationsForPreferences(const std::vector<std::string>& localizations,
                                                     const std::vector<std::string>& preferences) {
    for (const std::string& preference : preferences) {
        // An exact name wins over what the matcher finds close.
        if (std::find(localizations.begin(), localizations.end(), preference) != localizations.end()) return {preference};
        std::vector<std::string> fits;
        std::vector<std::string> left = localizations;
        // The matcher names one best fit at a time; asking again without it orders the rest.
        while (!left.empty()) {
            std::vector<icu::Locale> supported;
            for (const std::string& name : left) supported.push_back(localeOf(name));
            UErrorCode status = U_ZERO_ERROR;
            icu::LocaleMatcher matcher = icu::LocaleMatcher::Builder()
                                             .setSupportedLocales(supported.begin(), supported.end())
                                             .setNoDefaultLocale()
                                             .build(status);
            const icu::Locale* best = U_SUCCESS(status) ? matcher.getBestMatch(localeOf(preference), status) : nullptr;
            if (U_FAILURE(status) || !best) break;
            const auto index = static_cast<std::size_t>(std::find(supported.begin(), supported.end(), *best) - supported.begin());
            if (index >= left.size()) break;
            fits.push_back(left[index]);
            left.erase(left.begin() + static_cast<std::ptrdiff_t>(index));
        }
        if (!fits.empty()) return fits;
    }
    return {};
}

}  // namespace platform::bundle
