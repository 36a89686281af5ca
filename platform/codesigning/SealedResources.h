#pragma once
// A bundle's sealed resources: the "_CodeSignature/CodeResources" property list
// {"files": {relative path: SHA-256}, "symlinks": {relative path: target}} over every entry but
// the main executable, "_CodeSignature/", a top-level "CodeResources" and nested bundle
// directories (".app", ".appex", ".framework", ".xpc", ".bundle", ".vpnplugin"; they carry seals of their own).

#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::codesigning {

// The seal of the bundle folder at `hostBundle` as it stands now.
common::Result<common::Dictionary> collectResources(const std::string& hostBundle, const std::string& executableName);

enum class SealVerdict { Intact, Modified, Unsealed };

// Compares a seal with the bundle's present state. Modified: a sealed entry is missing or
// differs; Unsealed: an entry is not in the seal. Each finding goes to `problems`.
SealVerdict compareResources(const common::Dictionary& sealed, const common::Dictionary& present, std::vector<std::string>* problems);

}  // namespace platform::codesigning
