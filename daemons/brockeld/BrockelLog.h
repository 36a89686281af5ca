#pragma once
// brockeld's log: every line starts with the name of the function that writes it. Verbose lines
// are written only while extended logging is on (switched by the daemon's preferences and by the
// debug domain's EnableBrockelExtendedLogging value).

#include <atomic>
#include <filesystem>

#include "common/log/Log.h"

namespace brockeld {

inline constexpr common::Log kLog{"com.tamsor.mobile.brockeld", "brockeld"};

// Process-wide switches; both on at start until the preferences say otherwise.
extern std::atomic<bool> gExtendedLogging;
extern std::atomic<bool> gLogToDisk;

// Logs the owner, group and mode of `path` (or why it cannot be read), to explain a failed
// file operation; the second form also does so for the folder holding it.
void log_file_info(const std::filesystem::path& path);
void log_file_and_parent_info(const std::filesystem::path& path);

}  // namespace brockeld

// brockel_log_as names the function itself, for lines written from inside lambdas.
#define brockel_log_as(function, format, ...) ::brockeld::kLog.log("%s: " format, function __VA_OPT__(, ) __VA_ARGS__)
#define brockel_log(format, ...) brockel_log_as(__func__, format __VA_OPT__(, ) __VA_ARGS__)
#define brockel_log_extended_as(function, format, ...)                                                   \
    do {                                                                                                 \
        if (::brockeld::gExtendedLogging.load()) brockel_log_as(function, format __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
#define brockel_log_extended(format, ...) brockel_log_extended_as(__func__, format __VA_OPT__(, ) __VA_ARGS__)
