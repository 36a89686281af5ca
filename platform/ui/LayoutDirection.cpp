/*
 * Answers from the test override if one is set, else from a language check worked out on first
 * use; the two are stored apart, so clearing the override brings the language answer back.
 */
#include "platform/ui/LayoutDirection.h"

#include <set>
#include <string>

#include "platform/bundle/Localization.h"

namespace platform::ui {

namespace {
std::optional<bool> gForced;
}

bool isRightToLeftLayout() {
    if (gForced) return *gForced;
    // Read once: the app restarts when the wearer changes the language.
    static const bool kFromLanguage = [] {
        static const std::set<std::string> kRightToLeft = {"ar", "he", "iw", "fa", "ur", "yi", "ps", "sd", "ug", "dv"};
        const auto languages = bundle::preferredLanguages();
        const std::string first = languages.empty() ? std::string("en") : languages.front();
        // Compares only the part before the first hyphen or underscore, so "ar-EG" counts as "ar";
        // with neither, substr keeps the whole string.
        return kRightToLeft.count(first.substr(0, first.find_first_of("-_"))) != 0;
    }();
    return kFromLanguage;
}

void setRightToLeftLayoutForTesting(std::optional<bool> rightToLeft) { gForced = rightToLeft; }

}  // namespace platform::ui
