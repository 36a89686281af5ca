#pragma once
// The home-screen app services as system processes call them; wrist-shelld carries them out and
// lists what it was asked (ShellControl::list: "IconState", and each app's "Suspended").
//
//   if (auto set = setIconState(layout); !set) log("HQSetIconState returned 0x%x", statusCode(set.error()));

#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::shell {

// Applies a home-screen icon layout; needs "com.tamsor.homlet.iconState.mutate" (or root).
common::Result<void> setIconState(const common::Bytes& layout);
// Launches the app of /Applications with `bundleIdentifier`; a suspended app starts in the
// background. Needs "com.tamsor.homlet.launchapplications" (or root).
common::Result<void> launchApplication(const std::string& bundleIdentifier, bool suspended);
// The non-zero status the services' C calls return for `error`.
int statusCode(const common::Error& error);

}  // namespace platform::shell
