/*
 * Crashes with the change's name in the message when called off the main thread; without
 * WRIST_CHECKS it does nothing.
 */
#include "platform/ui/MainThreadChecks.h"

#include <string>

#include "platform/dispatch/ThreadSupport.h"

namespace platform::ui {

void checkMainThread(const char* change) {
#if WRIST_CHECKS
    if (!detail::isMainThread())
        detail::crash(std::string("UI change off the main thread: ") + change);
#else
    (void)change;
#endif
}

}  // namespace platform::ui
