#pragma once
// What a display shows, as the shell's layout monitor reports it: the display's type and
// bounds and its elements in order (role 1 primary, 2 secondary such as the app switcher's
// cards). Values of the shell, plain data.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/value/Value.h"

namespace platform::shell {

inline constexpr std::int64_t kDisplayTypeMain = 0;
inline constexpr std::int64_t kDisplayTypeCar = 3;

inline constexpr std::int64_t kLayoutRolePrimary = 1;
inline constexpr std::int64_t kLayoutRoleSecondary = 2;

// Identifiers of the shell's own elements.
inline constexpr const char* kAlertElementIdentifier = "com.tamsor.shell.alert";
inline constexpr const char* kAppSwitcherElementIdentifier = "com.tamsor.shell.app-switcher";
inline constexpr const char* kHomeScreenIdentifier = "com.tamsor.homlet.home-screen";

struct DisplayLayoutElement {
    std::string identifier;
    std::optional<std::string> bundleIdentifier;
    std::int64_t layoutRole = kLayoutRolePrimary;
    bool isShellElement = true;        // placed by the shell itself
    bool isApplicationElement = true;  // an app's scene, not a shell panel
    friend bool operator==(const DisplayLayoutElement&, const DisplayLayoutElement&) = default;
};

struct DisplayLayout {
    std::int64_t displayType = kDisplayTypeMain;
    double width = 0;   // bounds; empty while the display is not attached
    double height = 0;
    std::vector<DisplayLayoutElement> elements;

    bool hasEmptyBounds() const { return width <= 0 || height <= 0; }
    common::Value toValue() const;
    // None when `value` is not a layout's form.
    static std::optional<DisplayLayout> fromValue(const common::Value& value);
    friend bool operator==(const DisplayLayout&, const DisplayLayout&) = default;
};

}  // namespace platform::shell
