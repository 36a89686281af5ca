#pragma once
// The first steps of brockeld's start: the launch-event streams it consumes, the app
// registry's notices (either reaches the disk-usage cache), and the first-boot check that
// empties the public staging folder once per boot.

#include <string_view>

namespace brockeld {

inline constexpr std::string_view kFirstBootMarker = "/private/var/run/brockel_first_run";
inline constexpr std::string_view kPublicStagingPath = "/private/var/mobile/Media/PublicStaging";

// Handlers on the main queue for "com.tamsor.notifyd.matching" (logged; the app registry's
// notices reset the application usage cache), "com.tamsor.driverregistry.matching" and
// "com.tamsor.salutel.registration" (consumed only).
void brockel_consume_launch_events();
// The distributed centre's app-registry notices reset the application usage cache.
void brockel_observe_app_registry();
// Without the marker (a new boot: the run folder does not outlive one), empties the public
// staging folder and makes the marker.
void brockel_first_boot_check();

// Removes what is below `directory` (a device path), children before their folder, never
// following a link; the folder itself only when `remove_top`; the entry at `spared` (a device
// path, or empty) is kept. 0, or 1 at the first entry that cannot be removed (the rest stays).
int empty_directory_ignoring_path(std::string_view directory, bool remove_top, std::string_view spared);

}  // namespace brockeld
