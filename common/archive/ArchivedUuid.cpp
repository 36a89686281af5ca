/*
 * Converts between a Uuid and the raw bytes an archive stores, accepting only the exact length.
 */
#include "common/archive/ArchivedUuid.h"

#include <algorithm>

#include "common/archive/ClassNames.h"
#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"

namespace common::archive {

namespace {
constexpr std::string_view kBytesKey = "NS.uuidbytes";
}

std::string_view ArchivedUuid::archiveClassName() const { return kUuidClassName; }

void ArchivedUuid::encode(Encoder& encoder) const {
    encoder.encodeBytes(kBytesKey, Bytes(uuid_.bytes().begin(), uuid_.bytes().end()));
}

Result<void> ArchivedUuid::decode(Decoder& decoder) {
    Bytes bytes = TRY(decoder.decodeBytes(kBytesKey));
    std::array<std::uint8_t, 16> raw{};
    // The length is checked before copying because the target array is fixed: 17 bytes would
    // overrun it, and 15 would leave the last byte zero. uuid_ changes only once this check has
    // passed.
    if (bytes.size() != raw.size()) return fail(decoder.corrupt("\"NS.uuidbytes\" is not 16 bytes"));
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    uuid_ = Uuid(raw);
    return {};
}

}  // namespace common::archive
