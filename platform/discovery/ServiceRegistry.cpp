#include "platform/discovery/ServiceRegistry.h"

#include <filesystem>
#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"

namespace platform::discovery {

namespace {

std::mutex gLock;

common::Result<common::Dictionary> readRegistrations() {
    return common::plist::readDictionaryFile(common::fs::hostPath(kRegistryPath), "the registry");
}

}  // namespace

common::Result<void> setRegistration(std::string_view eventName, const std::optional<common::Value>& registration) {
    std::lock_guard guard(gLock);
    TRY_ASSIGN(auto all, readRegistrations());
    if (registration) all.insert_or_assign(std::string(eventName), *registration);
    else all.erase(std::string(eventName));
    TRY_ASSIGN(auto bytes, common::plist::writeXml(common::Value(std::move(all))));
    const auto path = common::fs::hostPath(kRegistryPath);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    return common::fs::writeFileAtomically(path, bytes, 0644);
}

common::Result<common::Dictionary> registrations() {
    std::lock_guard guard(gLock);
    return readRegistrations();
}

}  // namespace platform::discovery
