#include "common/log/TerminalSink.h"

#include <unistd.h>

#include <cerrno>

namespace common::log {

bool writeLine(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void TerminalSink::write(const Record& record) {
    const int savedErrno = errno;  // a log call must not change what the caller sees in errno
    writeLine(STDERR_FILENO, formatLine(record) + '\n');
    errno = savedErrno;
}

}  // namespace common::log
