#pragma once
// brockeld's own log file, "/private/var/logs/brockeld.log", written beside the unified log
// while log to disk is on: appended to, never through a link, and moved to its ".1" name once
// it reaches 512 KiB so the next line starts a new file.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/core/Fd.h"
#include "platform/dispatch/Queue.h"

namespace brockeld {

inline constexpr std::string_view kBrockelLogPath = "/private/var/logs/brockeld.log";
inline constexpr std::size_t kBrockelLogRotationSize = 524288;

class BrockelLogFile {
public:
    explicit BrockelLogFile(std::string_view device_path = kBrockelLogPath);
    // Appends one line (with its newline); a file that cannot be opened safely takes nothing.
    void write_line(std::string_view line);

private:
    bool open();
    void rotate();

    std::string path_;
    platform::Queue queue_;  // one writer at a time; owns the file's state below
    common::UniqueFd fd_;
    std::size_t size_ = 0;
};

// Sends brockeld's log lines to its file too, formatted "%D %H:%M:%S.%06d pid=%d <line>",
// while the log-to-disk switch is on. Once per process.
void brockel_log_to_disk_start();

}  // namespace brockeld
