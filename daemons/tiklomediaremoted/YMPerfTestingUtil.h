#pragma once
// Hooks for performance tests of the media remote daemon: the switch in its preferences, a
// monotonic clock in seconds, and result files beneath the device's "/tmp".

#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace tiklomediaremoted {

class YMPerfTestingUtil {
public:
    // "PerformanceTestingEnabled" of the daemon's preferences; false when absent.
    static bool perfTestingEnabled();
    static double machAbsoluteTimeGetCurrent();
    // The test name with every character outside [A-Za-z0-9._-] made "_" (so "/" and ".." never
    // leave the folder).
    static std::string sanitizedTestName(std::string_view name);
    // Writes "/tmp/TikloMusic-<name>-PPT-Results_<yyyy-MM-dd-HHmmssSSS>.plist" atomically (a new
    // temporary file, never through a link, then a rename), only while performance testing is
    // enabled; the file's device path, or none when disabled or the write failed.
    static std::optional<std::string> writeResultsToDisk(const common::Dictionary& results, std::string_view testName);
};

}  // namespace tiklomediaremoted
