#pragma once
// The setup flow's tables: which screen follows which before the phone leads (the flow map),
// which screen class a controller type from the phone stands for, and which types keep the
// pairing pattern (the insignia) hidden. Screens are named by their runtime class names: the
// setup controller looks each class up in the object runtime when it needs one, so a screen
// that is not built yet is simply not found there (the flow then has no next screen), and later
// screens join the flow by registering their class under the name given here.
//
// Every screen of the flow adopts the protocol kWelkoControllerProtocol; its optional class
// method kControllerNeedsToRunSelector answering false makes the next-screen rule skip it.

#include <cstdint>
#include <map>
#include <string>

namespace tiklowelko {

inline constexpr const char* kWelkoControllerProtocol = "WelkoController";
inline constexpr const char* kControllerNeedsToRunSelector = "controllerNeedsToRun";

// Screen class names.
inline constexpr const char* kLanguageScreen = "WelkoLanguageController";
inline constexpr const char* kRegionScreen = "WelkoLocaleController";
inline constexpr const char* kCompanionHandOffScreen = "OYLaunchCalvrenViewController";
inline constexpr const char* kPairingScreen = "OYMagnetViewController";
inline constexpr const char* kBatteryScreen = "OYBatteryLevelWarningViewController";
inline constexpr const char* kBringDevicesNearScreen = "OYBringDevicesNearViewController";
inline constexpr const char* kPlaceholderScreen = "OYPlaceholderViewController";
inline constexpr const char* kPasscodeScreen = "OYPasscodeController";
inline constexpr const char* kComplexPasscodeScreen = "OYComplexPasscodeController";
inline constexpr const char* kUnlockChoiceScreen = "OYUnlockRidarChoiceViewController";
inline constexpr const char* kFinishScreen = "OYWelkoFinishedViewController";
inline constexpr const char* kUnknownScreen = "OYUnknownViewController";

// Finished screen -> next screen; a new map on every call (changing it changes nothing).
std::map<std::string, std::string> flowMap();

// The screen class for a controller type from the phone (OYUnknownViewController for a type it
// does not know); a push's lookup also emits the type's trace point and logs the class.
std::string ViewControllerClassForControllerType(std::uint64_t type, bool forPush = true);

// Types whose screens keep the pairing pattern hidden: 9, 10, 13, 14, 15 and 16.
bool controllerBlocksInsignia(std::uint64_t type);

// The screens shown before the pairing pattern.
bool preMagicCodeScreenClass(const std::string& className);

}  // namespace tiklowelko
