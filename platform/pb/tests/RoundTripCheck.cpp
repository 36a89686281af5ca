/*
 * Decodes the input into a Sample and, if that succeeds, encodes it again and holds every later
 * encoding against that first one. The bounds check and the calls on a partly decoded message run
 * even when decoding fails.
 */
#include "platform/pb/tests/RoundTripCheck.h"

#include <cstdio>
#include <cstdlib>
#include <span>

#include "platform/pb/tests/SampleMessages.msg.h"

namespace pbtest {
namespace {

// Unlike assert, this also stops the process in builds with NDEBUG.
void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "round trip: %s\n", what);
    std::abort();
}

}  // namespace

void checkDecodeRoundTrip(const std::uint8_t* data, std::size_t size) {
    Sample sample;
    platform::pb::DataReader reader(std::span<const std::uint8_t>(data, size));
    const bool decoded = SampleReadFrom(sample, reader);
    require(reader.position <= reader.end && reader.end <= size, "reader left its bounds");
    // Partly decoded instances are dropped by callers, but must stay usable.
    (void)sample.description();
    (void)sample.hash();
    if (!decoded) return;

    // The reference is this encoding and not the input, because different protobuf bytes can
    // decode to the same message, for example with fields in another order.
    const common::Bytes first = sample.data();
    const auto again = Sample::fromData(first);
    require(again != nullptr, "re-encoding does not decode");
    require(again->data() == first, "re-encoding is not stable");
    require(again->copy()->hash() == again->hash(), "deep copy hashes differently");

    const auto copy = sample.copy();
    require(copy->data() == first, "deep copy encodes differently");
    Sample merged;
    merged.mergeFrom(sample);
    require(merged.data() == first, "merge into a new instance encodes differently");
}

}  // namespace pbtest
