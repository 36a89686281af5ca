// Tests: a crash-report support library that appends each call, as a line, to the file named
// by $CRASH_REPORT_STUB_LOG.

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void append(const char* what, long long pid, std::uint64_t code, const char* reason) {
    const char* path = std::getenv("CRASH_REPORT_STUB_LOG");
    if (!path) return;
    if (FILE* out = std::fopen(path, "a")) {
        std::fprintf(out, "%s %lld %llx %s\n", what, pid, static_cast<unsigned long long>(code), reason);
        std::fclose(out);
    }
}

}  // namespace

extern "C" void WriteStackshotReport(const char* reason, std::uint64_t exceptionCode) { append("stackshot", -1, exceptionCode, reason); }

extern "C" void SimulateCrash(pid_t pid, std::uint64_t exceptionCode, const char* reason) { append("crash", pid, exceptionCode, reason); }
