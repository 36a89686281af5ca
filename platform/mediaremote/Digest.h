#pragma once
// State digests: SHA-256 of a payload, compared so that two missing digests are equal.

#include <optional>

#include "common/value/Value.h"

namespace platform::mediaremote {

using Digest = std::optional<common::Bytes>;

Digest createDigestForData(const std::optional<common::Bytes>& data);
inline bool digestEqual(const Digest& a, const Digest& b) { return a == b; }

}  // namespace platform::mediaremote
