/*
 * Supplies the log daemon with boot identity, clock and zone readings, the diagnostic-flags word
 * and last-resort logging. What processes must agree on is kept as small files in the platform's
 * state folder: the boot identifier as a symbolic link's target, the flags as four raw bytes. Time
 * values all derive from timesNow, so boot time and zone rest on the same wall-clock reading.
 */
#include "platform/traceruntime/TraceRuntime.h"

#include <sys/utsname.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Syslog.h"

namespace platform::traceruntime {

namespace {

std::filesystem::path stateFile(const char* name) { return common::fs::platformStateDir() / name; }

// One process makes the boot's identifier; the others read what it wrote (a link is atomic).
common::Uuid readOrMakeBootUuid() {
    const auto path = stateFile("boot-uuid");
    // The first pass usually finds no link and makes one; the second reads back whichever link
    // won. If two processes both miss, one symlink succeeds, the other gets EEXIST, and both then
    // return the winner's identifier.
    for (int attempt = 0; attempt < 2; ++attempt) {
        char text[64] = {};
        const ssize_t n = ::readlink(path.c_str(), text, sizeof text - 1);
        if (n > 0)
            if (auto uuid = common::Uuid::parse(std::string_view(text, static_cast<std::size_t>(n)))) return *uuid;
        std::filesystem::create_directories(path.parent_path());
        const std::string fresh = common::Uuid::random().string();
        if (::symlink(fresh.c_str(), path.c_str()) != 0 && errno != EEXIST) break;
    }
    // Fallback when the link can be neither made nor parsed; this identifier is not shared with
    // other processes.
    return common::Uuid::random();
}

}  // namespace

common::Uuid bootUuid() {
    // Resolved once per process, so repeated calls agree even if the link changes later.
    static const common::Uuid uuid = readOrMakeBootUuid();
    return uuid;
}

std::string bootUuidString() { return bootUuid().string(); }

BootTime bootTime() {
    const TimesNow now = timesNow();
    // The subtraction is unsigned, so a wall clock behind the continuous one must give 0 rather
    // than wrap.
    const std::uint64_t boot = now.wallNanos > now.continuous ? now.wallNanos - now.continuous : 0;
    return BootTime{static_cast<std::int64_t>(boot / common::kNanosPerSecond),
                    static_cast<std::int32_t>(boot % common::kNanosPerSecond / 1000)};
}

TimeZone timeZoneAt(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    if (!::localtime_r(&t, &local)) return {};
    const std::int32_t dst = local.tm_isdst > 0 ? 1 : 0;
    // tm_gmtoff counts seconds east and includes summer time, so the sign is flipped and the hour
    // added back: 7200 in summer gives -120 + 60 = -60, the same as 3600 in winter.
    return TimeZone{static_cast<std::int32_t>(-local.tm_gmtoff / 60) + (dst ? 60 : 0), dst};
}

TimesNow timesNow() {
    TimesNow now;
    now.continuous = common::continuousNanos();
    const double wall = common::nowUnix();
    now.wallNanos = wall > 0 ? static_cast<std::uint64_t>(wall * 1e9) : 0;
    now.zone = timeZoneAt(static_cast<std::int64_t>(now.wallNanos / common::kNanosPerSecond));
    return now;
}

std::uint64_t absoluteTime() { return common::uptimeNanos(); }

std::uint32_t diagnosticFlags() {
    auto bytes = common::fs::readFile(stateFile("diagnostic-flags"));
    // A missing file or one of the wrong length counts as no flags set.
    if (!bytes || bytes->size() != 4) return 0;
    std::uint32_t word = 0;
    std::memcpy(&word, bytes->data(), 4);
    return word;
}

// Replaces the whole word, so a caller changing one bit must start from diagnosticFlags() to keep
// the others.
common::Result<void> setDiagnosticFlags(std::uint32_t word) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &word, 4);
    const auto path = stateFile("diagnostic-flags");
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return common::fail(common::Error::posix(ENXIO, "reaching the diagnostic flags"));
    if (auto written = common::fs::writeFileAtomically(path, bytes, 0644); !written) {
        assumesLog("writing the diagnostic flags", EIO);
        return common::fail(written.error());
    }
    return {};
}

bool isDevelopmentBuild() {
    const char* text = std::getenv("WRIST_DEVELOPMENT_BUILD");
    return text && std::string_view(text) == "1";
}

bool isContentProtected() { return true; }

std::string kernelVersion() {
    utsname name {};
    return ::uname(&name) == 0 ? name.version : "";
}

void simpleLog(int level, std::string_view sender, std::string_view text) {
    // Passed as an argument, not as the format, so percent signs in `text` stay literal.
    common::log::syslogAs(sender, level, "%s", std::string(text));
}

void assumesLog(std::string_view what, int errorNumber) {
    common::log::syslog(3, "assumption failed: %s: %d (%s)", std::string(what), errorNumber,
                        std::strerror(errorNumber));
}

void crash(std::string_view reason, std::uint64_t code) {
    // The precision bounds the print because a string_view need not end in NUL.
    std::fprintf(stderr, "%.*s (0x%llx)\n", static_cast<int>(reason.size()), reason.data(),
                 static_cast<unsigned long long>(code));
    std::fflush(stderr);
    std::abort();
}

}  // namespace platform::traceruntime
