/*
 * Appends lines to one file under a mutex, opening it on the first write and rotating it when the
 * next line would exceed the limit. The functions ending in Locked expect the mutex to be held. A
 * failed open is remembered, so later lines are dropped without another attempt.
 */
#include "common/log/RotatingFileSink.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/log/TerminalSink.h"

namespace common::log {

namespace {

std::filesystem::path rotated(const std::filesystem::path& path, std::size_t index) {
    return std::filesystem::path(path.string() + "." + std::to_string(index));
}

}  // namespace

RotatingFileSink::RotatingFileSink(std::filesystem::path hostPath, std::size_t keep, std::uint64_t maxBytes, mode_t mode)
    : path_(std::move(hostPath)), keep_(keep), maxBytes_(maxBytes == 0 ? kDefaultMaxBytes : maxBytes), mode_(mode) {}

void RotatingFileSink::write(const Record& record) { writeLine(formatLine(record)); }

void RotatingFileSink::writeLine(const std::string& line) {
    // Opening, rotating and writing can all change errno, which the logging caller may still need.
    const int savedErrno = errno;
    const std::string text = line + '\n';
    std::lock_guard lock(mutex_);
    if (openLocked()) {
        // An empty file is never rotated, so a line longer than the limit is written whole.
        if (size_ > 0 && size_ + text.size() > maxBytes_) rotateLocked();
        // Checked again because rotation closes the file and reopening it may have failed.
        if (fd_.valid() && common::log::writeLine(fd_.get(), text)) size_ += text.size();
    }
    errno = savedErrno;
}

bool RotatingFileSink::openLocked() {
    if (fd_.valid()) return true;
    if (failed_) return false;
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    // Non-blocking, so a fifo planted under the name cannot stall the writer; only a regular
    // file is written.
    fd_.reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode_));
    struct stat st {};
    const bool regular = fd_.valid() && ::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode);
    if (!regular) {
        // Taken before the reset, which closes the descriptor and so loses the distinction.
        const std::string why = fd_.valid() ? "not a regular file" : std::strerror(errno);
        fd_.reset();
        failed_ = true;
        common::log::writeLine(STDERR_FILENO, "cannot open the log file " + path_.string() + ": " + why + '\n');
        return false;
    }
    // Existing content counts toward the limit, since the file is appended to.
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

void RotatingFileSink::rotateLocked() {
    fd_.reset();
    std::error_code ec;
    if (keep_ == 0) {
        std::filesystem::remove(path_, ec);
    } else {
        std::filesystem::remove(rotated(path_, keep_ - 1), ec);
        // Goes from the oldest down so no rename overwrites a file still to be moved. With keep 2,
        // ".1" is removed, ".0" becomes ".1", then the live file becomes ".0".
        for (std::size_t i = keep_ - 1; i > 0; --i) std::filesystem::rename(rotated(path_, i - 1), rotated(path_, i), ec);
        std::filesystem::rename(path_, rotated(path_, 0), ec);
    }
    size_ = 0;
    openLocked();
}

}  // namespace common::log
