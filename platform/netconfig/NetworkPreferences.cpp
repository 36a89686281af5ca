#include "platform/netconfig/NetworkPreferences.h"

#include <string>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"

namespace platform::netconfig {

common::Result<common::Dictionary> openPreferences(std::string_view, std::string_view fileName) {
    if (fileName.empty() || fileName.find('/') != std::string_view::npos)
        return common::fail(common::PlatformError::Invalid, "bad preference file name");
    TRY_ASSIGN(common::Value value, common::plist::readFile(common::fs::hostPath(std::string(kPreferencesDirectory) + "/" + std::string(fileName))));
    if (!value.dictionary()) return common::fail(common::PlatformError::Malformed, "preference file is not a dictionary");
    return *value.dictionary();
}

}  // namespace platform::netconfig
