#pragma once
// One recorded event of an app-usage session. The code's bits 16-19 are the category
// (0 app state, 1 install finished, 2 uninstall, 3 install started, 4 failed, 5 cancelled);
// bit 15 update, bit 14 re-download (installs), bit 13 user-initiated (uninstall); the low
// byte the install type, or for category 0 the whole value below bit 16 is the app state.

#include <cstdint>
#include <string>

namespace kmevents {

enum : std::uint32_t {
    kCategoryAppState = 0,
    kCategoryInstalled = 1,
    kCategoryUninstalled = 2,
    kCategoryInstallStarted = 3,
    kCategoryInstallFailed = 4,
    kCategoryInstallCancelled = 5,
};
inline constexpr std::uint32_t kEventIsUpdate = 0x8000;
inline constexpr std::uint32_t kEventIsRedownload = 0x4000;
inline constexpr std::uint32_t kEventIsUserInitiated = 0x2000;

inline constexpr std::uint32_t eventCategory(std::uint32_t code) { return (code >> 16) & 0xF; }
inline constexpr std::uint32_t eventCode(std::uint32_t category) { return category << 16; }

struct KMSessionEvent {
    std::uint32_t appState = 0;  // the event code
    std::uint32_t duration = 0;  // seconds
    std::uint32_t endtime = 0;   // wall-clock seconds since 1970 when the event ended

    // "<code in hex>:<duration>"
    std::string description() const;
};

}  // namespace kmevents
