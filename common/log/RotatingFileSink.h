#pragma once
// Appends each record as one line to a file and keeps it bounded: when a line would take the
// file past `maxBytes`, the file is rotated ("<file>.0" is the newest old file, "<file>.1" the
// one before, ...) and `keep` old files are kept (0: the file is only truncated). The file is
// created with its folders, mode 0644 unless told otherwise, never through a symbolic link,
// and only a regular file is written (anything else planted under the name is refused). Daemons with a log file
// of their own write through it (platform/servicelog); it can also be added as a process sink.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>

#include "common/core/Fd.h"
#include "common/log/Sink.h"

namespace common::log {

class RotatingFileSink final : public Sink {
public:
    static constexpr std::uint64_t kDefaultMaxBytes = 256 * 1024;

    RotatingFileSink(std::filesystem::path hostPath, std::size_t keep, std::uint64_t maxBytes = kDefaultMaxBytes,
                     mode_t mode = 0644);

    const std::filesystem::path& path() const { return path_; }
    void write(const Record& record) override;
    // Writes a rendered line (a newline is added).
    void writeLine(const std::string& line);

private:
    bool openLocked();
    void rotateLocked();

    const std::filesystem::path path_;
    const std::size_t keep_;
    const std::uint64_t maxBytes_;
    const mode_t mode_;
    std::mutex mutex_;
    UniqueFd fd_;
    std::uint64_t size_ = 0;
    bool failed_ = false;  // tried and could not open: reported once, then dropped quietly
};

}  // namespace common::log
