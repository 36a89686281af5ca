#pragma once
// Test helper: a font collection ("ttcf") made of whole single-font files, so tests need no
// collection file of their own. Each font's table offsets move by where its tables now start.

#include <cstdint>
#include <vector>

#include "common/value/Value.h"

namespace platform::fonts::testing {

inline common::Bytes fontCollection(const std::vector<common::Bytes>& fonts) {
    auto put32 = [](common::Bytes& out, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(v >> (24 - 8 * i));
    };
    auto get16 = [](const common::Bytes& in, std::size_t at) { return std::uint32_t(in[at] << 8 | in[at + 1]); };
    auto get32 = [&](const common::Bytes& in, std::size_t at) { return get16(in, at) << 16 | get16(in, at + 2); };
    common::Bytes out(12 + 4 * fonts.size());
    put32(out, 0, 0x74746366);  // "ttcf"
    put32(out, 4, 0x00010000);
    put32(out, 8, std::uint32_t(fonts.size()));
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        while (out.size() % 4) out.push_back(0);
        const std::size_t base = out.size();
        put32(out, 12 + 4 * i, std::uint32_t(base));
        out.insert(out.end(), fonts[i].begin(), fonts[i].end());
        const std::uint32_t tables = get16(fonts[i], 4);
        for (std::uint32_t t = 0; t < tables; ++t) {
            const std::size_t record = base + 12 + 16 * t;
            put32(out, record + 8, get32(out, record + 8) + std::uint32_t(base));
        }
    }
    return out;
}

}  // namespace platform::fonts::testing
