// The other process of the CPU-usage monitor's tests.
//   read <pid>                  prints "<percent> <interval>" or "none"
//   set <percent> <interval>    sets its own limit and exits without restoring it
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/cpumonitor/CpuUsageMonitor.h"

int main(int argc, char** argv) {
    using namespace platform::cpumonitor;
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "read" && argc == 3) {
        auto limit = cpuUsageMonitorOf(std::atoi(argv[2]));
        if (!limit) return 2;
        if (*limit) std::printf("%d %d\n", (*limit)->percent, (*limit)->intervalSeconds);
        else std::printf("none\n");
        return 0;
    }
    if (command == "set" && argc == 4) return setCpuUsageMonitor(std::atoi(argv[2]), std::atoi(argv[3])) ? 0 : 2;
    return 64;
}
