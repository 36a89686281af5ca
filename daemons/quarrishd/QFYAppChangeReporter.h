#pragma once
// Where the app-list watcher and the app installer report changes of the wrist's apps: the
// app-sync connection, which tells the phone.

#include <optional>
#include <string>
#include <vector>

#include "platform/appregistry/ApplicationProxy.h"

namespace quarrishd {

using QFYProxies = std::vector<platform::appregistry::ApplicationProxy>;

class QFYAppChangeReporter {
public:
    virtual ~QFYAppChangeReporter() = default;
    // An absent list counts as empty.
    virtual void noteNewApps(const std::optional<QFYProxies>& newApps, const std::optional<QFYProxies>& updatedApps,
                             const std::optional<std::vector<std::string>>& removedApps) = 0;
    virtual void noteDatabaseRebuild() = 0;
};

}  // namespace quarrishd
