#include "common/core/RuntimeLibrary.h"

#include <dlfcn.h>

#include "common/fs/DeviceRoot.h"

namespace common {

std::optional<RuntimeLibrary> RuntimeLibrary::open(std::string_view devicePath) {
    void* handle = dlopen(fs::hostPath(devicePath).c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) return std::nullopt;
    return RuntimeLibrary(std::shared_ptr<void>(handle, [](void* h) { dlclose(h); }));
}

void* RuntimeLibrary::symbol(const char* name) const { return dlsym(handle_.get(), name); }

}  // namespace common
