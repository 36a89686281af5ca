#pragma once
// The fixed metric table: a character's advance is its class's width (in ems) times the size,
// widened by the weight. Ascender and descender follow the rendering font's proportions.

namespace platform::ui {

class Font;

namespace metrics {
inline constexpr double kAscender = 0.93;
inline constexpr double kDescender = -0.24;
// Advance of one code point in points.
double advance(char32_t c, const Font& font);
}  // namespace metrics

}  // namespace platform::ui
