/*
 * Keeps the text inside a Value so that immutable text can be handed out as a plain string, while
 * mutable text is written and read as an object with one key.
 */
#include "common/archive/ArchivedString.h"

#include "common/archive/ClassNames.h"
#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"

namespace common::archive {

namespace {
constexpr std::string_view kTextKey = "NS.string";
}

ArchivedString::ArchivedString(std::string text, Mutability mutability) : value_(std::move(text)), mutability_(mutability) {}

std::string_view ArchivedString::archiveClassName() const {
    return mutability_ == Mutability::Mutable ? kMutableStringClassName : kStringClassName;
}

void ArchivedString::encode(Encoder& encoder) const { encoder.encodeInlineString(kTextKey, text()); }

Result<void> ArchivedString::decode(Decoder& decoder) {
    std::optional<std::string> text = TRY(decoder.decodeInlineString(kTextKey));
    // This tests whether text was found, not whether it has characters: an empty string is
    // accepted.
    if (!text) return fail(decoder.corrupt("no \"NS.string\""));
    value_ = std::move(*text);
    return {};
}

// The choice here must agree with the class name: immutable text answers a pointer into this
// object, valid while it lives, and mutable text answers null so that it is stored by key.
const Value* ArchivedString::inlineValue() const { return mutability_ == Mutability::Immutable ? &value_ : nullptr; }

}  // namespace common::archive
