#pragma once
// The plug-in framework's host as a system tool meets it: discovery of the installed plug-ins
// (the app extensions of the installed apps, as the app registry lists them), each with its
// attributes (its extension point under kProtocolAttribute), its identifier and the wearer's
// election for it. Elections are kept for the device in shared state; a plug-in nobody
// elected has election 0.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::pluginhost {

inline constexpr std::string_view kProtocolAttribute = "NSExtensionPointIdentifier";
inline constexpr std::int64_t kElectionUse = 1;

struct PlugIn {
    common::Dictionary attributes;
    std::string identifier;
    std::int64_t userElection = 0;
};

class PlugInHost {
public:
    static PlugInHost& defaultHost();
    // Every plug-in whose attributes hold all of `attributes`; `found` runs once, on a queue of
    // the host's.
    void discoverPlugIns(const common::Dictionary& attributes, std::uint64_t flags,
                         common::OnceCallback<void(common::Result<std::vector<PlugIn>>)> found) const;
    // The wearer's choice for a plug-in (settings, tests).
    static common::Result<void> setUserElection(const std::string& identifier, std::int64_t election);
};

}  // namespace platform::pluginhost
