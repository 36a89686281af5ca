#include "platform/containermanager/HolletProtocol.h"

namespace platform::containermanager {

std::optional<std::vector<std::string>> container_subdirectories_for_class(std::uint64_t containerClass, std::uint64_t* error) {
    switch (containerClass) {
    case 2: case 4: case 6: case 9: case 10:
        return std::vector<std::string>{"Documents", "Library", "Library/Caches", "Library/Preferences", "SystemData", "tmp"};
    case 7: case 13:
        return std::vector<std::string>{"Library", "Library/Caches", "Library/Preferences"};
    case 11:
        return std::vector<std::string>{"tmp"};
    case 12:
        return std::vector<std::string>{"Library", "Library/Caches", "Library/Preferences", "tmp"};
    case 1: case 3: case 5: case 8:
        return std::vector<std::string>{};
    default:
        if (error) *error = code(ResultCode::InvalidInput);
        return std::nullopt;
    }
}

}  // namespace platform::containermanager
