#pragma once
// Product versions compared as people read them: runs of digits by their value ("10.0" is
// newer than "9.2"), other characters one by one.

#include <string_view>

// Negative, 0 or positive as `a` is older than, equal to or newer than `b`.
int compareVersions(std::string_view a, std::string_view b);

inline bool isOlderVersion(std::string_view version, std::string_view threshold) {
    return compareVersions(version, threshold) < 0;
}
