#include "daemons/brockeld/DataArk.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/brockeld/BrockelLog.h"
#include "platform/dispatch/Queue.h"

namespace brockeld {

// An unambiguous in-memory key: presence marks keep "a"+"b-c", "a-b"+"c" and ""+"c" apart.
// Not file-local: data_ark holds it, and a member of internal-linkage type is refused once this
// file compiles inside a batch of others.
struct ArkKey {
    std::optional<std::string> domain;
    std::optional<std::string> key;

    ArkKey(Name d, Name k) {
        if (d) domain.emplace(*d);
        if (k) key.emplace(*k);
    }
    ArkKey domainKey() const { return ArkKey(domain, std::nullopt); }
    // The store key of the file: "%@-%@", "%@-", "-%@" or "-".
    std::string fileKey() const { return domain.value_or("") + "-" + key.value_or(""); }
    friend auto operator<=>(const ArkKey&, const ArkKey&) = default;
};

namespace {

// A store key is ambiguous once a domain holds a dash ("a-b"+"k" and "a"+"b-k" both give
// "a-b-k"), so such domains are saved apart, under this entry (it has no dash, so no store key
// can be it): domain -> key ("" for none) -> value. Every other pair keeps its store key, which
// splits at its first dash, as files written before the entry existed do.
constexpr std::string_view kDashedDomainsKey = "DashedDomains";

std::optional<ArkKey> parseFileKey(const std::string& fileKey) {
    const auto dash = fileKey.find('-');
    if (dash == std::string::npos) return std::nullopt;
    const std::string domain = fileKey.substr(0, dash);
    const std::string key = fileKey.substr(dash + 1);
    return ArkKey(domain.empty() ? Name() : Name(domain), key.empty() ? Name() : Name(key));
}

bool hasDashedDomain(const ArkKey& key) { return key.domain && key.domain->find('-') != std::string::npos; }

}  // namespace

struct data_ark {
    platform::Queue queue = platform::Queue::serial("com.tamsor.mobile.brockel.dark");
    data_ark_hooks hooks;
    bool dirty = false;
    std::map<ArkKey, common::Value> values;
    std::array<std::set<ArkKey>, kDataArkAttributeCount> attributes;
    std::map<ArkKey, std::string> notifyOnSet;
    std::map<ArkKey, std::string> notifyOnChange;
    std::map<ArkKey, std::string> notifyOnRemoval;

