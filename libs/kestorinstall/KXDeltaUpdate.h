#pragma once
// Rebuilds a directory tree from another by hard links (a copy where a link cannot be made).
//
// Without a manifest every directory, file and link of `source` is reproduced under
// `destination` (made when missing; nothing inside may exist yet). With a manifest, the delta
// command stream of an app update, `destination` is the staged update that already holds the
// new and replaced files and the binary patches: the manifest says which entries of the
// installed bundle are replaced ("+"), removed ("-"), patched ("^", KXBinaryPatch.h) or
// unchanged with a touch time ("="), up to the end record ("x" EOF); everything it does not
// name is linked from the installed bundle. Its header ("zelD", version 1-3) must name the
// installed bundle's "V S" versions, from version 2 its Info.plist digest and in version 3 its
// supported devices. Commands come in the walk's order: siblings ascending by name, a directory
// before its contents.
//
// No component of a destination path may be a symbolic link. Every failure is logged and gives
// false; what was made in the destination stays (the caller discards it).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestor {

struct KXDeltaExpectations {
    std::optional<std::string> version;
    std::optional<std::string> shortVersion;
    std::optional<std::string> infoPlistDigest;  // 64 hexadecimal digits
    std::optional<std::vector<std::string>> supportedDevices;
};

// Device paths. `size`, on success, receives the allocated bytes of every source file and link
// that was linked, copied, patched or skipped by "+" or "-".
bool hardlink_copy_hierarchy(const std::string& source, const std::string& destination, const std::optional<std::string>& manifest,
                             const KXDeltaExpectations& expected, std::uint64_t* size = nullptr);

}  // namespace kestor
