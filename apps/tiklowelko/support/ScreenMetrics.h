#pragma once
// The screen variant and what depends on it, the edition's tint colours, and two debug switches.
// The variant (0 smallest to 3 largest; anything else is an unsupported screen) is asked of the
// device once per process; each picker keeps its own copy. The colours ask the device-attribute
// controller on every call; the switches read the app's defaults once.

#include <cstdint>

#include "platform/ui/Color.h"

namespace tiklowelko {

unsigned OYScreenVariant();
bool OYScreenVariantIs2Or3();
bool OYScreenVariantAbove1();
// Logs "IMPORTANT! Unsupported Screen Value!!" (companion channel) when false.
bool OYRequireScreenVariant2Or3();
// 9.5 on variant 3, 8.5 on variant 2, else 0.
float OYScreenVariantExtraInset();
// The value of the current variant, in variant order; 0 (logged) on an unsupported screen.
double OYScreenMetric(double variant0, double variant1, double variant2, double variant3);
std::int32_t OYScreenIntegerMetric(std::int32_t variant0, std::int32_t variant1, std::int32_t variant2,
                                   std::int32_t variant3);

// Edition 3 switches these to their alternatives.
platform::ui::Color OYMaterialKeyColor();
platform::ui::Color OYOrangeKeyColor();
platform::ui::Color OYWhiteKeyColor();
platform::ui::Color OYOrangeWhiteColor();
platform::ui::Color OYKeyGrayColor();

// "SkipSyncTrap" (logged on every call) and "TestGuidedTour" of the app's defaults.
bool OYSkipSyncTrap();
bool OYTestGuidedTour();

// The app's standard user defaults.
inline constexpr const char* kAppDomain = "com.tamsor.tiklowelko";

namespace testing {
// Forgets every once-read copy, so a test can change the variant or the defaults.
void resetScreenMetricsForTesting();
}  // namespace testing

}  // namespace tiklowelko
