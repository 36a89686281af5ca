#pragma once
// The usage-context framework's shared key-value store: small blobs by key, kept across
// processes and restarts. A recording stand-in in the device root. Thread-safe.

#include <optional>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::usagecontext {

class SharedKeyValueStore {
public:
    static SharedKeyValueStore& sharedInstance();

    common::Result<void> setData(std::string_view key, const common::Bytes& data);
    // None when never stored.
    std::optional<common::Bytes> data(std::string_view key) const;

private:
    SharedKeyValueStore() = default;
};

}  // namespace platform::usagecontext
