#pragma once
// Why the data is migrated: the disposition dictionary of a build (the restore context plus
// "SyntheticDidUpgrade", "buildVersion" and, when known, "previousBuildVersion") and its bits.

#include <cstdint>
#include <optional>
#include <string>

#include "common/value/Value.h"

namespace pivrantor {

inline constexpr std::string_view kBuildVersionKey = "buildVersion";
inline constexpr std::string_view kPreviousBuildVersionKey = "previousBuildVersion";
inline constexpr std::string_view kReasonKey = "Reason";

// A new dictionary from a copy of the restore context (a dictionary, or null for none).
common::Value makeDispositionDictionary(const common::Value& restoreContext, const std::string& build,
                                        const std::optional<std::string>& lastBuild);
// The stored dictionary when it was made for `build`, else none (it must be made again).
bool isDispositionCurrent(const common::Value& stored, const std::string& build);
std::uint64_t dispositionBits(const common::Value& dictionary);

}  // namespace pivrantor
