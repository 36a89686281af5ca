#pragma once
// fxreporter's report: the installed plug-ins counted by extension point (total, enabled,
// enabled third party, disabled), logged, and the power-of-two floors of the counts of the
// well-known extension points and of the overall total set as aggregate statistics.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/pluginhost/PlugInHost.h"

namespace fxreporter {

inline constexpr const char* kUnknownExtensionPoint = "*Unknown*";
inline constexpr const char* kTotalKey = "com.tamsor.fennix.extensionsinstalled";

// 0 for 0, else the largest power of two not above `x`.
std::int64_t powerOfTwoFloor(std::int64_t x);

// Sets a scalar statistic.
using ScalarSink = std::function<void(const std::string& key, std::int64_t value)>;

struct Totals {
    std::size_t types = 0;  // extension points, "*Unknown*" among them
    std::int64_t plugins = 0;
};
// Counts and reports `plugins`.
Totals report(const std::vector<platform::pluginhost::PlugIn>& plugins, const ScalarSink& setScalar);

}  // namespace fxreporter
