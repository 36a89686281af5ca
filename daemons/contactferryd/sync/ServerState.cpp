/*
 * Keeps a small dictionary of sync state in memory and mirrors it to a property list. Construction
 * loads the file, typed setters go through setValue and then save, and typed getters convert what
 * valueForKey finds. Each save stamps the dictionary with this run's UUID and the time, which isMe
 * and saveDate read back.
 */
#include "daemons/contactferryd/sync/ServerState.h"

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"

namespace contactferryd {

namespace {

constexpr const char* kProcessIdentifier = "processIdentifier";
constexpr const char* kSaveDate = "saveDate";

// Numbers are taken as doubles and booleans as 1 or 0; other kinds give none, which the numeric
// getters turn into 0.
std::optional<double> number(const common::Value& v) {
    if (auto d = v.asDouble()) return *d;
    if (auto b = v.asBool()) return *b ? 1.0 : 0.0;
    return std::nullopt;
}

}  // namespace

const std::string& NDTServerState::processUUID() {
    // A function-local static is made once, on first use, even with several threads calling.
    static const std::string uuid = common::Uuid::random().string();
    return uuid;
}

NDTServerState::NDTServerState(std::optional<std::string> devicePath) : path_(std::move(devicePath)) {
    if (path_) {
        auto read = common::plist::readFile(common::fs::hostPath(*path_));
        if (read && read->dictionary()) data_ = *read->dictionary();
    }
    // A loaded state is not saved here, so its old stamps stay and isMe can tell another run's
    // file.
    if (data_.empty()) save();
}

void NDTServerState::setValue(std::optional<common::Value> value, const std::string& key) {
    if (!value || value->isNull()) data_.erase(key);
    else data_[key] = std::move(*value);
}

std::optional<common::Value> NDTServerState::valueForKey(const std::string& key) const {
    auto it = data_.find(key);
    return it == data_.end() ? std::nullopt : std::optional<common::Value>(it->second);
}

void NDTServerState::setStringValue(std::optional<std::string> value, const std::string& key) {
    setValue(value ? std::optional<common::Value>(std::move(*value)) : std::nullopt, key);
    save();
}

void NDTServerState::setIntegerValue(std::int32_t value, const std::string& key) {
    setValue(common::Value::int64(value), key);
    save();
}

void NDTServerState::setDoubleValue(double value, const std::string& key) {
    setValue(common::Value(value), key);
    save();
}

void NDTServerState::setBoolValue(bool value, const std::string& key) {
    // Stored as the integer 1 or 0, so getIntegerValue can read it too.
    setValue(common::Value::int64(value ? 1 : 0), key);
    save();
}

std::optional<std::string> NDTServerState::getStringValue(const std::string& key, std::optional<std::string> fallback) const {
    auto v = valueForKey(key);
    if (!v) return fallback;
    // The fallback is for an absent key only; a value that is not a string gives none.
    return v->string() ? std::optional<std::string>(*v->string()) : std::nullopt;
}

std::int32_t NDTServerState::getIntegerValue(const std::string& key, std::int32_t fallback) const {
    auto v = valueForKey(key);
    if (!v) return fallback;
    // Truncates toward zero, so a stored 2.9 reads as 2. A present value that is not numeric gives
    // 0, not the fallback.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(number(*v).value_or(0)));
}

double NDTServerState::getDoubleValue(const std::string& key, double fallback) const {
    auto v = valueForKey(key);
    return v ? number(*v).value_or(0) : fallback;
}

bool NDTServerState::getBoolValue(const std::string& key, bool fallback) const {
    auto v = valueForKey(key);
    if (!v) return fallback;
    // The fraction is dropped before the test, so 0.5 reads as false and 2 as true.
    return static_cast<std::int64_t>(number(*v).value_or(0)) != 0;
}

void NDTServerState::save() {
    // The stamps go into the same dictionary as the values, so they are set even without a path
    // and valueForKey can return them.
    data_[kProcessIdentifier] = processUUID();
    data_[kSaveDate] = common::now();
    if (!path_) return;
    auto bytes = common::plist::writeBinary(common::Value(data_));
    if (bytes) (void)common::fs::writeFileAtomically(common::fs::hostPath(*path_), *bytes, 0644);
}

bool NDTServerState::isMe() const {
    auto v = valueForKey(kProcessIdentifier);
    return v && v->string() && *v->string() == processUUID();
}

std::optional<common::Date> NDTServerState::saveDate() const {
    auto v = valueForKey(kSaveDate);
    return v ? v->asDate() : std::nullopt;
}

}  // namespace contactferryd
