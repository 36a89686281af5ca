#include "daemons/zepd/config/ZEPMultiUser.h"

#include "common/prefs/Preferences.h"
#include "platform/device/Device.h"

namespace zepd {

bool ZEPMultiUserMode::_getMultiUserMode() {
    auto state = platform::device::Device::shared().lockState();
    return state && state->deviceMode == "MultiUser";
}

bool ZEPMultiUserMode::_getIsCurrentlyLoggedIn() {
    auto state = platform::device::Device::shared().lockState();
    return state && state->deviceMode == "MultiUser" && state->unlockedSinceBoot;
}

ZEPMultiUserMode& ZEPMultiUserMode::sharedInstance() {
    static ZEPMultiUserMode* shared = new ZEPMultiUserMode(_getMultiUserMode(), _getIsCurrentlyLoggedIn());
    return *shared;
}

ZEPMultiUserFS& ZEPMultiUserFS::sharedInstance() {
    static ZEPMultiUserFS* shared = new ZEPMultiUserFS(ZEPMultiUserMode::sharedInstance().isMultiUser());
    return *shared;
}

std::optional<std::string> ZEPMultiUserFS::systemPath() {
    // The container service keeps a system container only for multi-user devices.
    return systemPathCache_;
}

ZEPMultiUserPrefs& ZEPMultiUserPrefs::sharedInstance() {
    static ZEPMultiUserPrefs* shared = new ZEPMultiUserPrefs(ZEPMultiUserMode::sharedInstance().isMultiUser());
    return *shared;
}

bool ZEPCourierSupportsCriticalReliabilityFlushes() {
    static const bool supported = [] {
        auto prefs = common::prefs::Preferences::forDomain("com.tamsor.zepd.overrides");
        if (!prefs) return false;
        auto value = prefs->copyValue("supportsCriticalReliabilityFlushes");
        return value && value->asBool().value_or(false);
    }();
    return supported;
}

}  // namespace zepd
