#include "platform/separation/PlinkettFramework.h"

#include <filesystem>
#include <system_error>

#include "common/fs/DeviceRoot.h"

namespace platform::separation {

std::optional<std::string> pathForFrameworkResource(std::string_view name, std::string_view type) {
    if (name.empty() || name.find('/') != std::string_view::npos || type.find('/') != std::string_view::npos)
        return std::nullopt;
    std::string path = std::string(kFrameworkPath) + "/" + std::string(name);
    if (!type.empty()) path += "." + std::string(type);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(common::fs::hostPath(path), ec)) return std::nullopt;
    return path;
}

}  // namespace platform::separation
