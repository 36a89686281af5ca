#pragma once
// Small additions to the app registry's proxies and to property-list files that the daemon's
// components share.

#include <filesystem>
#include <string>

#include "common/core/Result.h"
#include "common/plist/PropertyList.h"
#include "common/value/Value.h"
#include "platform/appregistry/ApplicationProxy.h"

namespace quarrishd {

// One of the system's own apps: its type is not the registry's user type.
bool isBuiltIn(const platform::appregistry::ApplicationProxy& proxy);
// Its first plug-in of the wrist-app extension point; none without one.
const platform::appregistry::PluginProxy* wristelExtension(const platform::appregistry::ApplicationProxy& proxy);
// Its team identifier, or "" when absent or the placeholder team "0000000000".
std::string wkTeamID(const platform::appregistry::ApplicationProxy& proxy);

enum class QFYWriteOptions { Atomic, InPlace };

// The dictionary a property-list file (any format) holds at the device path. A file that cannot
// be read gives the object library's read error (260 when missing); one that does not parse or
// holds another kind of root gives 2048.
common::Result<common::Dictionary> QFY_dictionaryWithContentsOfURL(const std::string& path);
common::Result<void> QFY_writeToURL(const common::Dictionary& dictionary, const std::string& path,
                                    common::plist::Format format, QFYWriteOptions options);

}  // namespace quarrishd
