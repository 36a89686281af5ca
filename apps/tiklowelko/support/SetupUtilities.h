#pragma once
// Small shared helpers of the setup app: its two log functions, the internal-UI switch, the
// camera user-testing identifier, the appearance defaults, the bold-font warm-up, the language
// font and the language list's cell style, and colour and image makers. Main thread, except the
// log functions.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value/Value.h"
#include "platform/companionsetup/SetupLog.h"
#include "platform/ui/Color.h"
#include "platform/ui/Font.h"

namespace platform::ui {
class Image;
class TableViewCell;
}  // namespace platform::ui

namespace tiklowelko {

// The setup channel at default level, with the caller's format and privacy markers.
template <class... Args>
void OYSetupLog(const char* format, Args&&... args) {
    platform::companionsetup::kSetupLog.log(format, std::forward<Args>(args)...);
}

// The same, prefixed "BugrelReporter --- ".
template <class... Args>
void OYBugrelReporterLog(const char* format, Args&&... args) {
    const std::string prefixed = std::string("BugrelReporter --- ") + format;
    platform::companionsetup::kSetupLog.log(prefixed.c_str(), std::forward<Args>(args)...);
}

// `key` of the main bundle's "Localizable" table (empty default value).
std::string OYLocalizedString(std::string_view key);
// The app's standard user defaults ("com.tamsor.tiklowelko"): a value, a boolean (false when
// absent or not a boolean), a write (logged when it fails), a removal.
std::optional<common::Value> OYAppDefault(std::string_view key);
bool OYAppBool(std::string_view key);
void OYSetAppDefault(std::string_view key, common::Value value);
void OYRemoveAppDefault(std::string_view key);

// "OYEnableInternalUI" of the app's defaults, on an internal install only (logged every call).
bool OYInternalUIEnabled();
// "OYCameraUserTestingID" on an internal install; 0 elsewhere.
std::int64_t OYCameraUserTestingIdentifier();

void OYApplyAppearanceDefaults();
void OYWarmBoldSystemFont();
// The system UI font for `language` at `size`, scaled for the body text style; none without one.
std::optional<platform::ui::Font> OYLanguageFont(std::string_view language, double size);
void OYStyleLanguageCell(platform::ui::TableViewCell& cell, std::optional<std::string_view> language);

platform::ui::Color OYClearColor();
platform::ui::Color OYWhiteColor();
// A new 1 x 1 point image of `color`.
std::shared_ptr<const platform::ui::Image> OYImageWithColor(const platform::ui::Color& color);
std::shared_ptr<const platform::ui::Image> OYTransparentImage();

// "(a, b, c)": a list of codes or identifiers as the logs show it.
std::string OYListForLog(const std::vector<std::string>& items);

// Named macro activities of the performance monitor, while performance metrics are on: the end
// pushes the activity's duration to the aggregate reporter under `timingType`.
void OYBeginMacroActivity(const std::string& name);
void OYEndMacroActivity(const std::string& name, std::int64_t timingType);

}  // namespace tiklowelko
