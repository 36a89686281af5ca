#pragma once
// Where service names live: each name is a listening Unix socket in one directory of the
// platform's own state, outside the device's data volume so erasing the device leaves it:
// $WRIST_PLATFORM_DIR/services/<name> when that variable is set, else
// "<device root>/.platform/services/<name>". The launch service creates the sockets; clients
// connect to them; daemons run standalone (tests, manual runs) bind them themselves.

#include <filesystem>
#include <string_view>

#include "common/core/Fd.h"
#include "common/core/Result.h"

namespace platform::ipc {

// The directory holding every service socket.
std::filesystem::path serviceDirectory();
// The socket of a service; fails for names that are empty, ".", "..", hold a "/" or a NUL, or
// are too long to name a socket.
common::Result<std::filesystem::path> serviceSocketPath(std::string_view serviceName);

// A listening socket bound at the service's path, for daemons run without the launch service.
// Refuses when a live listener already serves the name; a stale socket file is replaced.
common::Result<common::UniqueFd> bindServiceSocket(std::string_view serviceName);

}  // namespace platform::ipc
