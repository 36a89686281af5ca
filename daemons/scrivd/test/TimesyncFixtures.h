#pragma once
// Timesync files for the tests, made from the format alone: a boot record (boot UUID, timebase
// 1/1, boot time) and the sync records that follow it.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace scrivd::testing {

inline std::vector<std::uint8_t> timesyncBoot(const std::array<std::uint8_t, 16>& boot, std::uint64_t bootTimeNanos) {
    std::vector<std::uint8_t> b(48, 0);
    b[0] = 0xB0, b[1] = 0xBB, b[2] = 48;
    std::memcpy(&b[8], boot.data(), 16);
    b[24] = 1, b[28] = 1;
    std::memcpy(&b[32], &bootTimeNanos, 8);
    return b;
}

inline std::vector<std::uint8_t> timesyncSync(std::uint64_t continuous, std::uint64_t wallNanos) {
    std::vector<std::uint8_t> b(32, 0);
    b[0] = 0x54, b[1] = 0x73, b[2] = 32;
    std::memcpy(&b[8], &continuous, 8);
    std::memcpy(&b[16], &wallNanos, 8);
    return b;
}

// File `number` of the folder: a boot, then a sync every `step` ns from the boot to `end` ns.
inline void writeTimesyncBoot(const std::filesystem::path& folder, std::uint64_t number, const std::array<std::uint8_t, 16>& boot,
                              std::uint64_t bootTime, std::uint64_t end, std::uint64_t step) {
    std::vector<std::uint8_t> bytes = timesyncBoot(boot, bootTime);
    for (std::uint64_t wall = bootTime;; wall = std::min(end, wall + step)) {
        const auto sync = timesyncSync(wall - bootTime, wall);
        bytes.insert(bytes.end(), sync.begin(), sync.end());
        if (wall == end) break;
    }
    char name[64];
    std::snprintf(name, sizeof name, "%016llx.timesync", static_cast<unsigned long long>(number));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

}  // namespace scrivd::testing
