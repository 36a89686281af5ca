/*
 * Fuzzer entry point that runs the round-trip check on each input.
 */
#include <cstddef>
#include <cstdint>

#include "platform/pb/tests/RoundTripCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pbtest::checkDecodeRoundTrip(data, size);
    return 0;
}
