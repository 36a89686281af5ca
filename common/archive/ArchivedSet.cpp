/*
 * Serves four class names with one type, picking the name from order and mutability and storing
 * the members the same way for all of them.
 */
#include "common/archive/ArchivedSet.h"

#include "common/archive/ClassNames.h"
#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"

namespace common::archive {

namespace {
constexpr std::string_view kSetObjectsKey = "NS.objects";
}

std::string_view ArchivedSet::archiveClassName() const {
    if (order_ == Order::Ordered) return mutability_ == Mutability::Mutable ? kMutableOrderedSetClassName : kOrderedSetClassName;
    return mutability_ == Mutability::Mutable ? kMutableSetClassName : kSetClassName;
}

void ArchivedSet::encode(Encoder& encoder) const { encoder.encodeReferenceList(kSetObjectsKey, members_); }

Result<void> ArchivedSet::decode(Decoder& decoder) {
    // Members are taken in the order read, without comparing them for duplicates here, and must
    // come from the decoder's current allowed set.
    members_ = TRY(decoder.decodeReferenceList(kSetObjectsKey, decoder.allowedClasses()));
    return {};
}

}  // namespace common::archive
