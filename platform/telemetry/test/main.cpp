// The other process of the telemetry tests.
//
//   peer add <key> <value> <times>      adds value to the scalar key, times times, and exits
//   peer push <key> <value>             pushes one distribution sample and exits
//   peer trace <code> <count>           emits count trace points code, code + 1, ... and exits
//   peer trace-abort <code>             emits one trace point and aborts

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/telemetry/Telemetry.h"

int main(int argc, char** argv) {
    using namespace platform::telemetry;
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "add" && argc == 5) {
        for (long i = 0, times = std::atol(argv[4]); i < times; ++i) {
            if (!addValueForScalarKey(argv[2], std::atoll(argv[3]))) return 1;
        }
        return 0;
    }
    if (command == "push" && argc == 4) return pushValueForDistributionKey(argv[2], std::atof(argv[3])) ? 0 : 1;
    if (command == "trace" && argc == 4) {
        for (long i = 0, count = std::atol(argv[3]); i < count; ++i) tracePoint(std::atoi(argv[2]) + i, i);
        return 0;
    }
    if (command == "trace-abort" && argc == 3) {
        tracePoint(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0)));
        std::abort();
    }
    std::fprintf(stderr, "usage: peer add <key> <value> <times> | push <key> <value> | trace <code> <count> | trace-abort <code>\n");
    return 64;
}
