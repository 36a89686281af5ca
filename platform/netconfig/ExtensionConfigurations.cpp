#include "platform/netconfig/ExtensionConfigurations.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"

namespace platform::netconfig {

namespace {

constexpr std::string_view kTypesTaken[] = {"PayloadTypeNone", "com.tamsor.vpn.managed", "com.tamsor.vpn.managed.applayer"};

std::filesystem::path storePath() { return common::fs::hostPath(kExtensionConfigurationsFile); }

}  // namespace

std::unique_ptr<ProfileIngestionHandler> ProfileIngestionHandler::forPayloadType(std::string_view payloadType) {
    for (std::string_view taken : kTypesTaken)
        if (taken == payloadType) return std::unique_ptr<ProfileIngestionHandler>(new ProfileIngestionHandler);
    return nullptr;
}

ProfileIngestionHandler::~ProfileIngestionHandler() { unlockConfigurations(); }

bool ProfileIngestionHandler::lockConfigurations() {
    if (lockFile_ >= 0) return true;
    const auto path = storePath();
    if (!common::fs::makeDirectories(path.parent_path())) return false;
    const std::string lockPath = path.string() + ".lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    lockFile_ = fd;
    return true;
}

void ProfileIngestionHandler::unlockConfigurations() {
    if (lockFile_ < 0) return;
    ::flock(lockFile_, LOCK_UN);
    ::close(lockFile_);
    lockFile_ = -1;
}

void ProfileIngestionHandler::loadConfigurationsForceReloadFromDisk() {
    auto value = common::plist::readFile(storePath());
    store_ = value && value->dictionary() ? *value->dictionary() : common::Dictionary{};
}

std::vector<std::string> ProfileIngestionHandler::managedConfigurationIdentifiers() const {
    std::vector<std::string> ids;
    auto it = store_.find("Configurations");
    if (it == store_.end() || !it->second.array()) return ids;
    for (const common::Value& configuration : *it->second.array()) {
        const std::string* identifier = configuration.stringAt("Identifier");
        if (identifier && configuration.stringAt("PayloadUUID")) ids.push_back(*identifier);
    }
    return ids;
}

common::Result<void> ProfileIngestionHandler::updateAppLayerVPNMappingRules(const common::Dictionary& attributesByAppID) {
    common::Dictionary rules;
    auto it = store_.find("Configurations");
    if (it != store_.end() && it->second.array()) {
        for (const common::Value& configuration : *it->second.array()) {
            const std::string* identifier = configuration.stringAt("Identifier");
            const std::string* payloadUUID = configuration.stringAt("PayloadUUID");
            if (!identifier || !payloadUUID) continue;
            common::Array apps;
            for (const auto& [bundleID, attributes] : attributesByAppID) {
                const std::string* vpn = attributes.stringAt(kAppAttributeVPNUUIDKey);
                if (vpn && *vpn == *payloadUUID) apps.emplace_back(bundleID);
            }
            if (!apps.empty()) rules.emplace(*identifier, common::Value(std::move(apps)));
        }
    }
    store_["AppLayerVPNMappingRules"] = common::Value(std::move(rules));
    return save();
}

common::Result<void> ProfileIngestionHandler::updateManagedAppRules(const std::vector<std::string>& bundleIDs) {
    common::Array apps;
    for (const std::string& id : bundleIDs) apps.emplace_back(id);
    store_["ManagedAppRules"] = common::Value(std::move(apps));
    return save();
}

common::Result<void> ProfileIngestionHandler::save() {
    auto bytes = common::plist::write(common::Value(store_), common::plist::Format::Binary);
    if (!bytes) return common::Unexpected(bytes.error());
    if (!common::fs::writeFileAtomically(storePath(), *bytes, 0644)) return common::fail(common::PlatformError::Invalid, "the configurations could not be saved");
    return {};
}

}  // namespace platform::netconfig
