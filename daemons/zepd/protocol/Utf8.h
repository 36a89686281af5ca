#pragma once
// Strict UTF-8 check (no overlong forms, no surrogates, nothing above U+10FFFF): text items that
// fail it yield no entry.

#include <string_view>

namespace zepd {

bool isValidUtf8(std::string_view bytes);

}  // namespace zepd
