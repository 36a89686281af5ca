/*
 * Writes formatted records to a log file that is opened by the first write() and then kept open.
 * One mutex covers both the opening and the writing, so lines from several threads of the process
 * do not mix. A failed open is final for the sink.
 */
#include "common/log/FileSink.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "common/fs/DeviceRoot.h"
#include "common/log/TerminalSink.h"

namespace common::log {

FileSink::FileSink(std::filesystem::path hostPath) : path_(std::move(hostPath)) {}

std::shared_ptr<FileSink> FileSink::forProcess(std::string_view processName) {
    std::string fileName(processName);
    // "a/b" becomes "a_b.log", so the file stays directly in the log directory.
    for (char& c : fileName)
        if (c == '/') c = '_';  // a name is never a path
    return std::make_shared<FileSink>(fs::hostPath(std::string(kProcessLogDirectory) + "/" + fileName + ".log"));
}

void FileSink::write(const Record& record) {
    // Opening and writing can change errno; it is put back at the end so that logging does not
    // disturb a caller that has yet to read it.
    const int savedErrno = errno;
    std::lock_guard lock(mutex_);
    if (!fd_.valid() && !failed_) {
        std::error_code ec;
        // The error is not examined here: if the folder is absent, the open below fails and
        // reports it.
        std::filesystem::create_directories(path_.parent_path(), ec);
        fd_.reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd_.valid()) {
            failed_ = true;
            writeLine(STDERR_FILENO, "cannot open the log file " + path_.string() + ": " + std::strerror(errno) + '\n');
        }
    }
    if (fd_.valid()) writeLine(fd_.get(), formatLine(record) + '\n');
    errno = savedErrno;
}

}  // namespace common::log
