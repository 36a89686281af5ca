#pragma once
// Writes a stackshot report or a simulated crash report through the crash-report support
// library, loaded at run time on first use; without the library (or an entry point of it) both
// do nothing. No component of the daemon calls them.

#include <cstdint>
#include <string>
#include <string_view>

namespace contactferryd::toolkit {

inline constexpr std::string_view kCrashReportLibrary = "/usr/lib/libwrist-crashreport.so";
inline constexpr std::uint64_t kSynthesizedExceptionCode = 0xADEADCAD;

class NDTCrashSynthesizer {
public:
    static void writeStackshot(const std::string& reason);
    static void writeCrashReport(const std::string& reason);
};

}  // namespace contactferryd::toolkit
