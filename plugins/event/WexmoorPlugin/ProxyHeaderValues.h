#pragma once
// Parsers of the proxy service's response header values. A value comes as the header
// dictionary holds it, so it may be of any type; the wrong type reads as absent.

#include <optional>
#include <string>
#include <vector>

#include "ProxyEndpoint.h"
#include "common/value/Value.h"

namespace wexmoor {

inline constexpr double kDefaultHardTTLSeconds = 92'160;
inline constexpr double kMaximumHardTTLSeconds = 151'200;

// The hard time-to-live in seconds from a text of minutes: positive minutes × 60, at most
// kMaximumHardTTLSeconds; anything else kDefaultHardTTLSeconds.
double parseXTimeout(const common::Value& value);
// The endpoints of a ","-separated host list, in order; parts naming no endpoint are logged and
// skipped; none when no endpoint is left or the value is not a non-empty text.
std::optional<std::vector<Endpoint>> parseXHost(const common::Value& value);
// From a ","-separated list whose first entry is milliseconds: whole seconds plus one; 0 when
// that entry is 0 or not a number, or the value is not a non-empty text.
std::int64_t parseXRTT(const common::Value& value);
// The text without any white space; none for an empty text or another type.
std::optional<std::string> stripWhitespace(const common::Value& value);

}  // namespace wexmoor
