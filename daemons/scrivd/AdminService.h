#pragma once
// The log daemon's privileged control channel "com.tamsor.scrivd.admin": one request
// dictionary per operation ("operation" selects it), each operation behind its entitlement
// pair, answered with a status ("st") or refused ({"errorcode": 1}).

#include <cstdint>

namespace scrivd {

inline constexpr const char* kAdminServiceName = "com.tamsor.scrivd.admin";

enum AdminOperation : std::uint64_t {
    kAdminSnapshot = 1,
    kAdminSetPreferences = 2,
    kAdminResetPreferences = 3,
    kAdminResetPreferenceType = 4,
    kAdminSetOptions = 5,
    kAdminClearOptions = 6,
    kAdminErase = 7,
    kAdminStoreAccess = 8,
    kAdminBlockWrites = 9,
    kAdminUnblockWrites = 10,
    kAdminHarvestUuidText = 11,
};

// Loads the logging enable flags, then serves the service; requests are dropped in sick mode.
void adminStart(bool sickMode);
// The option word operations 5 and 6 change.
std::uint32_t adminOptions();

}  // namespace scrivd
