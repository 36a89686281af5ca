#pragma once
// Colours as red, green, blue and alpha in 0..1 (device RGB, not premultiplied).

#include <string>

namespace platform::ui {

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;

    static Color rgb(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    static Color white(double white, double alpha = 1) { return {white, white, white, alpha}; }
    static Color black() { return {0, 0, 0, 1}; }
    static Color whiteColor() { return {1, 1, 1, 1}; }
    static Color clear() { return {0, 0, 0, 0}; }
    // The system's named colours.
    static Color systemOrange() { return {1.0, 149.0 / 255, 0.0, 1}; }
    static Color systemGray() { return {142.0 / 255, 142.0 / 255, 147.0 / 255, 1}; }
    static Color lightGray() { return {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}; }
    static Color gray() { return {0.5, 0.5, 0.5, 1}; }

    Color withAlpha(double a) const { return {red, green, blue, a}; }
    // "r g b a" with three decimals, for trees and logs.
    std::string description() const;
    friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace platform::ui
