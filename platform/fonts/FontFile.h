#pragma once
// What a font file holds, read with FreeType: one descriptor per font face (a collection holds
// several), each with the names its name table gives.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/core/Result.h"

namespace platform::fonts {

struct FontDescriptor {
    std::optional<std::string> fullName;        // name record 4, as UTF-8
    std::optional<std::string> postScriptName;  // name record 6
};

// The faces of the font in `bytes`; empty when the bytes are no font FreeType reads.
std::vector<FontDescriptor> fontDescriptorsFromData(std::span<const std::uint8_t> bytes);
// The same for a file (a host path); empty when it cannot be read or is no font.
std::vector<FontDescriptor> fontDescriptorsFromFile(const std::filesystem::path& host);

}  // namespace platform::fonts
