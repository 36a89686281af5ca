/*
 * Finds a bundle's resource files and localized texts, and tells which bundle the running process
 * belongs to. Lookups turn language preferences into an ordered list of localizations, then try
 * each one's folder or strings table until one has the item. Tables come as shared pointers from
 * cachedStringsTable, and a text is copied out before its table is let go. The process's own
 * bundle sits in statics under one mutex. formatLocalized stands apart: it fills a text's
 * placeholders in one pass and gives back the key if anything fails to match.
 */
#include "platform/bundle/Bundle.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "common/log/Log.h"
#include "platform/bundle/Localization.h"
#include "platform/bundle/ResourceCache.h"

namespace platform::bundle {

namespace {

const common::Log kLog{"com.tamsor.platform.bundle", "resources"};

// Accepts a single path component only. Callers join it onto the bundle's path, so "../x" would
// otherwise lead out of the folder. An empty type is legal, so callers test for that themselves.
bool isPlainName(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

// Guards the three values below. main() holds it through the probe, so two threads cannot both
// open the bundle.
std::mutex gMainMutex;
std::optional<Bundle> gMainForTesting;
bool gMainProbed = false;
std::optional<Bundle> gMainFromExecutable;

}  // namespace

// The pointer leads into a static, so do not keep one across a call of setMainForTesting.
const Bundle* Bundle::main() {
    std::lock_guard lock(gMainMutex);
    if (gMainForTesting) return &*gMainForTesting;
    if (!gMainProbed) {
        // Set before the attempt so that a failure is remembered too: a program outside any bundle
        // is probed once and gets null from then on.
        gMainProbed = true;
        std::error_code error;
        const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error) {
            auto opened = Bundle::open(executable.parent_path());
            if (opened) gMainFromExecutable = std::move(*opened);
        }
    }
    return gMainFromExecutable ? &*gMainFromExecutable : nullptr;
}

// An empty optional brings back the executable's own bundle, whose probe result is kept
// separately.
void Bundle::setMainForTesting(std::optional<Bundle> bundle) {
    std::lock_guard lock(gMainMutex);
    gMainForTesting = std::move(bundle);
}

std::optional<std::filesystem::path> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                             std::string_view localization) const {
    if (!isPlainName(name) || (!type.empty() && !isPlainName(type)) || !isPlainName(localization)) return std::nullopt;
    std::string file(name);
    if (!type.empty()) file += "." + std::string(type);
    auto candidate = path_ / (std::string(localization) + ".lproj") / file;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    return std::nullopt;
}

std::optional<std::filesystem::path> Bundle::pathForResource(std::string_view name, std::string_view type) const {
    if (!isPlainName(name) || (!type.empty() && !isPlainName(type))) return std::nullopt;
    // With only "fr" chosen, Picture.png is sought in fr.lproj and then at the top; a copy in
    // en.lproj is not tried.
    for (const std::string& localization : preferredLocalizations())
        if (auto found = pathForResource(name, type, localization)) return found;
    std::string file(name);
    if (!type.empty()) file += "." + std::string(type);
    std::error_code error;
    if (std::filesystem::is_regular_file(path_ / file, error)) return path_ / file;
    return std::nullopt;
}

std::shared_ptr<const common::Dictionary> Bundle::sharedStringsTable(std::string_view table,
                                                                    std::string_view localization) const {
    if (!isPlainName(table) || !isPlainName(localization)) return nullptr;
    return cachedStringsTable(path_ / (std::string(localization) + ".lproj") / (std::string(table) + ".strings"));
}

std::optional<common::Dictionary> Bundle::stringsTable(std::string_view table, std::string_view localization) const {
    if (auto strings = sharedStringsTable(table, localization)) return *strings;
    return std::nullopt;
}

std::vector<std::string> Bundle::preferredLocalizations() const {
    const std::vector<std::string> available = localizations();
    auto chosen = localizationsForPreferences(available, preferredLanguages());
    if (chosen.empty()) {
        const std::string development = developmentRegion().value_or("en");
        // The region must equal a folder's name exactly; otherwise the list stays empty and only
        // top-level resources are found.
        if (std::find(available.begin(), available.end(), development) != available.end()) chosen.push_back(development);
    }
    return chosen;
}

namespace {
// A missing table, a missing key and a value that is not a string all move on to the next
// localization.
std::optional<std::string> lookup(const Bundle& bundle, std::string_view table, const std::vector<std::string>& localizations,
                                  std::string_view key) {
    for (const std::string& localization : localizations)
        if (auto strings = bundle.sharedStringsTable(table, localization))
            if (auto found = strings->find(key); found != strings->end() && found->second.string()) return *found->second.string();
    return std::nullopt;
}
}  // namespace

std::string Bundle::localizedString(std::string_view key, std::string_view defaultValue, std::string_view table) const {
    std::vector<std::string> order = localizationsForPreferences(localizations(), preferredLanguages());
    // Added even when a preference fits, so a key missing from the French table can still come
    // from the region's. A repeated entry only costs a second lookup.
    if (auto region = developmentRegion()) order.push_back(*region);
    if (auto text = lookup(*this, table, order, key)) return *text;
    return defaultValue.empty() ? std::string(key) : std::string(defaultValue);
}

std::string Bundle::localizedStringForLanguage(std::string_view key, std::string_view defaultValue, std::string_view table,
                                               std::string_view language) const {
    if (auto text = lookup(*this, table, localizationsForPreferences(localizations(), {std::string(language)}), key)) return *text;
    return defaultValue.empty() ? std::string(key) : std::string(defaultValue);
}

// Plain "%@" takes arguments in order through `next`, which numbered conversions do not advance:
// "%2$@ %@" uses the second argument, then the first.
std::string formatLocalized(std::string_view format, const std::vector<std::string>& arguments, std::string_view key) {
    std::string out;
    std::size_t next = 0;
    std::vector<bool> used(arguments.size(), false);
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // "%@" or "%<n>$@".
        std::size_t j = i + 1, position = 0;
        while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) position = position * 10 + (format[j++] - '0');
        std::size_t index;
        if (position && j < format.size() && format[j] == '$') {
            index = position - 1;
            ++j;
        } else {
            // Digits without a "$", or a number of zero, end up here; the scan returns to the
            // character after "%", so "%0$@" and "%5@" fail the "@" test below.
            j = i + 1;
            index = next++;
        }
        if (j >= format.size() || format[j] != '@' || index >= arguments.size()) {
            kLog.error("localized format for %{public}s does not match its %zu arguments", std::string(key), arguments.size());
            return std::string(key);
        }
        out += arguments[index];
        used[index] = true;
        i = j;
    }
    // An argument may be used twice, but one left out means the translation would silently lose
    // information.
    if (std::find(used.begin(), used.end(), false) != used.end()) {
        kLog.error("localized format for %{public}s does not use all of its %zu arguments", std::string(key), arguments.size());
        return std::string(key);
    }
    return out;
}

}  // namespace platform::bundle
