#pragma once
// Appends each record as one line to a file, opened on the first record (created with its
// folders, mode 0644, never through a symbolic link). A process's own log lives at
// "/private/var/log/wrist/<process>.log" in the device root.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/core/Fd.h"
#include "common/log/Sink.h"

namespace common::log {

inline constexpr std::string_view kProcessLogDirectory = "/private/var/log/wrist";

class FileSink final : public Sink {
public:
    explicit FileSink(std::filesystem::path hostPath);
    // The sink for "<kProcessLogDirectory>/<process>.log" of the current device root.
    static std::shared_ptr<FileSink> forProcess(std::string_view processName);

    const std::filesystem::path& path() const { return path_; }
    void write(const Record& record) override;

private:
    std::filesystem::path path_;
    std::mutex mutex_;
    UniqueFd fd_;
    bool failed_ = false;  // tried and could not open: reported once, then dropped quietly
};

}  // namespace common::log
