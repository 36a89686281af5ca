/*
 * Reads the hook variables during static initialization and arms what they ask for. The test point
 * handler stays in place afterwards and reads its file afresh at each reach, so a test can write a
 * new instruction while the process runs. Reach counts are shared by all threads under one lock.
 */
#include "platform/testhooks/TestHooks.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "common/core/Exception.h"
#include "common/fs/DeviceRoot.h"
#include "common/log/Log.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/procinfo/TestPoint.h"
#include "platform/threadidentity/ThreadIdentity.h"

namespace platform::testhooks {

namespace {

constexpr common::Log kTestHooksLog{"com.tamsor.platform", "test-point"};

// Reaches of each point while the file names it, from any thread.
std::mutex gReachedLock;
std::map<std::string, long, std::less<>> gReached;

void followTestPointFile(std::string_view point) {
    static const char* file = std::getenv(kTestPointVariable);
    const auto path = common::fs::hostPath(file);
    std::string line;
    if (std::ifstream in(path); !in || !std::getline(in, line)) return;
    std::istringstream fields(line);
    std::string named, action;
    long nth = 1;
    if (!(fields >> named >> action) || named != point || (action != "stop" && action != "throw" && action != "exit")) return;
    // Text that is no number leaves 0 in `nth`; such a line counts as 1, like a line without a
    // number.
    if (!(fields >> nth)) nth = 1;
    {
        std::lock_guard lock(gReachedLock);
        // With n = 3 the first two reaches return here and the third goes on.
        if (++gReached[named] < nth) return;
        gReached.erase(named);
    }
    // `remove` also yields false when the file is already gone, so of two threads arriving
    // together just one acts.
    if (std::error_code ec; !std::filesystem::remove(path, ec)) {
        kTestHooksLog.error("Test point %{public}s not taken: cannot remove %{public}s", named, file);
        return;
    }
    kTestHooksLog.notice("Test point %{public}s reached: %{public}s", named, action);
    if (action == "throw") throw common::PlatformException(std::string(kTestPointExceptionName), "thrown at " + named);
    if (action == "exit") std::_Exit(1);
    ::raise(SIGSTOP);
}

// Before main, while the process has one thread.
[[maybe_unused]] const bool kHooksTaken = [] {
    if (const char* file = std::getenv(kTestPointVariable); file && *file)
        procinfo::setTestPointHandlerForTesting(followTestPointFile);
    // `atoi` gives 0 for text that is no number, which leaves the cap alone.
    if (const char* cap = std::getenv(kWorkerCapVariable); cap && std::atoi(cap) > 0)
        detail::WorkerPool::shared().setCapForTesting(std::atoi(cap));
    if (std::getenv(kFailIdentityRestoreVariable)) threadidentity::failNextRestoreForTesting();
    return true;
}();

}  // namespace

}  // namespace platform::testhooks
