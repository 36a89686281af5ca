/*
 * Opens bundle folders by reading their Info.plist, and loads shared libraries from them.
 * Bundle::open can demand that only root may write what it reads, then folds device-specific keys
 * into the plain ones, so later accessors see the resolved values. Library wraps a dlopen handle,
 * from which symbol looks up addresses. The remaining functions copy and compare plugin UUIDs.
 */
#include "platform/bundle/Bundle.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "platform/bundle/Localization.h"
#include "platform/bundle/PluginModel.h"
#include "platform/bundle/ResourceCache.h"
#include "platform/device/DeviceModels.h"

namespace platform::bundle {

// Held through a shared_ptr, so copies of a Library share one dlopen, and dlclose runs when the
// last copy goes. Addresses obtained from symbol must not be used after that.
struct Library::Handle {
    void* dl = nullptr;
    ~Handle() {
        if (dl) ::dlclose(dl);
    }
};

// Checks this one path and not the folders above it. lstat looks at a link itself, where stat
// would report on its target. Mode 0755 owned by root passes; 0775 fails for its group write bit.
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

// Replaces a plain key with its variant for this device: with the suffix "~x", "Name~x" overwrites
// "Name" and then disappears. Variants for other devices stay under their full key.
void resolveDeviceSpecificKeys(common::Dictionary& info) {
    const std::string suffix = "~" + std::string(device::models::kInfoKeyDeviceSuffix);
    // Collected first, because the second loop erases and inserts, which must not happen while the
    // dictionary is being walked.
    std::vector<std::string> variants;
    // The size must exceed the suffix, so a key made of the suffix alone does not turn into an
    // empty key.
    for (const auto& [key, value] : info)
        if (key.size() > suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0) variants.push_back(key);
    for (const std::string& variant : variants) {
        auto it = info.find(variant);
        common::Value value = std::move(it->second);
        info.erase(it);
        info.insert_or_assign(variant.substr(0, variant.size() - suffix.size()), std::move(value));
    }
}

common::Result<Bundle> Bundle::open(const std::filesystem::path& hostPath, Ownership ownership) {
    std::filesystem::path info = hostPath / "Info.plist";
    // Done before the plist is read. The parent counts as well, since whoever can write there
    // could replace the whole bundle folder.
    if (ownership == Ownership::RootOnly) {
        TRY(checkOwnedByRootOnly(hostPath.parent_path()));
        TRY(checkOwnedByRootOnly(hostPath));
        TRY(checkOwnedByRootOnly(info));
    }
    TRY_ASSIGN(common::Value value, common::plist::readFile(info));
    if (!value.isDictionary())
        return common::fail(common::PlatformError::Malformed, info.string() + " does not hold a dictionary");
    resolveDeviceSpecificKeys(*value.dictionary());
    Bundle bundle(hostPath, std::move(value));
    if (ownership == Ownership::RootOnly) {
        // Has to wait until the plist is parsed, as that names the executable. A bundle that names
        // none, or whose file does not exist, still opens.
        if (auto exe = bundle.executablePath(); exe && std::filesystem::exists(*exe)) TRY(checkOwnedByRootOnly(*exe));
    }
    return bundle;
}

std::optional<std::filesystem::path> Bundle::executablePath() const {
    const std::string* name = string(kExecutableKey);
    // A name with a slash is refused, so the plist cannot point at a file in another folder by a
    // path such as "../other/tool".
    if (!name || name->empty() || name->find('/') != std::string::npos) return std::nullopt;
    return path_ / *name;
}

std::vector<std::string> Bundle::localizations() const { return cachedLocalizations(path_); }

std::optional<std::string> Bundle::developmentRegion() const {
    if (const std::string* region = string("CFBundleDevelopmentRegion")) return *region;
    return std::nullopt;
}

common::Dictionary Bundle::filteredInfo(const std::set<std::string>& keys) const {
    common::Dictionary out;
    if (const common::Dictionary* all = info_.dictionary())
        for (const auto& [key, value] : *all)
            if (keys.contains(key)) out.emplace(key, value);
    return out;
}

common::Dictionary Bundle::infoDictionary() const {
    common::Dictionary out = info_.dictionary() ? *info_.dictionary() : common::Dictionary{};
    const std::filesystem::path plist = path_ / "Info.plist";
    // Added to a copy, so info_ keeps what the plist held. The value is the device path of the
    // plist, or its host path if it has none.
    out[std::string(kInfoPlistURLKey)] = common::Value(common::fs::devicePathOf(plist).value_or(plist.string()));
    return out;
}

std::optional<common::Dictionary> Bundle::localizedFilteredInfo(const std::set<std::string>& keys,
                                                                std::string_view localization) const {
    const auto fits = localizationsForPreferences(localizations(), {std::string(localization)});
    // nullopt means that no localization fits or its table is missing; a table without any of the
    // wanted keys gives an empty dictionary instead.
    if (fits.empty()) return std::nullopt;
    auto strings = sharedStringsTable("InfoPlist", fits.front());
    if (!strings) return std::nullopt;
    common::Dictionary out;
    for (const auto& [key, value] : *strings)
        if (keys.contains(key)) out.emplace(key, value);
    return out;
}

common::Result<Library> Library::open(const std::filesystem::path& hostPath, Binding binding, SymbolScope scope) {
    int mode = (binding == Binding::Lazy ? RTLD_LAZY : RTLD_NOW) | (scope == SymbolScope::Local ? RTLD_LOCAL : RTLD_GLOBAL);
    void* dl = ::dlopen(hostPath.c_str(), mode);
    if (!dl) {
        // Read once into a variable, because dlerror clears the message as it returns it.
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
    // A symbol whose address is null is reported as missing too, so a successful result is never
    // null.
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
