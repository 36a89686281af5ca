#pragma once
// The installation service's names that the stand-in's remaining calls (AppInstallation.h) use.

#include <cstdint>
#include <string_view>

namespace platform::appinstall {

inline constexpr std::string_view kInstallErrorDomain = "KXInstallerErrorDomain";

// Container classes of safe harbors.
inline constexpr std::int64_t kAppDataContainerClass = 2;

}  // namespace platform::appinstall
