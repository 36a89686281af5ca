#include "KMSessionEvent.h"

#include <cstdio>

namespace kmevents {

std::string KMSessionEvent::description() const {
    char text[32];
    std::snprintf(text, sizeof text, "%X:%u", appState, duration);
    return text;
}

}  // namespace kmevents
