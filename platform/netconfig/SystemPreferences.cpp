#include "platform/netconfig/SystemPreferences.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/notify/Notify.h"

namespace platform::netconfig {

namespace {

std::filesystem::path preferencesPath() { return common::fs::hostPath(kSystemPreferencesFile); }

std::vector<std::string> strings(const common::Value* list) {
    std::vector<std::string> out;
    if (!list || !list->array()) return out;
    for (const common::Value& v : *list->array())
        if (const std::string* s = v.string()) out.push_back(*s);
    return out;
}

common::Value array(const std::vector<std::string>& list) {
    common::Array out;
    for (const std::string& s : list) out.emplace_back(s);
    return common::Value(std::move(out));
}

}  // namespace

common::Result<SystemPreferences> SystemPreferences::create(std::string clientName) {
    if (clientName.empty()) return common::fail(common::PlatformError::Invalid, "the preferences need a client name");
    SystemPreferences prefs(std::move(clientName));
    TRY(prefs.synchronize());
    return prefs;
}

SystemPreferences::~SystemPreferences() { unlock(); }

SystemPreferences::SystemPreferences(SystemPreferences&& other) noexcept
    : clientName_(std::move(other.clientName_)), prefs_(std::move(other.prefs_)), lockFile_(std::exchange(other.lockFile_, -1)) {}

common::Result<void> SystemPreferences::lock(bool wait) {
    if (lockFile_ >= 0) return {};
    const auto path = preferencesPath();
    TRY(common::fs::makeDirectories(path.parent_path()));
    const int fd = ::open((path.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return common::fail(common::Error::posix(errno, "open the preferences lock"));
    if (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return common::fail(common::Error::posix(error, "lock the preferences"));
    }
    lockFile_ = fd;
    return {};
}

void SystemPreferences::unlock() {
    if (lockFile_ < 0) return;
    ::flock(lockFile_, LOCK_UN);
    ::close(lockFile_);
    lockFile_ = -1;
}

common::Result<void> SystemPreferences::synchronize() {
    std::error_code ec;
    if (!std::filesystem::exists(preferencesPath(), ec)) {
        prefs_.clear();
        return {};
    }
    TRY_ASSIGN(const common::Value value, common::plist::readFile(preferencesPath()));
    if (!value.dictionary()) return common::fail(common::PlatformError::Malformed, "the system preferences are no dictionary");
    prefs_ = *value.dictionary();
    return {};
}

common::Dictionary& SystemPreferences::section(const char* name) {
    common::Value& value = prefs_[name];
    if (!value.dictionary()) value = common::Value(common::Dictionary{});
    return *value.dictionary();
}

const common::Dictionary* SystemPreferences::set(const std::string& setID) const {
    auto sets = prefs_.find("Sets");
    if (sets == prefs_.end() || !sets->second.dictionary()) return nullptr;
    auto it = sets->second.dictionary()->find(setID);
    return it == sets->second.dictionary()->end() ? nullptr : it->second.dictionary();
}

common::Dictionary* SystemPreferences::set(const std::string& setID) {
    auto it = section("Sets").find(setID);
    return it == section("Sets").end() ? nullptr : it->second.dictionary();
}

const common::Dictionary* SystemPreferences::service(const std::string& serviceID) const {
    auto services = prefs_.find("NetworkServices");
    if (services == prefs_.end() || !services->second.dictionary()) return nullptr;
    auto it = services->second.dictionary()->find(serviceID);
    return it == services->second.dictionary()->end() ? nullptr : it->second.dictionary();
}

common::Dictionary* SystemPreferences::service(const std::string& serviceID) {
    auto it = section("NetworkServices").find(serviceID);
    return it == section("NetworkServices").end() ? nullptr : it->second.dictionary();
}

std::vector<std::string> SystemPreferences::allSetIDs() const {
    std::vector<std::string> ids;
    auto sets = prefs_.find("Sets");
    if (sets != prefs_.end() && sets->second.dictionary())
        for (const auto& [id, value] : *sets->second.dictionary()) ids.push_back(id);
    return ids;
}

std::optional<std::string> SystemPreferences::currentSetID() const {
    auto it = prefs_.find("CurrentSet");
    if (it == prefs_.end() || !it->second.string() || !set(*it->second.string())) return std::nullopt;
    return *it->second.string();
}

std::optional<std::string> SystemPreferences::setName(const std::string& setID) const {
    const common::Dictionary* s = set(setID);
    auto it = s ? s->find("UserDefinedName") : common::Dictionary::const_iterator{};
    if (!s || it == s->end() || !it->second.string()) return std::nullopt;
    return *it->second.string();
}

std::optional<std::string> SystemPreferences::setNamed(std::string_view name) const {
    for (const std::string& id : allSetIDs())
        if (setName(id) == name) return id;
    return std::nullopt;
}

bool SystemPreferences::hasSet(const std::string& setID) const { return set(setID) != nullptr; }

std::string SystemPreferences::createSet() {
    const std::string id = common::Uuid::random().string();
    section("Sets")[id] = common::Value(common::Dictionary{{"Services", common::Value(common::Array{})}});
    return id;
}

void SystemPreferences::setSetName(const std::string& setID, const std::string& name) {
    if (common::Dictionary* s = set(setID)) (*s)["UserDefinedName"] = common::Value(name);
}

std::vector<std::string> SystemPreferences::servicesOfSet(const std::string& setID) const {
    const common::Dictionary* s = set(setID);
    if (!s) return {};
    auto it = s->find("Services");
    return strings(it == s->end() ? nullptr : &it->second);
}

std::optional<std::vector<std::string>> SystemPreferences::serviceOrder(const std::string& setID) const {
    const common::Dictionary* s = set(setID);
    auto it = s ? s->find("ServiceOrder") : common::Dictionary::const_iterator{};
    if (!s || it == s->end()) return std::nullopt;
    return strings(&it->second);
}

void SystemPreferences::setServiceOrder(const std::string& setID, const std::vector<std::string>& order) {
    if (common::Dictionary* s = set(setID)) (*s)["ServiceOrder"] = array(order);
}

void SystemPreferences::addServiceToSet(const std::string& setID, const std::string& serviceID) {
    common::Dictionary* s = set(setID);
    if (!s) return;
    std::vector<std::string> services = servicesOfSet(setID);
    if (std::find(services.begin(), services.end(), serviceID) == services.end()) services.push_back(serviceID);
    (*s)["Services"] = array(services);
}

std::optional<common::Dictionary> SystemPreferences::serviceInterface(const std::string& serviceID) const {
    const common::Dictionary* s = service(serviceID);
    auto it = s ? s->find("Interface") : common::Dictionary::const_iterator{};
    if (!s || it == s->end() || !it->second.dictionary()) return std::nullopt;
    return *it->second.dictionary();
}

std::string SystemPreferences::createService(const common::Dictionary& interface) {
    const std::string id = common::Uuid::random().string();
    section("NetworkServices")[id] = common::Value(common::Dictionary{{"Interface", common::Value(interface)}});
    return id;
}

void SystemPreferences::establishDefaultConfiguration(const std::string& serviceID) {
    if (common::Dictionary* s = service(serviceID))
        (*s)["Protocols"] = common::Value(common::Dictionary{{std::string(kEntNetProxies), common::Value(common::Dictionary{})}});
}

std::optional<common::Dictionary> SystemPreferences::protocolConfiguration(const std::string& serviceID, std::string_view type) const {
    const common::Dictionary* s = service(serviceID);
    auto protocols = s ? s->find("Protocols") : common::Dictionary::const_iterator{};
    if (!s || protocols == s->end() || !protocols->second.dictionary()) return std::nullopt;
    auto it = protocols->second.dictionary()->find(std::string(type));
    if (it == protocols->second.dictionary()->end() || !it->second.dictionary()) return std::nullopt;
    return *it->second.dictionary();
}

void SystemPreferences::setProtocolConfiguration(const std::string& serviceID, std::string_view type, common::Dictionary configuration) {
    common::Dictionary* s = service(serviceID);
    if (!s) return;
    common::Value& protocols = (*s)["Protocols"];
    if (!protocols.dictionary()) protocols = common::Value(common::Dictionary{});
    (*protocols.dictionary())[std::string(type)] = common::Value(std::move(configuration));
}

void SystemPreferences::setQoSMarkingPolicy(const std::string& serviceID, common::Dictionary policy) {
    if (common::Dictionary* s = service(serviceID)) (*s)["QoSMarkingPolicy"] = common::Value(std::move(policy));
}

common::Result<void> SystemPreferences::commitChanges() {
    TRY_ASSIGN(const common::Bytes bytes, common::plist::writeBinary(common::Value(prefs_)));
    TRY(common::fs::makeDirectories(preferencesPath().parent_path()));
    return common::fs::writeFileAtomically(preferencesPath(), bytes, 0644);
}

common::Result<void> SystemPreferences::applyChanges() { return notify::post(kPreferencesAppliedNotification); }

}  // namespace platform::netconfig
