/*
 * Answers questions about regions, languages and locales from ICU and two device files, and writes
 * the chosen locale and preferred languages to the global preferences domain. Identifiers may use
 * hyphens or underscores; most are turned into ICU's underscore form before parsing, while
 * language identifiers are put together with hyphens and stored locales with underscores. The
 * setters read the current values, build new ones and write them back. Lookups mostly answer a
 * failure with an empty result, and the setters return an error.
 */
#include "platform/intlprefs/IntlPreferences.h"

#include <unicode/coll.h>
#include <unicode/locdspnm.h>
#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"

namespace platform::intlprefs {

namespace {

constexpr common::Log kIntlPreferencesLog{"com.tamsor.platform.intlprefs", "preferences"};
constexpr std::string_view kLocaleKey = "TamsorLocale";
constexpr std::string_view kLanguagesKey = "TamsorLanguages";
// Applies to a list taken from an archive: 64 entries pass, 65 are refused.
constexpr std::size_t kMaxArchivedLanguages = 64;
constexpr std::string_view kDefaultLocale = "en_US";

// The languages the system runs in when the device carries no list of its own.
const std::vector<std::string> kBuiltInSystemLanguages = {
    "en", "en-GB", "en-AU", "en-IN", "fr", "fr-CA", "de", "es", "es-MX", "es-419", "it", "nl", "pt-BR", "pt-PT",
    "sv", "da", "fi", "nb", "pl", "ru", "uk", "tr", "el", "cs", "sk", "hu", "ro", "hr", "ca", "he", "ar",
    "th", "vi", "id", "ms", "hi", "ja", "ko", "zh-Hans", "zh-Hant", "zh-HK"};

// An unreadable file gives an empty list without a log line, since the data files are optional. A
// file that is present but not an array is logged, and items that are not strings are skipped.
std::vector<std::string> stringsInFile(const char* devicePath) {
    auto bytes = common::fs::readFile(common::fs::hostPath(devicePath), 1 << 20);
    if (!bytes) return {};
    auto value = common::plist::read(*bytes);
    std::vector<std::string> strings;
    if (!value || !value->array()) {
        kIntlPreferencesLog.error("%{public}s is not an array of strings", devicePath);
        return strings;
    }
    for (const auto& item : *value->array())
        if (const std::string* s = item.string()) strings.push_back(*s);
    return strings;
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// ICU's form of an identifier ("zh-Hant-TW" -> "zh_Hant_TW").
std::string icuIdentifier(std::string_view identifier) {
    std::string s(identifier);
    std::replace(s.begin(), s.end(), '-', '_');
    return s;
}

// Cannot fail: a domain that does not open, a missing value, one that is not a string and an empty
// string all give "en_US", so the setters below have a locale to build on.
std::string currentLocale() {
    auto globals = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain);
    auto value = globals ? globals->copyValue(kLocaleKey) : std::nullopt;
    const std::string* locale = value ? value->string() : nullptr;
    return locale && !locale->empty() ? *locale : std::string(kDefaultLocale);
}

common::Result<void> setCurrentLocale(const std::string& identifier) {
    TRY_ASSIGN(auto globals, common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain));
    kIntlPreferencesLog.log("The locale becomes %{public}s", identifier);
    return globals.setValue(kLocaleKey, identifier);
}

// "<language>[_<script>]" of a locale identifier.
std::string languageAndScript(const icu::Locale& locale) {
    // The script is added only when the identifier names one: "zh_Hant_TW" gives "zh_Hant",
    // "en_US" gives "en".
    std::string out = locale.getLanguage();
    if (*locale.getScript()) out += std::string("_") + locale.getScript();
    return out;
}

}  // namespace

std::vector<std::string> isoCountryCodes() {
    std::vector<std::string> codes;
    // ICU's array ends with a null pointer and belongs to ICU.
    for (const char* const* code = icu::Locale::getISOCountries(); *code; ++code) codes.emplace_back(*code);
    return codes;
}

std::vector<std::string> restrictedCountryCodes() { return stringsInFile(kRestrictedRegionsFile); }

std::string displayNameForRegion(std::string_view region, std::string_view displayLanguage) {
    // NO_SUBSTITUTE makes ICU return a bogus string when it has no name, instead of the bare code.
    // The isBogus check below relies on that to return empty.
    UDisplayContext contexts[] = {UDISPCTX_CAPITALIZATION_FOR_UI_LIST_OR_MENU, UDISPCTX_NO_SUBSTITUTE};
    const icu::Locale display = displayLanguage.empty() ? icu::Locale::getEnglish() : icu::Locale(icuIdentifier(displayLanguage).c_str());
    std::unique_ptr<icu::LocaleDisplayNames> names(icu::LocaleDisplayNames::createInstance(display, contexts, 2));
    if (!names) return {};
    icu::UnicodeString name;
    names->regionDisplayName(std::string(region).c_str(), name);
    return name.isBogus() ? std::string() : utf8(name);
}

