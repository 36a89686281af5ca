#include "platform/bundle/ExtensionPoints.h"

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"

namespace platform::bundle {

std::optional<common::Dictionary> copyExtensionPointDefinition(std::string_view identifier) {
    // The identifier comes from an app's Info.plist: it names a file of the folder or nothing.
    if (identifier.empty() || identifier.front() == '.' || identifier.find('/') != std::string_view::npos ||
        identifier.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string path = std::string(kExtensionPointsDirectory) + "/" + std::string(identifier) + ".plist";
    auto definition = common::plist::readFile(common::fs::hostPath(path));
    if (!definition || !definition->dictionary()) return std::nullopt;
    return *definition->dictionary();
}

}  // namespace platform::bundle
