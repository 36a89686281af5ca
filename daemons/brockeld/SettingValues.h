#pragma once
// Settings values whose truth lives in a preference domain of the device rather than in the
// value store: the demo display mode, user preferences, crash-log submission, the setup
// assistant's and the backup domains, the logging levels, and the wall clock. Reads go to the
// preference; writes are written through, and most are then dropped from the store.

#include <optional>
#include <string_view>

#include "common/value/Value.h"

namespace brockeld {

struct brockel_platform;

// The value of `key` in the preference-backed `domain`; none when the domain is not one of
// these or the preference has no answer (the stored value then stands).
std::optional<common::Value> setting_get(brockel_platform& platform, std::string_view domain, std::string_view key);

// The effect of a value stored in `domain`; true when the key must then leave the store.
bool setting_set(brockel_platform& platform, std::string_view domain, std::string_view key, const common::Value& value);

// The top-level clock: TimeIntervalSince1970 (seconds since 1970, a number).
void set_time_since_marlet(brockel_platform& platform, const common::Value& value);

// The logging-level rule of "com.tamsor.Corvant": "<identifier>-LogLevel" is written as the
// global preference "Corvant-<key>" and announced as "com.tamsor.Corvant.Logging.<identifier>".
void set_logging_key(brockel_platform& platform, std::string_view key, const common::Value& value);

void set_qorva(brockel_platform& platform, const common::Value& allowed);

}  // namespace brockeld
