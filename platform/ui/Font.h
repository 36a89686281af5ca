#pragma once
// Fonts of the headless toolkit. There is no text shaping: a font is a size, a weight and
// optionally the language it was made for, and its metrics come from one fixed table
// (TextMetrics.h), so layout is the same on every machine. The renderer draws DejaVu glyphs in
// the boxes the table gives.

#include <optional>
#include <string>
#include <string_view>

namespace platform::ui {

// The platform's weight scale.
namespace FontWeight {
inline constexpr double UltraLight = -0.8;
inline constexpr double Thin = -0.6;
inline constexpr double Light = -0.4;
inline constexpr double Regular = 0.0;
inline constexpr double Medium = 0.23;
inline constexpr double Semibold = 0.3;
inline constexpr double Bold = 0.4;
inline constexpr double Heavy = 0.56;
inline constexpr double Black = 0.62;
}  // namespace FontWeight

enum class TextStyle { Body, Headline, Footnote, Caption1, Caption2 };

// The wearer's text size, as the setting "UIPreferredContentSizeCategoryName" of the domain
// kContentSizeDomain stores it.
namespace ContentSizeCategory {
inline constexpr const char* ExtraSmall = "ExtraSmall";
inline constexpr const char* Small = "Small";
inline constexpr const char* Medium = "Medium";
inline constexpr const char* Large = "Large";
inline constexpr const char* ExtraLarge = "ExtraLarge";
inline constexpr const char* ExtraExtraLarge = "ExtraExtraLarge";
inline constexpr const char* ExtraExtraExtraLarge = "ExtraExtraExtraLarge";
}  // namespace ContentSizeCategory
inline constexpr const char* kContentSizeDomain = "com.tamsor.DUVaz";
inline constexpr const char* kContentSizeKey = "UIPreferredContentSizeCategoryName";

class Font {
public:
    static Font system(double size, double weight = FontWeight::Regular) { return Font(size, weight, {}); }
    static Font boldSystem(double size) { return system(size, FontWeight::Bold); }
    // The system UI font for a language; none for a language whose script the platform has no
    // font for (the CJK and Indic scripts, Thai and the like).
    static std::optional<Font> forLanguage(std::string_view language, double size);
    // The font of a text style at the wearer's text size.
    static Font preferred(TextStyle style);
    // `font` scaled for `style` by the wearer's text size (Large is 1).
    static Font scaledForTextStyle(const Font& font, TextStyle style);
    // The multiplier of the current text size setting.
    static double contentSizeMultiplier();

    double pointSize() const { return size_; }
    double weight() const { return weight_; }
    bool isBold() const { return weight_ >= FontWeight::Semibold; }
    const std::string& language() const { return language_; }
    Font withSize(double size) const { return Font(size, weight_, language_); }

    double ascender() const;
    double descender() const;  // negative
    double lineHeight() const { return ascender() - descender(); }
    double leading() const { return 0; }
    std::string description() const;
    friend bool operator==(const Font&, const Font&) = default;

private:
    Font(double size, double weight, std::string language) : size_(size), weight_(weight), language_(std::move(language)) {}
    double size_;
    double weight_;
    std::string language_;
};

}  // namespace platform::ui
