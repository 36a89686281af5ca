/*
 * Stores values under text keys in a sorted map and tells callers what really changed. The sorting
 * lets replacePrefix handle a prefix as one contiguous range. Patterns are compiled on each call,
 * and a key counts only if a pattern covers it from end to end.
 */
#include "platform/device/DynamicStore.h"

#include <algorithm>
#include <regex>

#include "platform/device/DeviceProtocol.h"

namespace platform::device {

namespace {

// Turns the exception std::regex throws on bad syntax into an error result. The first malformed
// pattern ends the whole list.
common::Result<std::vector<std::regex>> compile(const std::vector<std::string>& patterns) {
    std::vector<std::regex> out;
    for (const std::string& pattern : patterns) {
        try {
            out.emplace_back(pattern, std::regex::extended);
        } catch (const std::regex_error&) {
            return common::Unexpected(common::Error(std::string(protocol::kErrorDomain),
                                                    static_cast<std::int64_t>(protocol::DeviceError::BadArgument),
                                                    "malformed store pattern " + pattern));
        }
    }
    return out;
}

bool matchesAny(const std::string& key, const std::vector<std::regex>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::regex& r) { return std::regex_match(key, r); });
}

}  // namespace

// Storing an equal value returns false, which keeps replacePrefix from listing untouched keys.
bool DynamicStore::set(const std::string& key, common::Value value) {
    auto it = values_.find(key);
    if (it != values_.end() && it->second == value) return false;
    values_[key] = std::move(value);
    return true;
}

bool DynamicStore::remove(const std::string& key) { return values_.erase(key) > 0; }

const common::Value* DynamicStore::find(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
}

common::Result<common::Dictionary> DynamicStore::copy(const std::vector<std::string>& keys,
                                                      const std::vector<std::string>& patterns) const {
    // Compiled before any value is read, so a malformed pattern fails the copy even if the plain
    // keys exist.
    std::vector<std::regex> compiled = TRY(compile(patterns));
    common::Dictionary out;
    for (const auto& [key, value] : values_)
        if (std::find(keys.begin(), keys.end(), key) != keys.end() || matchesAny(key, compiled)) out[key] = value;
    return out;
}

std::vector<std::string> DynamicStore::replacePrefix(const std::string& prefix, const common::Dictionary& wanted) {
    std::vector<std::string> changed;
    // lower_bound lands on the first key not below the prefix, and the loop ends at the first key
    // without it. With a/1 and a/2 stored, prefix "a/" and a new value wanted for a/2, a/1 is
    // erased and both are reported.
    for (auto it = values_.lower_bound(prefix); it != values_.end() && it->first.starts_with(prefix);) {
        if (!wanted.contains(it->first)) {
            changed.push_back(it->first);
            it = values_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [key, value] : wanted)
        if (set(key, value)) changed.push_back(key);
    std::sort(changed.begin(), changed.end());
    return changed;
}

bool storeKeyMatches(const std::string& key, const std::vector<std::string>& keys,
                     const std::vector<std::string>& patterns) {
    // Compared before the patterns are compiled, so a listed key matches whatever the patterns
    // hold.
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return true;
    auto compiled = compile(patterns);
    return compiled && matchesAny(key, *compiled);
}

}  // namespace platform::device