std::vector<std::string> availableLocaleIdentifiers() {
    std::vector<std::string> identifiers;
    std::int32_t count = 0;
    const icu::Locale* locales = icu::Locale::getAvailableLocales(count);
    for (std::int32_t i = 0; i < count; ++i) identifiers.emplace_back(locales[i].getName());
    return identifiers;
}

std::string countryOfLocaleIdentifier(std::string_view identifier) {
    UErrorCode status = U_ZERO_ERROR;
    char canonical[ULOC_FULLNAME_CAPACITY];
    // An identifier too long for the buffer sets a failure status and so counts as having no
    // country.
    uloc_canonicalize(icuIdentifier(identifier).c_str(), canonical, sizeof canonical, &status);
    if (U_FAILURE(status)) return {};
    return icu::Locale(canonical).getCountry();
}

namespace {
// Languages for which the bare code does not settle the writing. Adding one here makes both the
// base identifiers and the region's preferred languages carry its script.
const std::vector<std::string> kMultiScript = {"zh", "sr", "uz", "az", "bs", "pa", "mn"};
bool writtenInManyScripts(const std::string& language) {
    return std::find(kMultiScript.begin(), kMultiScript.end(), language) != kMultiScript.end();
}
}  // namespace

// A language outside the list loses its script even when one was given. For one on the list a
// missing script is filled in from ICU's likely subtags, so "sr" becomes "sr-Cyrl", while a script
// already named stays: "sr-Latn" is kept.
std::string baseLanguageIdentifierFromIdentifier(std::string_view identifier) {
    icu::Locale locale(icuIdentifier(identifier).c_str());
    const std::string language = locale.getLanguage();
    if (!writtenInManyScripts(language)) return language;
    UErrorCode status = U_ZERO_ERROR;
    locale.addLikelySubtags(status);
    // If ICU cannot supply a script, the bare language is still returned.
    return U_SUCCESS(status) && *locale.getScript() ? language + "-" + locale.getScript() : language;
}

std::vector<std::string> baseSystemLanguages() {
    std::vector<std::string> bases;
    for (const auto& language : systemLanguages()) {
        std::string base = baseLanguageIdentifierFromIdentifier(language);
        // Several system languages share a base: "en", "en-GB", "en-AU" and "en-IN" leave one
        // "en", at the place of the first.
        if (std::find(bases.begin(), bases.end(), base) == bases.end()) bases.push_back(std::move(base));
    }
    return bases;
}

std::string languageNameInItself(std::string_view identifier) {
    const icu::Locale locale(icuIdentifier(identifier).c_str());
    // STANDARD_NAMES asks for the language with its region in brackets rather than a dialect name,
    // so "en-GB" reads as English (United Kingdom), not British English.
    UDisplayContext contexts[] = {UDISPCTX_CAPITALIZATION_FOR_UI_LIST_OR_MENU, UDISPCTX_NO_SUBSTITUTE, UDISPCTX_STANDARD_NAMES};
    std::unique_ptr<icu::LocaleDisplayNames> names(icu::LocaleDisplayNames::createInstance(locale, contexts, 3));
    if (!names) return {};
    icu::UnicodeString name;
    names->localeDisplayName(locale, name);
    return name.isBogus() ? std::string() : utf8(name);
}

// Returns at most one language, the likeliest for the region.
std::vector<std::string> preferredLanguagesForRegion(std::string_view region) {
    const auto codes = isoCountryCodes();
    // Checked first, because ICU builds a locale from an unknown code without complaint and could
    // still guess a language for it.
    if (std::find(codes.begin(), codes.end(), region) == codes.end()) return {};
    UErrorCode status = U_ZERO_ERROR;
    // "und" leaves the language open, so ICU fills it in from the region: "TW" becomes
    // "zh_Hant_TW" and gives "zh-Hant", "FR" becomes "fr_Latn_FR" and gives "fr".
    icu::Locale likely("und", std::string(region).c_str());
    likely.addLikelySubtags(status);
    const std::string language = likely.getLanguage();
    if (U_FAILURE(status) || language.empty() || language == "und") return {};
    // The script only for languages written in more than one.
    if (writtenInManyScripts(language) && *likely.getScript())
        return {language + "-" + likely.getScript()};
    return {language};
}

std::optional<std::string> parentLocaleIdentifierForIdentifier(std::string_view identifier) {
    // Cuts off the last part, whatever it is, so repeated calls climb step by step: "zh-Hant-TW",
    // "zh-Hant", "zh", then none.
    const auto dash = identifier.find_last_of("-_");
    if (dash == std::string_view::npos) return std::nullopt;
    return std::string(identifier.substr(0, dash));
}

// The script is copied only if the identifier names it and is not inferred: "zh-TW" with "HK"
// gives "zh-HK".
std::string languageIdentifierFromIdentifier(std::string_view identifier, std::string_view region) {
    const icu::Locale locale(icuIdentifier(identifier).c_str());
    std::string out = locale.getLanguage();
    if (*locale.getScript()) out += std::string("-") + locale.getScript();
    return out + "-" + std::string(region);
}

