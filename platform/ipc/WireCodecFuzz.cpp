// Hostile bytes (and a few real descriptors) into the value reader: it must refuse or decode
// without faults, and whatever it decodes must encode again.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "platform/ipc/WireCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<common::UniqueFd> descriptors;
    for (int i = 0; i < 3; ++i) descriptors.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    auto value = platform::ipc::decodeValue({data, size}, descriptors);
    if (value) {
        platform::ipc::WireWriter writer;
        if (!writer.value(*value)) __builtin_trap();
    }
    return 0;
}
