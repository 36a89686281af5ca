#pragma once
// What the migrator's passes share about the store's files: where each file of a profile lives
// under the current and the older names, and reads that answer none for anything missing,
// unreadable or of another type.

#include <optional>
#include <string>
#include <vector>

#include "common/value/Value.h"

namespace tavrind::migration {

std::string inStore(std::string_view name);
std::string currentStubPath(const std::string& identifier);
std::string oldStubPath(const std::string& identifier);
std::string fullCopyPath(const std::string& identifier);
// The current stub of an installed profile: in the user store when its manifest lists it.
std::string installedStubPath(const std::string& identifier);

bool exists(const std::string& devicePath);
std::optional<common::Value> readPropertyList(const std::string& devicePath);
std::optional<common::Dictionary> readDictionary(const std::string& devicePath);
std::optional<common::Bytes> readData(const std::string& devicePath);
// Errors ignored: a missing file is removed already.
void removeItem(const std::string& devicePath);
// The identifiers of a manifest dictionary: "HiddenProfiles", then "OrderedProfiles".
std::vector<std::string> manifestIdentifiers(const common::Dictionary& manifest);
// Both stores' ordinary and carrier profiles.
std::vector<std::string> installedProfileIdentifiers();

// The legacy records' readers, on input from an older build (the fuzz target's entries too).
// The signed data's content and signers (DER); unsigned data as it is, with none.
std::pair<common::Bytes, common::Array> unwrapSigned(const common::Bytes& data);
// Older stubs kept the whole signed profile ("ProfileData"); only its signers stay. Whether
// the stub changed.
bool moveSignerCertificatesInProfileStubDictionary(common::Dictionary& stub);
// Older builds' passcode history entries as private-record history entries: an integer is its
// four bytes, least significant first (method 0), data stays as it is (method 1), both
// unsalted; anything else is dropped.
common::Array convertedLegacyHistory(const common::Array& passcodes);

}  // namespace tavrind::migration