std::vector<std::string> systemLanguages() {
    auto languages = stringsInFile(kSystemLanguagesFile);
    // An absent, malformed or empty file all lead to the built-in list, so callers do not get an
    // empty one.
    return languages.empty() ? kBuiltInSystemLanguages : languages;
}

common::Result<void> setLocaleAfterLanguageChange(std::string_view language) {
    const icu::Locale chosen(icuIdentifier(language).c_str());
    const icu::Locale current(currentLocale().c_str());
    std::string identifier = languageAndScript(chosen);
    // The region in use wins over the one in the chosen language. With "fr-CA" chosen, a current
    // "en_GB" gives "fr_GB", a current "en" gives "fr_CA".
    if (*current.getCountry()) identifier += std::string("_") + current.getCountry();
    else if (*chosen.getCountry()) identifier += std::string("_") + chosen.getCountry();
    return setCurrentLocale(identifier);
}

common::Result<void> setLocaleAfterRegionChange(std::string_view region) {
    const icu::Locale current(currentLocale().c_str());
    // The script survives the change of region: "zh_Hant_TW" with "HK" becomes "zh_Hant_HK".
    return setCurrentLocale(languageAndScript(current) + "_" + std::string(region));
}

common::Result<void> setLanguageToPreferredLanguages(std::string_view language, std::optional<std::string_view> fallback) {
    TRY_ASSIGN(auto globals, common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain));
    // The order is built front to back and earlier entries are added only if not yet there. With
    // "en", "de", "fr" stored, choosing "fr" with fallback "en" gives "fr", "en", "de".
    std::vector<std::string> order{std::string(language)};
    if (fallback && *fallback != language) order.emplace_back(*fallback);
    if (auto earlier = globals.copyValue(kLanguagesKey); earlier && earlier->array())
        for (const auto& entry : *earlier->array())
            if (entry.string() && std::find(order.begin(), order.end(), *entry.string()) == order.end()) order.push_back(*entry.string());
    common::Array languages;
    for (auto& entry : order) languages.emplace_back(std::move(entry));
    kIntlPreferencesLog.log("The preferred language becomes %{public}s", std::string(language));
    return globals.setValue(kLanguagesKey, common::Value(std::move(languages)));
}

common::Result<void> setArchivedPreferences(const common::Dictionary& preferences) {
    auto languages = preferences.find(std::string(kLanguagesKey));
    const common::Array* list = languages == preferences.end() ? nullptr : languages->second.array();
    // Everything is checked before the domain is opened, so a refused archive changes nothing. One
    // entry that is not a string refuses the whole list, while an empty array passes.
    if (!list || list->size() > kMaxArchivedLanguages ||
        !std::all_of(list->begin(), list->end(), [](const common::Value& v) { return v.string() != nullptr; }))
        return common::fail(common::PlatformError::Invalid, "TamsorLanguages must be an array of at most 64 strings");
    TRY_ASSIGN(auto globals, common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain));
    // Only the two known keys are carried over; others in the archive are ignored, and so is a
    // locale that is not a string. Both go to the domain in a single setValues call.
    common::Dictionary values{{std::string(kLanguagesKey), languages->second}};
    if (auto locale = preferences.find(std::string(kLocaleKey)); locale != preferences.end() && locale->second.string())
        values[std::string(kLocaleKey)] = locale->second;
    return globals.setValues(values);
}

// Holds the ICU collator so that the header needs no ICU includes.
struct NameCollator::Impl {
    std::unique_ptr<icu::Collator> collator;
};

NameCollator::NameCollator(std::optional<std::string> locale) : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale which = locale ? icu::Locale(icuIdentifier(*locale).c_str()) : icu::Locale::getRoot();
    impl_->collator.reset(icu::Collator::createInstance(which, status));
    if (U_FAILURE(status)) {
        kIntlPreferencesLog.error("No collation for %{public}s: %{public}s", which.getName(), u_errorName(status));
        // A null collator is a valid state: compare then orders by bytes alone, so a failure here
        // costs the locale's order but not a usable comparison.
        impl_->collator.reset();
        return;
    }
    // Digit runs compare as numbers, so "Track 9" sorts before "Track 10".
    impl_->collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
}

// The destructor and moves are defined here because unique_ptr needs the complete Impl to delete
// it. A moved-from collator has no Impl and may only be assigned to or destroyed.
NameCollator::~NameCollator() = default;
NameCollator::NameCollator(NameCollator&&) noexcept = default;
NameCollator& NameCollator::operator=(NameCollator&&) noexcept = default;

int NameCollator::compare(std::string_view a, std::string_view b) const {
    if (impl_->collator) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result = impl_->collator->compareUTF8(
            icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
            icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())), status);
        // Equality is not returned from here: distinct strings that the collation treats as the
        // same fall through to the byte comparison, as does a failed comparison. Zero therefore
        // means identical bytes, and a sorted container keeps both names.
        if (U_SUCCESS(status) && result != UCOL_EQUAL) return result == UCOL_LESS ? -1 : 1;
    }
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace platform::intlprefs
