/*
 * Gives numbers a class name but no object form, since inlineValue always answers their plain
 * value.
 */
#include "common/archive/ArchivedNumber.h"

#include "common/archive/ClassNames.h"
#include "common/archive/Decoder.h"

namespace common::archive {

std::string_view ArchivedNumber::archiveClassName() const { return kNumberClassName; }

// Nothing to write: the value travels through inlineValue instead.
void ArchivedNumber::encode(Encoder&) const {}

Result<void> ArchivedNumber::decode(Decoder& decoder) { return fail(decoder.corrupt("a number stored as an object")); }

}  // namespace common::archive
