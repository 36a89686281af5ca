// The bundle's executable: its principal class registers as it loads.
#include "plugins/mediasync/PlayLogSyncBundle/PASSyncClient.h"

namespace {
[[maybe_unused]] const platform::runtime::Class& kPrincipalClass = playlogsync::PASSyncClient::runtimeClass();
}  // namespace
