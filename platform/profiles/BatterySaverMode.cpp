#include "platform/profiles/BatterySaverMode.h"

#include "platform/netconfig/NetworkPreferences.h"
#include "platform/profiles/Restrictions.h"

namespace platform::profiles {

std::optional<common::Dictionary> currentBatterySaverRestrictions() {
    // Low power mode is the radios' preference, as every other subsystem reads it.
    auto radios = netconfig::openPreferences("com.tamsor.tavrind", "com.tamsor.radios.plist");
    if (!radios) return std::nullopt;
    auto mode = radios->find("LowPowerMode");
    if (mode == radios->end() || !mode->second.isBool() || mode->second.asBool() != true) return std::nullopt;
    // Uploads in high definition over the cellular radio cost the most power and can wait.
    const common::Dictionary off{{std::string(kRestrictedBoolValueKey), false}};
    return common::Dictionary{{std::string(kRestrictedBoolKey), common::Dictionary{{"TGFeatureCellularHDUploadsAllowed", off}}}};
}

}  // namespace platform::profiles
