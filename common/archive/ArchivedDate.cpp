/*
 * Stores the date as a single real number of seconds and reads it back the same way.
 */
#include "common/archive/ArchivedDate.h"

#include "common/archive/ClassNames.h"
#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"

namespace common::archive {

namespace {
constexpr std::string_view kTimeKey = "NS.time";
}

std::string_view ArchivedDate::archiveClassName() const { return kDateClassName; }

void ArchivedDate::encode(Encoder& encoder) const { encoder.encodeDouble(kTimeKey, date_.seconds); }

Result<void> ArchivedDate::decode(Decoder& decoder) {
    // The key is checked first so that a missing time is an error and not left to decodeDouble to
    // answer; date_ then keeps its earlier value.
    if (!decoder.containsKey(kTimeKey)) return fail(decoder.corrupt("no \"NS.time\""));
    date_.seconds = TRY(decoder.decodeDouble(kTimeKey));
    return {};
}

}  // namespace common::archive
