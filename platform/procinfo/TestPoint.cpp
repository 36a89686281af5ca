#include "platform/procinfo/TestPoint.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/core/Exception.h"
#include "common/fs/DeviceRoot.h"
#include "common/log/Log.h"

namespace platform::procinfo {

namespace {
constexpr common::Log kTestPointLog{"com.tamsor.platform", "test-point"};
}

void reachTestPoint(std::string_view point) {
    static const char* file = std::getenv(kTestPointVariable);
    if (!file || !*file) return;
    const auto path = common::fs::hostPath(file);
    std::string line;
    if (std::ifstream in(path); !in || !std::getline(in, line)) return;
    const auto space = line.rfind(' ');
    if (space == std::string::npos || std::string_view(line).substr(0, space) != point) return;
    const std::string action = line.substr(space + 1);
    if (action != "stop" && action != "throw") return;
    // One file, one effect: a file this process cannot remove does nothing.
    if (std::error_code ec; !std::filesystem::remove(path, ec)) {
        kTestPointLog.error("Test point %{public}s not taken: cannot remove %{public}s", std::string(point), file);
        return;
    }
    kTestPointLog.notice("Test point %{public}s reached: %{public}s", std::string(point), action);
    if (action == "throw") throw common::PlatformException(std::string(kTestPointExceptionName), "thrown at " + std::string(point));
    ::raise(SIGSTOP);
}

}  // namespace platform::procinfo
