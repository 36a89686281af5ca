#pragma once
// The persistent value store: values by optional domain and key, ten per-key attributes that
// decide access and saving (attributes live in memory only), and notifications posted when
// chosen keys are set, changed or removed. Saved as a whole to
// "/private/var/root/Library/Brockel/data_ark.plist" (binary, keys "domain-key", mode 0600,
// written atomically). Every operation is a synchronous submission to the store's serial queue.
//
// In memory a domain and a key are kept apart, so a domain "a" never sees the keys of "a-b".

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/value/Value.h"

namespace brockeld {

struct data_ark;
struct conn_state;

// None stands for the top level (domain) or the whole domain (key).
using Name = std::optional<std::string_view>;

inline constexpr std::string_view kDataArkPath = "/private/var/root/Library/Brockel/data_ark.plist";
inline constexpr int kDataArkAttributeCount = 10;
// The domain of the wireless host-link switches and the advertised instance name.
inline constexpr std::string_view kWirelessDomain = "com.tamsor.mobile.wireless_brockel";

// Key attributes (what they mean where they are tested).
enum data_ark_attribute {
    kAttrReadableWithoutSession = 0,  // by a USB or proxied host
    kAttrImmutable = 1,               // no value request sets or removes it; never saved
    kAttrProtected = 2,               // a host reads it in a session only with kAttrReadableInSession
    kAttrReadableInSession = 3,
    kAttrDeviceProperty = 4,          // local clients ask the device-property library themselves
    kAttrNeverDirties = 5,            // still saved
    kAttrReadableByNetwork = 6,       // by a network host without a session
    kAttrUnsaved = 7,
    kAttrSettableWithoutSession = 8,
    kAttrNeedsPasscode = 9,
};

enum data_ark_notify_mask { kNotifyOnSet = 1, kNotifyOnRemoval = 2, kNotifyOnChange = 4 };

struct data_ark_hooks {
    // Posts a system notification by name.
    std::function<void(const std::string&)> post;
    // Values answered live rather than stored (special_case_get); none falls back to the store.
    std::function<std::optional<common::Value>(data_ark* store, Name domain, Name key)> computed;
};

data_ark* data_ark_load(data_ark_hooks hooks);
void data_ark_free(data_ark* store);

int data_ark_set(data_ark* store, Name domain, Name key, const common::Value& value);
int data_ark_set_int(data_ark* store, Name domain, Name key, std::int32_t value);
int data_ark_set_int64(data_ark* store, Name domain, Name key, std::int64_t value);
std::optional<common::Value> data_ark_copy_with_conn_state(conn_state* state, data_ark* store, Name domain, Name key);
std::optional<common::Value> data_ark_copy(data_ark* store, Name domain, Name key);
std::int32_t data_ark_get_int(data_ark* store, Name domain, Name key);
std::int64_t data_ark_get_int64(data_ark* store, Name domain, Name key);
bool data_ark_exists(data_ark* store, Name domain, Name key);
int data_ark_remove_extended(data_ark* store, Name domain, Name key, bool drop_attributes);
int data_ark_remove(data_ark* store, Name domain, Name key);
int data_ark_set_attr(data_ark* store, Name domain, Name key, int attribute);
bool data_ark_has_attr(data_ark* store, Name domain, Name key, int attribute);
bool data_ark_dirty(data_ark* store);
// Writes the store; a failed write leaves it dirty so a later save retries.
void data_ark_store(data_ark* store);
int data_ark_register_notification(data_ark* store, Name domain, Name key, const std::string& name, int mask);

}  // namespace brockeld
