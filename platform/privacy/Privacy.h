#pragma once
// The privacy-consent service as its clients ask it: whether the user let this device's
// processes use a protected service (the media library, ...). The stand-in keeps each answer in
// shared state every process of the root reads; tests grant or deny with setAccess.

#include <string_view>

#include "common/core/Result.h"

namespace platform::privacy {

inline constexpr std::string_view kServiceMediaLibrary = "kTCCServiceMediaLibrary";

enum class Preflight : int {
    Granted = 0,
    Denied = 1,
    Unknown = 2,  // never asked: counts as not granted
};

// The answer for `service`; Unknown when none was given or the state cannot be read.
Preflight preflight(std::string_view service);
// Grants or denies `service` to every process of the root.
common::Result<void> setAccess(std::string_view service, bool granted);

}  // namespace platform::privacy
