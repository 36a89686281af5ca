#pragma once
// The system-service logging library: a handle per service with a level (syslog numbers: 3
// error, 4 warning, 5 notice, 6 info, 7 debug), an optional rotating log file of its own, and
// lines written with the function that wrote them:
//
//   MOLogHandle log = MOLogOpen("com.tamsor.kestor", 5);
//   MOLogEnableDiskLogging(log, "/var/mobile/Library/Logs/Kestor/kestor.log", 4, 262144);
//   MOLogWrite(log, 3, __func__, "Failed to open %@: %@", path, error);
//
// Formats are those of common::Log; every value is shown (the file is the service's own). A line
// goes to the handle's file, when enabled, and to the process's log sinks in the legacy form
// with the handle's identifier as sender; without a handle, to the sinks only. Which lines to
// write is the caller's rule (most compare the level with MOLogCurrentLevel first). Handles are
// never closed and may be used from any thread.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/log/Argument.h"

namespace platform::servicelog {

struct MOLogService;
using MOLogHandle = std::shared_ptr<MOLogService>;

// None for an empty identifier or a level outside 0 to 7.
MOLogHandle MOLogOpen(std::string_view identifier, int level);
int MOLogCurrentLevel(const MOLogHandle& handle);
void MOLogSetLevel(const MOLogHandle& handle, int level);

// Writes the handle's lines also to `devicePath`, keeping `rotatedFiles` old files
// ("<file>.0", the newest, to "<file>.<rotatedFiles - 1>") of at most `maxBytes` each (0: the
// library's default). The file is made with mode 0640, never through a link, and only a
// regular file is written. Nothing happens without a handle.
void MOLogEnableDiskLogging(const MOLogHandle& handle, std::string_view devicePath, std::uint32_t rotatedFiles,
                            std::uint64_t maxBytes = 0);

namespace detail {
void write(const MOLogHandle& handle, int level, std::string_view function, const char* format,
           std::span<const common::log::Argument> arguments, int savedErrno);
}  // namespace detail

template <class... Args>
void MOLogWrite(const MOLogHandle& handle, int level, std::string_view function, const char* format, Args&&... args) {
    const int savedErrno = errno;
    common::log::withArguments(
        [&](std::span<const common::log::Argument> packed) {
            detail::write(handle, level, function, format, packed, savedErrno);
        },
        std::forward<Args>(args)...);
}

}  // namespace platform::servicelog
