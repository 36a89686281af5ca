#pragma once
// Tests: hand-made fast archives, byte by byte, for inputs the encoder never writes.

#include <cstdint>
#include <string_view>

#include "common/value/Value.h"

namespace contactferryd::wire::testing {

struct FastArchive {
    common::Bytes b;
    FastArchive& u16(std::uint16_t v) { return raw(&v, 2); }
    FastArchive& i32(std::int32_t v) { return raw(&v, 4); }
    FastArchive& byte(std::uint8_t v) {
        b.push_back(v);
        return *this;
    }
    FastArchive& str(std::string_view s) {
        i32(static_cast<std::int32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    FastArchive& raw(const void* p, std::size_t n) {
        b.insert(b.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
        return *this;
    }
    // Version 1, type 1, then the identifier's tag and text.
    FastArchive& header(std::string_view id = "ID") { return u16(1).u16(1).u16(1).str(id); }
};

}  // namespace contactferryd::wire::testing
