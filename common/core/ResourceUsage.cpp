#include "common/core/ResourceUsage.h"

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/core/Errno.h"
#include "common/core/Time.h"

namespace common {

namespace {

// The kB values of `keys` in a /proc file of "Key:   123 kB" lines, summed.
Result<std::uint64_t> kilobytesIn(const char* file, std::initializer_list<std::string_view> keys) {
    std::ifstream in(file);
    if (!in) return fail(PlatformError::NotFound, std::string("cannot read ") + file);
    std::uint64_t total = 0;
    bool found = false;
    for (std::string line; std::getline(in, line);) {
        for (std::string_view key : keys) {
            if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != ':') continue;
            total += std::strtoull(line.c_str() + key.size() + 1, nullptr, 10) * 1024;
            found = true;
        }
    }
    if (!found) return fail(PlatformError::NotFound, std::string("no usage in ") + file);
    return total;
}

}  // namespace

Result<ResourceUsage> currentResourceUsage() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return Unexpected(Error::posix(errno, "getrusage"));
    auto nanos = [](const timeval& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_usec * 1000; };
    const std::uint64_t dirty = TRY(kilobytesIn("/proc/self/smaps_rollup", {"Private_Dirty", "Swap"}));
    return ResourceUsage{.cpuNanos = nanos(usage.ru_utime) + nanos(usage.ru_stime), .dirtyMemoryBytes = static_cast<std::int64_t>(dirty)};
}

Result<ResidentSize> residentSize() {
    return ResidentSize{.current = TRY(kilobytesIn("/proc/self/status", {"VmRSS"})), .peak = TRY(kilobytesIn("/proc/self/status", {"VmHWM"}))};
}

std::optional<double> loadAverage() {
    double load[1];
    if (getloadavg(load, 1) != 1) return std::nullopt;
    return load[0];
}

std::uint64_t machineTicks() {
    const unsigned __int128 nanos = uptimeNanos();
    return static_cast<std::uint64_t>(nanos * 3 / 125);
}

}  // namespace common
