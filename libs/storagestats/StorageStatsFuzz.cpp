/*
 * Feeds arbitrary bytes through one parse and release, starting from a zeroed context.
 */
#include <cstddef>
#include <cstdint>

#include "libs/storagestats/StorageStats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ZUZContext context{};
    ZUZParseBufferToCxt(&context, data, size);
    ZUZReleaseContext(&context);
    return 0;
}
