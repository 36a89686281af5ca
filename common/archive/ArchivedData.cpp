/*
 * Keeps the bytes inside a Value, so that immutable data can be handed out as a plain value
 * without a copy, while mutable data goes through encode and decode.
 */
#include "common/archive/ArchivedData.h"

#include "common/archive/ClassNames.h"
#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"

namespace common::archive {

namespace {
constexpr std::string_view kBytesKey = "NS.data";
}

ArchivedData::ArchivedData(Bytes bytes, Mutability mutability) : value_(std::move(bytes)), mutability_(mutability) {}

std::string_view ArchivedData::archiveClassName() const {
    return mutability_ == Mutability::Mutable ? kMutableDataClassName : kDataClassName;
}

void ArchivedData::encode(Encoder& encoder) const { encoder.encodeBytes(kBytesKey, bytes()); }

Result<void> ArchivedData::decode(Decoder& decoder) {
    // An absent key fails here as corrupt, so it cannot pass for empty data.
    if (!decoder.containsKey(kBytesKey)) return fail(decoder.corrupt("no \"NS.data\""));
    value_ = TRY(decoder.decodeBytes(kBytesKey));
    return {};
}

// The pointer leads into this object and lasts no longer than it does. Null sends mutable data to
// the object form.
const Value* ArchivedData::inlineValue() const { return mutability_ == Mutability::Immutable ? &value_ : nullptr; }

}  // namespace common::archive
