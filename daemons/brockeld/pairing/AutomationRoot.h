#pragma once
// The root certificate of the test-automation hosts. Their pairings survive key rolling, so a
// device under automation stays reachable across upgrades. A setting: the daemon preference
// "AutomationRootCertificate" (PEM, as data or text) when present, else the built-in root.

#include <optional>
#include <string_view>

#include "platform/security/Certificate.h"

namespace brockeld {

struct brockel_platform;

inline constexpr std::string_view kAutomationRootPreference = "AutomationRootCertificate";

// None when the setting holds no certificate.
std::optional<platform::security::Certificate> copy_automation_root_certificate(brockel_platform& platform);

}  // namespace brockeld
