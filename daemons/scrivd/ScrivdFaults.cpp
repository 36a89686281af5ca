/*
 * Sends the daemon's status lines, failed calls and broken invariants to the trace runtime; the
 * last of these end the process with a message and a code.
 */
#include "daemons/scrivd/ScrivdFaults.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/traceruntime/TraceFiles.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace scrivd {

void logStatus(int level, const char* format, ...) {
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    // A message longer than 1023 characters is cut, and the line still ends with a null.
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    platform::traceruntime::simpleLog(level, kSender, line);
}

void logFault(std::string_view what, int errorNumber) { platform::traceruntime::assumesLog(what, errorNumber); }

void bug(std::string_view what, std::uint64_t code) {
    platform::traceruntime::crash("BUG IN SKORDEL: " + std::string(what), code);
}

void clientBug(std::string_view what, std::uint64_t code) {
    platform::traceruntime::crash("BUG IN CLIENT OF SKORDEL: " + std::string(what), code);
}

void closeOrDie(int fd) {
    if (platform::traceruntime::closeFd(fd) == 0) return;
    // EBADF ends the process here; any other error is only logged and the caller goes on.
    if (errno == EBADF) clientBug("don't close random fds", static_cast<std::uint64_t>(errno));
    logFault("close", errno);
}

}  // namespace scrivd
