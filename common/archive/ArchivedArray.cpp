/*
 * Writes and reads the elements as one list of references under a single key; mutability shows
 * only in the class name.
 */
#include "common/archive/ArchivedArray.h"

#include "common/archive/ClassNames.h"
#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"

namespace common::archive {

namespace {
constexpr std::string_view kObjectsKey = "NS.objects";
}

std::string_view ArchivedArray::archiveClassName() const {
    return mutability_ == Mutability::Mutable ? kMutableArrayClassName : kArrayClassName;
}

void ArchivedArray::encode(Encoder& encoder) const { encoder.encodeReferenceList(kObjectsKey, elements_); }

Result<void> ArchivedArray::decode(Decoder& decoder) {
    // Elements must come from the allowed set the decoder already has in force. A failed read
    // returns before the assignment, so the old elements stay.
    elements_ = TRY(decoder.decodeReferenceList(kObjectsKey, decoder.allowedClasses()));
    return {};
}

}  // namespace common::archive
