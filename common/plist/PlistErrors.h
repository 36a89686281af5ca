#pragma once
// Error constructors shared by the readers and writers of this folder.

#include <string>

#include "common/core/Error.h"
#include "common/plist/PropertyList.h"

namespace common::plist {

inline Error malformed(std::string description) {
    return Error(std::string(kPlistErrorDomain), static_cast<std::int64_t>(PlistError::Malformed),
                 std::move(description));
}

inline Error unrepresentable(std::string description) {
    return Error(std::string(kPlistErrorDomain), static_cast<std::int64_t>(PlistError::Unrepresentable),
                 std::move(description));
}

}  // namespace common::plist
