#pragma once
// Errors of keyed archiving and unarchiving.

#include <string>
#include <string_view>

#include "common/core/Error.h"

namespace common::archive {

inline constexpr std::string_view kKeyedArchiveErrorDomain = "com.tamsor.platform.KeyedArchiveErrorDomain";

enum class ArchiveError : std::int64_t {
    Corrupt = 1,          // the input is not a well-formed keyed archive, or holds wrong types
    ClassNotAllowed = 2,  // an archived class is outside the allowed set, or not registered
    NotEncodable = 3,     // a value or object that the format cannot hold
};

Error archiveError(ArchiveError code, std::string description);

}  // namespace common::archive
