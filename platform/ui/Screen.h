#pragma once
// The wrist device's screen. Its variant (0 to 3, smallest first) comes from the device
// profile's "ScreenVariant", read once per process; each variant has its size in points, scale 2,
// and on variants 2 and 3 a bottom safe-area inset that keeps a control placed at
// "height - bottom inset" on the screen.
//
//   variant  points     pixels
//   0        136 x 170  272 x 340
//   1        156 x 195  312 x 390
//   2        162 x 197  324 x 394
//   3        184 x 224  368 x 448

#include <optional>

#include "platform/ui/Geometry.h"

namespace platform::ui {

inline constexpr const char* kScreenVariantProfileKey = "ScreenVariant";
inline constexpr unsigned kDefaultScreenVariant = 1;

class Screen {
public:
    static Screen& main();

    // The variant as the profile gives it (any other number is an unsupported screen, shown at
    // the default variant's size).
    unsigned variant() const;
    Rect bounds() const;
    double scale() const { return 2; }
    EdgeInsets safeAreaInsets() const;

    static Size sizeForVariant(unsigned variant);
    static EdgeInsets safeAreaInsetsForVariant(unsigned variant);
    // Tests: another variant (none: read the profile again on next use).
    static void setVariantForTesting(std::optional<unsigned> variant);

private:
    Screen() = default;
};

}  // namespace platform::ui
