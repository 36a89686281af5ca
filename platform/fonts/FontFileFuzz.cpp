// Font data from profiles: whatever FreeType makes of the bytes, each face's names are text.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/fonts/FontFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto& face : platform::fonts::fontDescriptorsFromData(std::span(data, size))) {
        if (face.fullName && face.fullName->find('\0') != std::string::npos) __builtin_trap();
        if (face.postScriptName && face.postScriptName->empty()) __builtin_trap();
    }
    return 0;
}
