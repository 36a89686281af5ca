#include "platform/ipc/ServiceDirectory.h"

#include <cstdlib>

#include "common/fs/DeviceRoot.h"

namespace platform::ipc {

std::filesystem::path serviceDirectory() {
    if (const char* dir = std::getenv("WRIST_PLATFORM_DIR"); dir && *dir)
        return std::filesystem::path(dir) / "services";
    return common::fs::platformStateDir() / "services";
}

common::Result<std::filesystem::path> serviceSocketPath(std::string_view serviceName) {
    // A socket's own name must fit an address even when reached through its directory.
    constexpr std::size_t kMaxNameLength = 80;
    if (serviceName.empty() || serviceName == "." || serviceName == ".." ||
        serviceName.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos ||
        serviceName.size() > kMaxNameLength)
        return common::fail(common::PlatformError::Invalid, "not a service name: " + std::string(serviceName));
    return serviceDirectory() / std::string(serviceName);
}

}  // namespace platform::ipc
