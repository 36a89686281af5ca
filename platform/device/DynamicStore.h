#pragma once
// The network configuration's dynamic store: values under keys such as
// "State:/Network/Global/IPv4", read by key or by pattern (an extended regular expression that
// must match the whole key). Plain data; the simulator confines it to its queue.

#include <map>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::device {

class DynamicStore {
public:
    // Whether the stored value changed.
    bool set(const std::string& key, common::Value value);
    bool remove(const std::string& key);
    const common::Value* find(const std::string& key) const;
    // The values of `keys` present and of every key matching one of `patterns`.
    common::Result<common::Dictionary> copy(const std::vector<std::string>& keys,
                                            const std::vector<std::string>& patterns) const;
    // Makes every key under `prefix` hold what `wanted` says (absent keys removed); the keys changed.
    std::vector<std::string> replacePrefix(const std::string& prefix, const common::Dictionary& wanted);

private:
    std::map<std::string, common::Value, std::less<>> values_;
};

// Whether `key` is one of `keys` or matches one of `patterns`; a malformed pattern matches nothing.
bool storeKeyMatches(const std::string& key, const std::vector<std::string>& keys,
                     const std::vector<std::string>& patterns);

}  // namespace platform::device
