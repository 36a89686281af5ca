#pragma once
// The bundle's principal class: creating one starts the whole app-registry sync. The newest
// instance's coordinator is kept for the life of the process.

#include <memory>

#include "platform/runtime/Runtime.h"
#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARSyncCoordinator.h"

namespace yar {

class YARObserverBundle final : public platform::runtime::Object {
    WRIST_RUNTIME_ROOT_CLASS(YARObserverBundle)
public:
    YARObserverBundle();
    // The coordinator the process keeps (the newest instance's).
    static std::shared_ptr<YARSyncCoordinator> currentCoordinator();
};

}  // namespace yar
