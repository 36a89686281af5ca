#include "daemons/OberinReverseProxy/RPLog.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "common/log/Format.h"
#include "common/log/Log.h"
#include "platform/device/Device.h"
#include "platform/dispatch/SectionLock.h"

namespace oberin {
namespace {

std::atomic<int> gLevel{kNotice};
const common::Log kSystemLog{"com.tamsor.OberinReverseProxy", "proxy"};
platform::SectionLock gDumpLock;

// Standard error, when it is a terminal or the console switch is on; else the system log.
bool printsLines() {
    static const bool prints = ::isatty(STDERR_FILENO) || consoleLoggingEnabled();
    return prints;
}

}  // namespace

const char* levelName(int level) {
    static const char* names[] = {"Emergency", "Alert", "Critical", "Error", "Warning", "Notice", "Info", "Debug"};
    return level >= 0 && level <= 7 ? names[level] : "Debug";
}

int DefaultLogLevel() { return gLevel.load(std::memory_order_relaxed); }

void SetDefaultLogLevel(int level) {
    const int chosen = level == -1 ? kNotice : level < 0 ? 0 : level > 7 ? 7 : level;
    gLevel.store(chosen);
    RPLOG(kError, "set default log level to %d (%s)\n", chosen, levelName(chosen));
}

bool consoleLoggingEnabled() {
    static const bool enabled = [] {
        auto value = platform::device::Device::shared().property("ReverseProxyConsoleLogging");
        return value && value->asBool().value_or(false);
    }();
    return enabled;
}

void detail::emit(int level, const char* file, int line, const char* function, const std::optional<std::string>& extra, const char* format,
                  std::span<const common::log::Argument> arguments) {
    std::string text;
    if (printsLines()) {
        char stamp[100] = {};
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        std::strftime(stamp, sizeof stamp, "%b %d %H:%M:%S ", &local);
        text += stamp;
        text += "OberinReverseProxy[" + std::to_string(::getpid()) + "] <" + levelName(level) + ">: ";
    }
    text += std::filesystem::path(file).filename().string() + ":" + std::to_string(line) + "(" + function + "): ";
    text += common::log::formatMessage(format, arguments, common::log::FormatOptions{common::log::Privacy::Reveal, 0});
    if (extra) text += ": " + *extra;
    if (printsLines()) {
        if (text.empty() || text.back() != '\n') text += '\n';
        std::fputs(text.c_str(), stderr);
        return;
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const int shown = level > kNotice ? kNotice : level;
    if (shown <= kError)
        kSystemLog.error("%{public}s", text);
    else
        kSystemLog.notice("%{public}s", text);
}

void _LogBuffer(const char* function, int line, const std::string& socket, bool writing, const std::uint8_t* bytes, std::size_t count) {
    if (DefaultLogLevel() <= kInfo) return;
    gDumpLock.with([&] {
        RPLOG(kNotice, "%s:%d(%s): %@ %s %zu\n", __FILE__, line, function, socket, writing ? "writing" : "read", count);
        for (std::size_t at = 0; at < count; at += 16) {
            std::string hex, chars;
            char piece[4];
            for (std::size_t i = at; i < at + 16; ++i) {
                if (i < count) {
                    std::snprintf(piece, sizeof piece, "%02x ", bytes[i]);
                    hex += piece;
                    chars += std::isprint(bytes[i]) ? static_cast<char>(bytes[i]) : '.';
                } else {
                    hex += "   ";
                }
            }
            RPLOG(kNotice, writing ? ">>>   %s\n" : "<<<   %s\n", hex + "  " + chars);
        }
    });
}

}  // namespace oberin
