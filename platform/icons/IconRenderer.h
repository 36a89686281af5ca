#pragma once
// The home-screen icon of a bundle, for this device: the bundle's icon file (Info.plist
// "CFBundleIconFile", else the first of "CFBundleIconFiles", else "Icon.png"; ".png" added when
// the name has no extension), its "@2x" variant when the bundle has one. The file is read
// without leaving the bundle or following links, since bundles may come from user data.

#include <optional>
#include <string>

#include "common/value/Value.h"
#include "platform/icons/Image.h"

namespace platform::icons {

// None when the bundle has no readable PNG icon, or only one larger than kMaxIconDimension.
std::optional<Image> homeScreenIconForBundle(const std::string& bundleDevicePath, const common::Value& info);

}  // namespace platform::icons
