// The bundle's executable: its principal class registers as it loads.
#include "plugins/setupassistant/HQSyncWYNServiceSetupAssistant/HQSyncServiceWYNDelegate.h"

namespace {
[[maybe_unused]] const platform::runtime::Class& kPrincipalClass = wynsetup::HQSyncServiceWYNDelegate::runtimeClass();
}  // namespace
