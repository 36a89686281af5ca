#pragma once
// Reads a bundle's Info.plist: whole, or only the given keys, each with its value in the
// bundle's localization for the current locale where it has one. One load at a time in the
// process. Failures are logged and answered with none.

#include <optional>
#include <set>
#include <string>

#include "common/value/Value.h"

namespace quarrishd {

inline constexpr const char* kQFYInfoPlistURLKey = "CFBundleInfoPlistURL";

std::optional<common::Dictionary> QFYLoadInfoPlist(const std::string& bundlePath,
                                                   const std::optional<std::set<std::string>>& keys);

}  // namespace quarrishd
