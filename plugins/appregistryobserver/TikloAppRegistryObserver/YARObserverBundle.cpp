/*
 * Making an instance starts observation on the shared store, then builds a coordinator over it and
 * swaps that into a process-wide pointer. The pointer is written and copied under one lock, so
 * callers get their own shared reference.
 */
#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARObserverBundle.h"

#include "platform/dispatch/SectionLock.h"

namespace yar {

namespace {
platform::SectionLock gCoordinatorLock;
// Keeps the coordinator alive for the life of the process.
std::shared_ptr<YARSyncCoordinator> gCoordinator;
}  // namespace

YARObserverBundle::YARObserverBundle() {
    YARApplicationStore& store = YARApplicationStore::defaultWorkspaceObserver();
    store.startObserving();
    auto coordinator = YARSyncCoordinator::initWithApplicationStore(store);
    gCoordinatorLock.with([&] { gCoordinator = std::move(coordinator); });
}

std::shared_ptr<YARSyncCoordinator> YARObserverBundle::currentCoordinator() {
    return gCoordinatorLock.with([] { return gCoordinator; });
}

}  // namespace yar
