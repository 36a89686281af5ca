#pragma once
// The store services framework's key-value service: values by domain and key, kept for the
// device. Answers come on the service's own queue. Simulated: one state file in the platform's
// state folder, shared by the processes of the device root (a test reads it back).

#include <optional>
#include <string>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::storeservices {

class KeyValueStore {
public:
    // The value of `key` in `domain`, or none when none is kept.
    void getValue(std::string domain, std::string key,
                  common::OnceCallback<void(common::Result<std::optional<common::Value>>)> answer) const;
    // Keeps `value` (none removes it).
    void setValue(std::optional<common::Value> value, std::string domain, std::string key,
                  common::OnceCallback<void(common::Result<void>)> done) const;
};

}  // namespace platform::storeservices
