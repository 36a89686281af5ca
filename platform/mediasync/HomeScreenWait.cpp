#include "platform/mediasync/HomeScreenWait.h"

#include <chrono>
#include <thread>

#include "common/core/Time.h"
#include "platform/shell/ShellStatus.h"

namespace platform::mediasync {

namespace {
// How long to leave the shell between questions while it is not up.
constexpr auto kRetryInterval = std::chrono::milliseconds(100);
}  // namespace

bool waitForHomeScreen(common::Date start, double timeoutSeconds) {
    for (;;) {
        if (shell::isShellRunning()) return true;
        if (common::now().seconds - start.seconds >= timeoutSeconds) return false;
        std::this_thread::sleep_for(kRetryInterval);
    }
}

}  // namespace platform::mediasync
