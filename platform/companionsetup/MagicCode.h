#pragma once
// The pairing payload the pattern carries (docs/SETUP_LINK.md), and the advertising name's
// fields.

#include <cstdint>
#include <string>

#include "common/value/Value.h"

namespace platform::companionsetup {

// "<material>--<size>--<name>--<KEY>--<edition>--<version>": the material, size and edition
// as one character each (OYStringRepresentationFromInteger), the advertising name, the key in
// upper-case hexadecimal and the setup version as eight hexadecimal digits; 97 characters for
// an eight-character name and a 34-byte key.
std::string OYCalvrenMagicCodeString(const common::Bytes& key, const std::string& advertisingName, std::int64_t material,
                                     std::int64_t size);

// The advertising name's parts: OYCalvrenAdvertisingNameKey (the five digits), and its version,
// material and size characters; empty for a name that is not eight characters.
common::Dictionary OYAdvertisingInfoFromPayload(const std::string& advertisingName);

}  // namespace platform::companionsetup
