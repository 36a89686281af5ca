#include "platform/bundle/Bundle.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/plist/PropertyList.h"
#include "platform/bundle/PluginModel.h"

namespace platform::bundle {

struct Library::Handle {
    void* dl = nullptr;
    ~Handle() {
        if (dl) ::dlclose(dl);
    }
};

common::Result<void> checkOwnedByRootOnly(const std::filesystem::path& hostPath) {
    struct stat st{};
    if (::lstat(hostPath.c_str(), &st) != 0) return common::fail(common::Error::posix(errno, hostPath.string()));
    if (S_ISLNK(st.st_mode))
        return common::fail(common::PlatformError::NotEntitled, hostPath.string() + " is a symbolic link");
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return common::fail(common::PlatformError::NotEntitled,
                            hostPath.string() + " may be written by someone other than root");
    return {};
}

common::Result<Bundle> Bundle::open(const std::filesystem::path& hostPath, Ownership ownership) {
    std::filesystem::path info = hostPath / "Info.plist";
    if (ownership == Ownership::RootOnly) {
        TRY(checkOwnedByRootOnly(hostPath.parent_path()));
        TRY(checkOwnedByRootOnly(hostPath));
        TRY(checkOwnedByRootOnly(info));
    }
    TRY_ASSIGN(common::Value value, common::plist::readFile(info));
    if (!value.isDictionary())
        return common::fail(common::PlatformError::Malformed, info.string() + " does not hold a dictionary");
    Bundle bundle(hostPath, std::move(value));
    if (ownership == Ownership::RootOnly) {
        if (auto exe = bundle.executablePath(); exe && std::filesystem::exists(*exe)) TRY(checkOwnedByRootOnly(*exe));
    }
    return bundle;
}

std::optional<std::filesystem::path> Bundle::executablePath() const {
    const std::string* name = string(kExecutableKey);
    if (!name || name->empty() || name->find('/') != std::string::npos) return std::nullopt;
    return path_ / *name;
}

common::Result<Library> Library::open(const std::filesystem::path& hostPath, Binding binding, SymbolScope scope) {
    int mode = (binding == Binding::Lazy ? RTLD_LAZY : RTLD_NOW) | (scope == SymbolScope::Local ? RTLD_LOCAL : RTLD_GLOBAL);
    void* dl = ::dlopen(hostPath.c_str(), mode);
    if (!dl) {
        const char* why = ::dlerror();
        return common::fail(common::PlatformError::NotFound, why ? why : "dlopen failed");
    }
    auto handle = std::make_shared<Handle>();
    handle->dl = dl;
    return Library(std::move(handle));
}

common::Result<void*> Library::symbol(const char* name) const {
    ::dlerror();
    void* s = ::dlsym(handle_->dl, name);
    if (!s) return common::fail(common::PlatformError::NotFound, std::string("no symbol ") + name);
    return s;
}

WristPluginUuid pluginUuid(const common::Uuid& uuid) {
    WristPluginUuid out{};
    std::memcpy(out.bytes, uuid.bytes().data(), 16);
    return out;
}

bool operator==(const WristPluginUuid& a, const WristPluginUuid& b) { return std::memcmp(a.bytes, b.bytes, 16) == 0; }

}  // namespace platform::bundle
