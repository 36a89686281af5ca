#pragma once
// The UI driver's requests: every app serves "com.tamsor.platform.ui.<bundle id>" to peers with
// the control entitlement (or root). Dictionary messages whose "Request" names the operation;
// replies carry "Error" on failure.
//
// Views are named by a view path "<Class>:<keyword>" (a view with that keyword whose class, or
// whose controller's class, is or derives from Class, or a block the automation manager holds
// under that class), by an object path ("0/2/1": child indexes from the key window, "" the
// window), or by a point in the key window.

#include <string_view>

namespace platform::ui::driver {

inline constexpr std::string_view kControlEntitlement = "com.tamsor.platform.ui.control";
inline constexpr std::string_view kRequestKey = "Request";
inline constexpr std::string_view kErrorKey = "Error";

inline constexpr std::string_view kTree = "Tree";            // -> {"Tree"}
inline constexpr std::string_view kTap = "Tap";              // {"Path" | "ObjectPath" | "Point": [x, y], "Count"?}
inline constexpr std::string_view kFirmPress = "FirmPress";  // {"Point"?}
inline constexpr std::string_view kCrown = "Crown";          // {"Delta", "Velocity"?}
inline constexpr std::string_view kDrag = "Drag";            // {"Point": [x, y], "Translation": [dx, dy]}
inline constexpr std::string_view kSelectRow = "SelectRow";  // {"Path" | "ObjectPath", "Section", "Row"}
inline constexpr std::string_view kChooseAlert = "ChooseAlert";  // {"Index" | "Title"}
inline constexpr std::string_view kCapture = "Capture";      // {"ObjectPath"?} -> capture keys below
inline constexpr std::string_view kRender = "Render";        // {"PixelBuffers": "real"|"amplified"|"off", "Amplification"?, "Scale"?} -> {"PNG"}

// Capture reply: "Surface" (identifier), "Width", "Height", "BytesPerRow", "Frame" (RGhA bytes),
// "Beneath" and "Composite" (float RGBA, little-endian bytes), "Composite8" (RGBA bytes).

}  // namespace platform::ui::driver
