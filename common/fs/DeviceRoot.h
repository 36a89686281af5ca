#pragma once
// The device root: every absolute device path ("/private/var/...", "/System/Library/...")
// lives beneath one host directory, named by $DEVICE_ROOT (default: the checkout's device/).
// This is the only module that joins a device path to the root; nothing else touches the
// Linux machine's own /private, /System, /var/mobile or /Library.
//
// Paths that outside input can steer are opened with openBeneath(), which the kernel confines
// to the root (openat2 RESOLVE_IN_ROOT): "..", absolute symbolic links and magic links cannot
// leave it.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/core/Fd.h"
#include "common/core/Result.h"

namespace common::fs {

// The host directory of this process's device root.
std::filesystem::path deviceRoot();
// Switches the process (and the children it starts, through $DEVICE_ROOT) to another root.
void setDeviceRootForProcess(const std::filesystem::path& root);

// The platform's own state (service sockets, broker and simulator state, NVRAM) sits beside
// the device's volumes, under "<root>/.platform", so erasing the data volume leaves it alone.
std::filesystem::path platformStateDir();
// Beneath it, the folder every user may write (mode 0777): state of stand-in services that run
// inside their clients, whatever user those run as. Stand-ins whose callers of every user keep
// records of their own have a folder of "<root>/.platform" that the skeleton makes sticky and
// open to all ("cpumonitor").
std::filesystem::path sharedPlatformStateDir();

// Host path of an absolute device path. The device's conventional links are applied
// ("/var" -> "/private/var", "/tmp" -> "/private/var/tmp", "/etc" -> "/private/etc") and ".."
// is resolved lexically, never above the root. A relative path is taken as from "/".
std::filesystem::path hostPath(std::string_view devicePath);
// The same, beneath another root (tests that build a second device).
std::filesystem::path hostPathIn(const std::filesystem::path& root, std::string_view devicePath);

// Device path of a host path beneath the root ("/private/var/x"); none when outside it.
std::optional<std::string> devicePathOf(const std::filesystem::path& host);
// Device path of an open descriptor (its /proc link minus the root).
Result<std::string> devicePathOf(BorrowedFd fd);

enum class Confinement {
    InRoot,   // absolute links and ".." resolve as if the device root were "/"
    Beneath,  // any escape from the starting directory fails (links to absolute paths too)
    // The path as written, with the device's conventional links applied and ".." folded, must
    // lead to the file without passing any link.
    InRootNoLinks,
};

// Opens a device path with the kernel keeping every step beneath the root.
Result<UniqueFd> openBeneath(std::string_view devicePath, int flags, mode_t mode = 0,
                             Confinement confinement = Confinement::InRoot);
// realpath(3) of a device path inside the root: every link and "." or ".." resolved, none
// leaving the root; the result is a device path ("/private/var/..."). Fails as realpath does
// (ENOENT for a missing component).
Result<std::string> realDevicePath(std::string_view devicePath);

// Opens `relative` beneath an open directory; `..` and links may not leave it.
Result<UniqueFd> openUnder(BorrowedFd directory, std::string_view relative, int flags, mode_t mode = 0);

// Makes the skeleton of a new device root: the conventional folders and relative links, the
// root's own user database (never the host's), and the folders of a new data volume with their
// owners and modes (DefaultFolders.h). What is there already stays as it is.
Result<void> createSkeleton(const std::filesystem::path& root);

}  // namespace common::fs
