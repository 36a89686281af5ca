// Reads arbitrary bytes as a request pack buffer the way the container manager does: every
// item, whatever its claimed type and length, until the end item or the first error.
#include <cstdint>
#include <vector>

#include "platform/sandbox/PackBuffer.h"

using namespace platform::sandbox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> storage(data, data + size);
    sb_packbuff* b = sb_packbuff_init_with_buffer(storage.data(), static_cast<std::uint32_t>(storage.size()), true,
                                                  kPackBuffDeallocNone);
    if (!b) return 0;
    std::uint16_t type;
    int error = 0;
    while (!error && sb_packbuff_get_item_value_type(b, &type)) {
        switch (type % 4) {
        case 0: sb_packbuff_unpack_uint32(b, &error); break;
        case 1: sb_packbuff_unpack_string(b, nullptr, &error); break;
        case 2: error = sb_packbuff_unpack_key_with_string_value(b, nullptr, nullptr, nullptr, nullptr); break;
        default: error = sb_packbuff_skip_item(b); break;
        }
    }
    sb_packbuff_free(b);
    return 0;
}
