/*
 * Makes font values from a size, a weight and a language, with metrics taken as fixed multiples of
 * the size. Fonts for a text style go through contentSizeMultiplier(), which reads the text size
 * setting at each call. A font keeps the size it was made with, so a changed setting reaches only
 * fonts made afterwards.
 */
#include "platform/ui/Font.h"

#include <cstdio>
#include <set>

#include "common/prefs/Preferences.h"
#include "platform/ui/TextMetrics.h"

namespace platform::ui {

namespace {

// Cuts a tag at its first separator: "zh-Hant" gives "zh". Without a separator, `cut` is npos and
// substr keeps the whole tag, so a three-letter code such as "yue" survives.
std::string baseLanguage(std::string_view language) {
    const auto cut = language.find_first_of("-_");
    return std::string(language.substr(0, cut));
}

double styleSize(TextStyle style) {
    switch (style) {
        case TextStyle::Body: return 16;
        case TextStyle::Headline: return 16;
        case TextStyle::Footnote: return 13;
        case TextStyle::Caption1: return 14;
        case TextStyle::Caption2: return 13;
    }
    return 16;
}

}  // namespace

std::optional<Font> Font::forLanguage(std::string_view language, double size) {
    // Scripts the rendering font does not cover have no system UI font here.
    static const std::set<std::string, std::less<>> kUncovered = {"zh", "ja", "ko", "th", "hi", "bn", "ta", "te",
                                                                   "km", "lo", "my", "si", "gu", "pa", "kn", "ml",
                                                                   "mr", "ne", "or", "yue", "bo", "dz"};
    const std::string base = baseLanguage(language);
    if (base.empty() || kUncovered.count(base)) return std::nullopt;
    // The font keeps the full tag, not the base, so fonts for "en" and "en-GB" compare unequal.
    return Font(size, FontWeight::Regular, std::string(language));
}

double Font::contentSizeMultiplier() {
    auto prefs = common::prefs::Preferences::forDomain(kContentSizeDomain);
    // Large, whose multiplier is 1, stands in when the domain, the key or a string value is
    // missing; a category name not in the table also ends at 1.
    std::string category = ContentSizeCategory::Large;
    if (prefs) {
        if (auto value = prefs->copyValue(kContentSizeKey); value && value->string()) category = *value->string();
    }
    struct Step {
        const char* name;
        double multiplier;
    } static const kSteps[] = {{ContentSizeCategory::ExtraSmall, 0.82}, {ContentSizeCategory::Small, 0.88},
                               {ContentSizeCategory::Medium, 0.94},     {ContentSizeCategory::Large, 1.0},
                               {ContentSizeCategory::ExtraLarge, 1.12}, {ContentSizeCategory::ExtraExtraLarge, 1.24},
                               {ContentSizeCategory::ExtraExtraExtraLarge, 1.35}};
    for (const Step& step : kSteps)
        if (category == step.name) return step.multiplier;
    return 1.0;
}

// With the setting at ExtraLarge, Headline gives 16 * 1.12 = 17.92 points, in a weight that
// isBold() accepts.
Font Font::preferred(TextStyle style) {
    const double weight = style == TextStyle::Headline ? FontWeight::Semibold : FontWeight::Regular;
    return system(styleSize(style) * contentSizeMultiplier(), weight);
}

// Multiplies the size the font has now, so pass an unscaled font: at ExtraLarge, 16 becomes 17.92,
// and a second pass would give about 20.07.
Font Font::scaledForTextStyle(const Font& font, TextStyle) { return font.withSize(font.size_ * contentSizeMultiplier()); }

double Font::ascender() const { return size_ * metrics::kAscender; }
double Font::descender() const { return size_ * metrics::kDescender; }

std::string Font::description() const {
    char buffer[96];
    // snprintf cuts a text that does not fit the buffer, so a very long language tag is shortened
    // here but not in the font.
    std::snprintf(buffer, sizeof buffer, "system %.2f weight %.2f%s%s", size_, weight_, language_.empty() ? "" : " ",
                  language_.c_str());
    return buffer;
}

}  // namespace platform::ui
