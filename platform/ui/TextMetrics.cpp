/*
 * Computes the advance of a single code point without looking at its neighbours, so a caller can
 * measure a line by adding up its characters. Class width, point size and weight are independent
 * factors.
 */
#include "platform/ui/TextMetrics.h"

#include <string_view>

#include "platform/ui/Font.h"

namespace platform::ui::metrics {

namespace {

bool in(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

bool isFullWidth(char32_t c) {
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0x3000 && c <= 0x303F);
}

// Zero width keeps these marks and joiners from moving the next character.
bool isCombining(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4E) ||
           c == 0x200B || c == 0x200C || c == 0x200D;
}

// Ems at regular weight.
double emWidth(char32_t c) {
    // The first match wins, so narrow and wide letters must be tested before the general a to z
    // and A to Z ranges.
    if (c == ' ' || c == 0xA0) return 0.32;
    if (c == '\t') return 1.28;
    if (isCombining(c)) return 0.0;
    if (isFullWidth(c)) return 1.0;
    if (in(U"ijlI.,;:'!|`", c)) return 0.30;
    if (in(U"ft", c)) return 0.36;
    if (c == 'r') return 0.41;
    if (in(U"mw", c)) return 0.86;
    if (in(U"MW", c)) return 0.90;
    if (c >= '0' && c <= '9') return 0.64;
    if (c >= 'a' && c <= 'z') return 0.56;
    if (c >= 'A' && c <= 'Z') return 0.68;
    if (in(U"-_()[]{}/\\\"", c)) return 0.40;
    if (c == 0x2026) return 1.0;  // ellipsis
    if (c < 0x80) return 0.60;
    return 0.60;
}

double weightFactor(double weight) {
    // From 0.94 at thin through 1 at regular to 1.12 at heavy.
    if (weight < 0) return 1.0 + weight * 0.1;
    return 1.0 + weight * 0.2;
}

}  // namespace

// For 'm' at size 10, weight 0 gives 0.86 x 10 x 1 = 8.6, and weight 0.3 gives 8.6 x 1.06 = 9.116.
double advance(char32_t c, const Font& font) { return emWidth(c) * font.pointSize() * weightFactor(font.weight()); }

}  // namespace platform::ui::metrics
