/*
 * Loads a timesync file whole and walks it record by record, each record's own size leading to the
 * next.
 */
#pragma once
// Test-side reading of timesync files, written from the file format alone.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace scrivd::testing {

// Fields that belong to the other kind of record stay 0.
struct TimesyncRecord {
    std::uint16_t kind = 0, size = 0;
    std::uint32_t flags = 0;     // sync
    std::uint64_t continuous = 0, wall = 0;
    std::uint8_t bootUuid[16] = {};  // boot
};

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Boot (48) and sync (32) records; stops at anything else.
inline std::vector<TimesyncRecord> timesyncRecords(const std::filesystem::path& path) {
    const auto bytes = fileBytes(path);
    std::vector<TimesyncRecord> out;
    for (std::size_t at = 0; at + 4 <= bytes.size();) {
        TimesyncRecord r;
        std::memcpy(&r.kind, &bytes[at], 2);
        std::memcpy(&r.size, &bytes[at + 2], 2);
        // Demanding the exact size for each kind keeps `at` moving by 32 or 48, so the loop ends.
        // A record cut off by the end of the file is dropped, and those before it are returned.
        if (!((r.kind == 0xBBB0 && r.size == 48) || (r.kind == 0x7354 && r.size == 32)) || at + r.size > bytes.size()) break;
        if (r.kind == 0x7354) {
            std::memcpy(&r.flags, &bytes[at + 4], 4);
            std::memcpy(&r.continuous, &bytes[at + 8], 8);
            std::memcpy(&r.wall, &bytes[at + 16], 8);
        } else {
            std::memcpy(r.bootUuid, &bytes[at + 8], 16);
        }
        out.push_back(r);
        at += r.size;
    }
    return out;
}

}  // namespace scrivd::testing
