#pragma once
// The build's own platform signing authority: a root made once per build folder, its key kept
// there (mode 0600) and never installed; the device it installs trusts the root as a Platform
// anchor. It signs the code the build hands to app developers (the ridar-app stub).

#include <filesystem>
#include <string>

#include "common/core/Result.h"

namespace wristcodesign {

// Makes "<folder>/platform.pem" and "<folder>/platform.key" unless both are there already, so
// that a build never replaces the root its device and earlier signatures trust.
common::Result<void> makePlatformAuthority(const std::filesystem::path& folder);

// A copy of the executable `in` at `out`, signed under `identifier` by a leaf issued under the
// authority in `folder`.
common::Result<void> signWithPlatformAuthority(const std::filesystem::path& folder, const std::string& identifier,
                                               const std::filesystem::path& in, const std::filesystem::path& out);

}  // namespace wristcodesign