    bool has(const ArkKey& key, int attribute) const { return attributes[attribute].contains(key); }
    void post(const std::map<ArkKey, std::string>& names, const ArkKey& key) const {
        if (auto it = names.find(key); it != names.end() && hooks.post) hooks.post(it->second);
    }
};

namespace {

bool validAttribute(int attribute) { return attribute >= 0 && attribute < kDataArkAttributeCount; }

void loadFile(data_ark* store) {
    const auto path = common::fs::hostPath(kDataArkPath);
    auto file = common::plist::readFile(path);
    if (!file || !file->isDictionary()) {
        brockel_log("Failed to load %s.", path.string());
        return;
    }
    for (const auto& [fileKey, value] : *file->dictionary()) {
        if (fileKey == kDashedDomainsKey) {
            if (!value.isDictionary()) continue;
            for (const auto& [domain, keys] : *value.dictionary()) {
                if (!keys.isDictionary()) continue;
                for (const auto& [key, stored] : *keys.dictionary())
                    store->values.emplace(ArkKey(domain, key.empty() ? Name() : Name(key)), stored);
            }
        } else if (auto key = parseFileKey(fileKey)) {
            store->values.emplace(*key, value);
        }
    }
}

}  // namespace

data_ark* data_ark_load(data_ark_hooks hooks) {
    auto* store = new data_ark;
    store->hooks = std::move(hooks);
    loadFile(store);
    return store;
}

void data_ark_free(data_ark* store) { delete store; }

int data_ark_set(data_ark* store, Name domain, Name key, const common::Value& value) {
    if (!store) {
        brockel_log("Invalid inputs.");
        return -1;
    }
    const ArkKey arkKey(domain, key);
    store->queue.sync([&] {
        const ArkKey domainKey = arkKey.domainKey();
        auto old = store->values.find(arkKey);
        const bool existed = old != store->values.end();
        const bool changed = !existed || !(old->second == value);
        store->values[arkKey] = value;
        if (!existed && key) {
            for (int attribute = 0; attribute < kDataArkAttributeCount; ++attribute)
                if (store->has(domainKey, attribute)) store->attributes[attribute].insert(arkKey);
        }
        if (changed) {
            store->post(store->notifyOnChange, arkKey);
            store->post(store->notifyOnChange, domainKey);
        }
        store->post(store->notifyOnSet, arkKey);
        store->post(store->notifyOnSet, domainKey);
        if (changed && !store->has(arkKey, 1) && !store->has(arkKey, 5) && !store->has(arkKey, 7)) {
            store->dirty = true;
            brockel_log_extended_as("data_ark_set", "dirtied by changing %s", arkKey.fileKey());
        }
    });
    return 0;
}

int data_ark_set_int(data_ark* store, Name domain, Name key, std::int32_t value) {
    return data_ark_set(store, domain, key, common::Value::int32(value));
}

int data_ark_set_int64(data_ark* store, Name domain, Name key, std::int64_t value) {
    return data_ark_set(store, domain, key, common::Value::int64(value));
}

std::optional<common::Value> data_ark_copy_with_conn_state(conn_state*, data_ark* store, Name domain, Name key) {
    if (!store) {
        brockel_log("Invalid inputs.");
        return std::nullopt;
    }
    if (store->hooks.computed) {
        if (auto computed = store->hooks.computed(store, domain, key)) return computed;
    }
    const ArkKey arkKey(domain, key);
    return store->queue.syncValue([&]() -> std::optional<common::Value> {
        if (key) {
            auto it = store->values.find(arkKey);
            if (it == store->values.end()) return std::nullopt;
            return it->second;
        }
        common::Dictionary domainValues;
        for (const auto& [stored, value] : store->values)
            if (stored.domain == arkKey.domain && stored.key) domainValues.emplace(*stored.key, value);
        return common::Value(std::move(domainValues));
    });
}

std::optional<common::Value> data_ark_copy(data_ark* store, Name domain, Name key) {
    return data_ark_copy_with_conn_state(nullptr, store, domain, key);
}

std::int64_t data_ark_get_int64(data_ark* store, Name domain, Name key) {
    const auto value = data_ark_copy(store, domain, key);
    if (!value) return 0;
    if (auto b = value->asBool()) return *b ? 1 : 0;
    if (auto i = value->asInt64()) return *i;
    if (auto d = value->asDouble()) return static_cast<std::int64_t>(*d);
    if (const std::string* s = value->string()) return std::strtoll(s->c_str(), nullptr, 10);
    return 0;
}

std::int32_t data_ark_get_int(data_ark* store, Name domain, Name key) {
    return static_cast<std::int32_t>(data_ark_get_int64(store, domain, key));
}

bool data_ark_exists(data_ark* store, Name domain, Name key) {
    if (!store) {
        brockel_log("Invalid input.");
        return false;
    }
    const ArkKey arkKey(domain, key);
    return store->queue.syncValue([&] { return store->values.contains(arkKey); });
}

int data_ark_remove_extended(data_ark* store, Name domain, Name key, bool drop_attributes) {
    if (!store) {
        brockel_log("Invalid inputs.");
        return -1;
    }
    const ArkKey arkKey(domain, key);
    store->queue.sync([&] {
        if (store->values.erase(arkKey) == 0) return;
        const bool unsaved = store->has(arkKey, 1) || store->has(arkKey, 7);
        if (drop_attributes)
            for (auto& set : store->attributes) set.erase(arkKey);
        store->post(store->notifyOnRemoval, arkKey);
        if (!unsaved) {
            store->dirty = true;
            brockel_log_extended_as("data_ark_remove_extended", "dirtied by removing %s", arkKey.fileKey());
        }
    });
    return 0;
}

int data_ark_remove(data_ark* store, Name domain, Name key) { return data_ark_remove_extended(store, domain, key, true); }

int data_ark_set_attr(data_ark* store, Name domain, Name key, int attribute) {
    if (!store || !validAttribute(attribute)) {
        brockel_log("Invalid inputs.");
        return -1;
    }
    const ArkKey arkKey(domain, key);
    store->queue.sync([&] { store->attributes[attribute].insert(arkKey); });
    return 0;
}

bool data_ark_has_attr(data_ark* store, Name domain, Name key, int attribute) {
    if (!store || !validAttribute(attribute)) return false;
    const ArkKey arkKey(domain, key);
    return store->queue.syncValue([&] { return store->has(arkKey, attribute); });
}

bool data_ark_dirty(data_ark* store) {
    if (!store) {
        brockel_log("Invalid input.");
        return false;
    }
    return store->queue.syncValue([&] { return store->dirty; });
}

void data_ark_store(data_ark* store) {
    if (!store) {
        brockel_log("Invalid input.");
        return;
    }
    store->queue.sync([&] {
        common::Dictionary saved;
        common::Dictionary dashedDomains;
        for (const auto& [key, value] : store->values) {
            if (store->has(key, 1) || store->has(key, 7)) continue;
            if (!hasDashedDomain(key)) {
                saved.emplace(key.fileKey(), value);
                continue;
            }
            auto domain = dashedDomains.try_emplace(*key.domain, common::Value(common::Dictionary{})).first;
            domain->second.set(key.key.value_or(""), value);
        }
        const auto path = common::fs::hostPath(kDataArkPath);
        if (saved.empty()) {
            brockel_log_extended_as("data_ark_store", "Nothing mutable changed.");
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
            store->dirty = false;
            return;
        }
        if (!dashedDomains.empty()) saved.emplace(std::string(kDashedDomainsKey), common::Value(std::move(dashedDomains)));
        auto bytes = common::plist::writeBinary(common::Value(std::move(saved)));
        if (!bytes) {
            brockel_log_as("data_ark_store", "Failed to serialize dictionary: %@", bytes.error());
            return;
        }
        if (auto made = common::fs::makeDirectories(path.parent_path(), 0700); !made) {
            brockel_log_as("data_ark_store", "Failed to store %s: %@", path.string(), made.error());
            return;
        }
        // Owner-only: the store holds the host-link switches and escrow-adjacent values that
        // nothing but brockeld (root) reads.
        if (auto written = common::fs::writeFileAtomically(path, *bytes, 0600); !written) {
            brockel_log_as("data_ark_store", "Failed to store %s: %@", path.string(), written.error());
            return;
        }
        brockel_log_extended_as("data_ark_store", "Saved.");
        store->dirty = false;
    });
}

int data_ark_register_notification(data_ark* store, Name domain, Name key, const std::string& name, int mask) {
    if (!store || name.empty()) {
        brockel_log("Invalid input.");
        return -1;
    }
    const ArkKey arkKey(domain, key);
    store->queue.sync([&] {
        if (mask & kNotifyOnChange) store->notifyOnChange[arkKey] = name;
        if (mask & kNotifyOnSet) store->notifyOnSet[arkKey] = name;
        if (mask & kNotifyOnRemoval) store->notifyOnRemoval[arkKey] = name;
    });
    return 0;
}

}  // namespace brockeld
