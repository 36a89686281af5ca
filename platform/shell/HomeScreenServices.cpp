#include "platform/shell/HomeScreenServices.h"

#include "platform/shell/ShellProtocol.h"
#include "platform/shell/ShellRequest.h"

namespace platform::shell {

common::Result<void> setIconState(const common::Bytes& layout) {
    TRY(detail::askShell(protocol::kSetIconState, {{"IconState", common::Value(layout)}}));
    return {};
}

common::Result<void> launchApplication(const std::string& bundleIdentifier, bool suspended) {
    TRY(detail::askShell(protocol::kLaunchApplication, {{"BundleIdentifier", bundleIdentifier}, {"Suspended", suspended}}));
    return {};
}

int statusCode(const common::Error& error) {
    // Error codes of the platform start at 1; a code of 0 still names a failure.
    return error.code() != 0 ? static_cast<int>(error.code()) : -1;
}

}  // namespace platform::shell
