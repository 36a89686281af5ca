/*
 * Keeps the manager's state in one property-list file, loaded afresh on each read and rewritten on
 * each change, so client objects hold no data of their own. Reads go through storedState and
 * writes through update, which loads the dictionary, lets a callback change it and stores the
 * result, both under one mutex. A Network wraps its own copy of a record, so a change to it
 * reaches the file only through updateNetwork or addNetwork.
 */
#include "platform/wifi/WiFiManagerClient.h"

#include <filesystem>
#include <functional>
#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"

namespace platform::wifi {

namespace {

// Orders access to the state file among this process's threads. It is not recursive, so a change
// passed to update must not call storedState or another method that locks it.
std::mutex stateMutex;

// The caller holds stateMutex. A missing file reads as an empty dictionary, so the first write can
// start from nothing.
common::Result<common::Dictionary> readState() {
    const auto host = common::fs::hostPath(kStateFile);
    std::error_code ec;
    if (!std::filesystem::exists(host, ec)) return common::Dictionary{};
    TRY_ASSIGN(common::Value value, common::plist::readFile(host));
    // Failing here, rather than starting from an empty dictionary, keeps update from overwriting a
    // file it did not understand.
    if (!value.dictionary()) return common::fail(common::PlatformError::Malformed, "the Wi-Fi state is not a dictionary");
    return *value.dictionary();
}

// A read-modify-write of the state file.
common::Result<void> update(const std::function<common::Result<void>(common::Dictionary&)>& change) {
    // Held from the load to the store: if two threads loaded the same state, the later store would
    // drop the earlier one's change.
    std::lock_guard lock(stateMutex);
    TRY_ASSIGN(common::Dictionary state, readState());
    // A change that fails returns here, before the write, so the file keeps its old content
    // whatever the callback did to its copy.
    TRY(change(state));
    TRY_ASSIGN(common::Bytes bytes, common::plist::writeBinary(common::Value(std::move(state))));
    const auto host = common::fs::hostPath(kStateFile);
    TRY(common::fs::makeDirectories(host.parent_path()));
    return common::fs::writeFileAtomically(host, bytes);
}

}  // namespace

// Empty when the record has no SSID_STR, so records without one match each other wherever networks
// are compared by SSID.
std::string Network::ssid() const {
    auto it = record_.find("SSID_STR");
    return it != record_.end() ? std::string(it->second.stringOr("")) : std::string();
}

// A missing key or a value that is not a boolean counts as false, since an empty optional never
// equals true.
bool Network::flag(std::string_view key) const {
    auto it = record_.find(key);
    return it != record_.end() && it->second.asBool() == true;
}

long long Network::networkOfInterestType() const {
    auto it = record_.find("NetworkOfInterestType");
    const common::Integer* type = it != record_.end() ? it->second.integer() : nullptr;
    return type ? static_cast<long long>(type->bits) : 0;
}

std::optional<common::Array> Network::knownBSSList() const {
    const common::Value* list = property(kKnownBSSListKey);
    if (!list || !list->array()) return std::nullopt;
    return *list->array();
}

// The pointer leads into this Network's record: it must not outlive the Network or be used after
// the property is removed.
const common::Value* Network::property(std::string_view name) const {
    auto it = record_.find(name);
    return it != record_.end() ? &it->second : nullptr;
}

void Network::setProperty(std::string_view name, std::optional<common::Value> value) {
    if (!value) {
        if (auto it = record_.find(name); it != record_.end()) record_.erase(it);
        return;
    }
    record_[std::string(name)] = std::move(*value);
}

// Two networks without a date compare false both ways and so rank as equal, which the strict
// ordering of std::sort requires. Dates of 100, none and 300 sort as 300, 100, none.
bool Network::sortByLastUsedDate(const Network& a, const Network& b) {
    auto lastUsed = [](const Network& n) -> std::optional<double> {
        const common::Value* date = n.property("LastUsed");
        if (!date || !date->asDate()) return std::nullopt;
        return date->asDate()->seconds;
    };
    const auto x = lastUsed(a), y = lastUsed(b);
    if (x && y) return *x > *y;
    return x.has_value() && !y.has_value();
}

common::Result<WiFiManagerClient> WiFiManagerClient::create() {
    // Read only to report an unreadable state early; the content is dropped, and a missing file
    // passes.
    TRY(storedState());
    return WiFiManagerClient();
}

// An unreadable state, a state without "Properties" and an absent key all give none, so the caller
// cannot tell them apart.
std::optional<common::Value> WiFiManagerClient::copyProperty(std::string_view key) const {
    auto state = storedState();
    if (!state) return std::nullopt;
    auto properties = state->find("Properties");
    if (properties == state->end()) return std::nullopt;
    const common::Value* value = properties->second.find(key);
    return value ? std::optional<common::Value>(*value) : std::nullopt;
}

common::Result<void> WiFiManagerClient::setProperty(std::string_view key, std::optional<common::Value> value) {
    return update([&](common::Dictionary& state) -> common::Result<void> {
        common::Value& properties = state["Properties"];
        // Covers both a new entry and one of another type. Clearing a key therefore also leaves a
        // "Properties" dictionary behind, if only an empty one.
        if (!properties.dictionary()) properties = common::Dictionary{};
        auto& entries = *properties.dictionary();
        if (value) entries[std::string(key)] = *value;
        else if (auto it = entries.find(key); it != entries.end()) entries.erase(it);
        return {};
    });
}

// None means there is no list or the state cannot be read; a list without records gives an empty
// vector. Entries that are not dictionaries are skipped.
std::optional<std::vector<Network>> WiFiManagerClient::copyNetworks() const {
    auto state = storedState();
    if (!state) return std::nullopt;
    auto list = state->find("Networks");
    if (list == state->end() || !list->second.array()) return std::nullopt;
    std::vector<Network> networks;
    for (const common::Value& record : *list->second.array())
        if (record.dictionary()) networks.emplace_back(*record.dictionary());
    return networks;
}

common::Result<void> WiFiManagerClient::updateNetwork(const Network& network) {
    return update([&](common::Dictionary& state) -> common::Result<void> {
        common::Value& list = state["Networks"];
        // The lookup above may have added an empty "Networks" entry, but failing here discards
        // that copy of the state, so the file does not gain one.
        if (!list.array()) return common::fail(common::PlatformError::NotFound, "no network list");
        for (common::Value& record : *list.array()) {
            if (record.dictionary() && Network(*record.dictionary()).ssid() == network.ssid()) {
                // The whole record is replaced in its place in the list, so a property missing
                // from `network` is lost from the file too.
                record = network.record();
                return {};
            }
        }
        return common::fail(common::PlatformError::NotFound, "no such network");
    });
}

common::Result<void> WiFiManagerClient::addNetwork(const Network& network) {
    return update([&](common::Dictionary& state) -> common::Result<void> {
        common::Value& list = state["Networks"];
        // Unlike updateNetwork, adding starts a list when the manager has none.
        if (!list.array()) list = common::Array{};
        for (common::Value& record : *list.array()) {
            if (record.dictionary() && Network(*record.dictionary()).ssid() == network.ssid()) {
                record = network.record();
                return {};
            }
        }
        list.array()->push_back(network.record());
        return {};
    });
}

common::Result<void> WiFiManagerClient::removeNetwork(const Network& network) {
    return update([&](common::Dictionary& state) -> common::Result<void> {
        auto list = state.find("Networks");
        if (list == state.end() || !list->second.array()) return {};
        // Takes out every record with the SSID, not just the first. The file is written again even
        // when nothing matched.
        std::erase_if(*list->second.array(), [&](const common::Value& record) {
            return record.dictionary() && Network(*record.dictionary()).ssid() == network.ssid();
        });
        return {};
    });
}

common::Result<void> WiFiManagerClient::setType(int type) {
    return update([&](common::Dictionary& state) -> common::Result<void> {
        state["ClientType"] = type;
        return {};
    });
}

common::Result<void> WiFiManagerClient::setAssociationMode(int mode) {
    return update([&](common::Dictionary& state) -> common::Result<void> {
        state["AssociationMode"] = mode;
        return {};
    });
}

common::Result<void> WiFiManagerClient::setPower(bool on) {
    return update([&](common::Dictionary& state) -> common::Result<void> {
        state["Power"] = on;
        return {};
    });
}

common::Result<void> WiFiManagerClient::enable() {
    return update([](common::Dictionary& state) -> common::Result<void> {
        state["ClientEnabled"] = common::Value(true);
        return {};
    });
}

// A missing "Power" or an unreadable state reads as off here, while scanAsync is stopped only by
// an explicit false.
bool WiFiManagerClient::power() const {
    auto state = storedState();
    if (!state) return false;
    auto power = state->find("Power");
    return power != state->end() && power->second.asBool().value_or(false);
}

bool WiFiManagerClient::wakeOnWireless() const {
    auto state = storedState();
    if (!state) return false;
    auto on = state->find("WakeOnWireless");
    return on != state->end() && on->second.asBool() == true;
}

common::Result<void> WiFiManagerClient::setWakeOnWireless(bool on) {
    return update([&](common::Dictionary& state) -> common::Result<void> {
        state["WakeOnWireless"] = on;
        return {};
    });
}

// Locks the mutex that update holds, so a reader waits for a change in progress and gets a copy of
// the state as a whole.
common::Result<common::Dictionary> WiFiManagerClient::storedState() {
    std::lock_guard lock(stateMutex);
    return readState();
}

}  // namespace platform::wifi
