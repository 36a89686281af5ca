#pragma once
// The driver-access library's kernel-extension queries: which loaded extension holds an
// address, and the loaded extensions' information, by UUID or for all of them. The kernel's
// list of loaded extensions is a property list at kLoadedExtensionsPath in the device root (the
// kernel stand-in, or a test, writes it): a dictionary from bundle identifier to that
// extension's information dictionary, with the keys the kernel reports ("OSBundleTextUUID" as
// 16 bytes of data, "OSBundleExecLoadAddress" and "OSBundleExecLoadSize" as numbers,
// "OSBundleExecutablePath", "OSBundleLogStrings", ...). No file: no extensions are loaded.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/value/Value.h"

namespace platform::kernelext {

inline constexpr const char* kLoadedExtensionsPath = "/private/var/run/kernel/loaded-extensions.plist";

inline constexpr const char* kTextUuidKey = "OSBundleTextUUID";
inline constexpr const char* kExecLoadAddressKey = "OSBundleExecLoadAddress";
inline constexpr const char* kExecLoadSizeKey = "OSBundleExecLoadSize";
inline constexpr const char* kExecutablePathKey = "OSBundleExecutablePath";
inline constexpr const char* kLogStringsKey = "OSBundleLogStrings";

// The text UUID of the extension whose executable holds the (full 64-bit) address.
std::optional<common::Uuid> uuidForAddress(std::uint64_t address);

// The information of the extensions with these text UUIDs (upper-case text), keyed by that
// text and holding only `keys` (all of them when empty); none when nothing could be read.
std::optional<common::Dictionary> loadedInfoByUuid(const std::vector<std::string>& uuids, const std::vector<std::string>& keys);
// Every loaded extension's information, keyed by bundle identifier, holding only `keys`.
std::optional<common::Dictionary> loadedInfo(const std::vector<std::string>& keys);

}  // namespace platform::kernelext
