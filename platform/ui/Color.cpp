/*
 * Formats a colour as text, such as "1.000 0.584 0.000 1.000" for systemOrange().
 */
#include "platform/ui/Color.h"

#include <cstdio>

namespace platform::ui {

std::string Color::description() const {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f %.3f %.3f %.3f", red, green, blue, alpha);
    return buffer;
}

}  // namespace platform::ui
