// The bundle's executable: its principal class registers as it loads.
#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARObserverBundle.h"

namespace {
[[maybe_unused]] const platform::runtime::Class& kPrincipalClass = yar::YARObserverBundle::runtimeClass();
}  // namespace
