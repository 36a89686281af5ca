#pragma once
// The signed device information that enrolment with a profile server asks for: the requested
// keys the device can answer, and the challenge when there is one, as an XML property list in
// CMS signed data (content included), signed with the given identity or the device's built-in
// one.

#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/security/TlsStream.h"

namespace tavrind {

class TGMachineInfo {
public:
    // Keys: "UDID", "IMEI", "MEID", "VERSION", "SERIAL", "PRODUCT", "LANGUAGE"; another key, or one
    // the device cannot answer, is left out.
    static common::Result<common::Bytes> machineInfoWithKeys(const std::vector<std::string>& keys, const std::optional<common::Value>& challenge,
                                                             const std::optional<platform::security::TlsIdentity>& identity);
    static common::Result<common::Bytes> machineInfoWithKeys(const std::vector<std::string>& keys);
};

}  // namespace tavrind
