/*
 * Wraps the shared property list reader and writer so that both report failure as an empty
 * optional. Input without the expected header never reaches the reader, and an empty result from
 * the writer counts as failure.
 */
#include "daemons/zepd/packed/PropertyList.h"

#include <algorithm>
#include <string_view>

#include "common/plist/PropertyList.h"

namespace zepnpack {

std::optional<common::Value> readBinaryPropertyList(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view kMagic = "bplist00";
    // The size test must come first, because std::equal reads eight bytes from the input.
    if (bytes.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return std::nullopt;
    auto value = common::plist::readBinary(bytes);
    if (!value) return std::nullopt;
    return std::move(*value);
}

std::optional<common::Bytes> writeBinaryPropertyList(const common::Value& value) {
    auto bytes = common::plist::writeBinary(value);
    if (!bytes || bytes->empty()) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace zepnpack
