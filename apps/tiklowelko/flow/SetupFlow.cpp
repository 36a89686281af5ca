/*
 * Answers the flow's fixed questions from tables: which screen follows a finished one, which class
 * a controller type stands for, and which types or classes get special treatment. The functions
 * keep no state, so the order of calls does not matter. A type goes through one private lookup
 * that yields class name and trace point together, and the public function turns a miss into the
 * unknown screen.
 */
#include "apps/tiklowelko/flow/SetupFlow.h"

#include <optional>

#include "apps/tiklowelko/support/SetupUtilities.h"
#include "platform/telemetry/Telemetry.h"

namespace tiklowelko {

namespace {

struct TypeEntry {
    const char* className;
    // Empty for types whose push leaves no trace point.
    std::optional<std::uint32_t> trace;
};

// Several types may share a screen: 4 and 18, or 9 and 17. An unlisted type gives nullopt, so the
// caller picks the fallback.
std::optional<TypeEntry> entryForType(std::uint64_t type) {
    switch (type) {
        case 2: return TypeEntry{kPairingScreen, std::nullopt};
        case 3: return TypeEntry{"OYTermsViewController", std::nullopt};
        case 4:
        case 18: return TypeEntry{"OYWristViewController", std::nullopt};
        case 5: return TypeEntry{"OYKaldoViewController", 0x2BBA00B0};
        case 6: return TypeEntry{"OYDiagnosticsViewController", 0x2BBA00B8};
        case 7: return TypeEntry{"OYLocationViewController", 0x2BBA00B4};
        case 8: return TypeEntry{"OYPasscodeChoiceViewController", std::nullopt};
        case 9:
        case 17: return TypeEntry{kPasscodeScreen, 0x2BBA00BC};
        case 10: return TypeEntry{kFinishScreen, 0x2BBA00C4};
        case 11: return TypeEntry{"OYTamsorIDViewController", 0x2BBA00A8};
        case 14: return TypeEntry{kComplexPasscodeScreen, 0x2BBA00BC};
        case 15: return TypeEntry{kUnlockChoiceScreen, 0x2BBA00C0};
        case 16: return TypeEntry{"OYUnlockManatoryViewController", 0x2BBA00C0};
        case 19: return TypeEntry{"OYWristelAppsViewController", 0x2BBA00E0};
        default: return std::nullopt;
    }
}

}  // namespace

// A screen that is not a key here has no successor, and the flow stops there until the phone
// pushes something.
std::map<std::string, std::string> flowMap() {
    return {
        {kLanguageScreen, kRegionScreen},
        {kRegionScreen, kCompanionHandOffScreen},
        {kCompanionHandOffScreen, kPairingScreen},
        {kBatteryScreen, kBringDevicesNearScreen},
        {kBringDevicesNearScreen, kPairingScreen},
        {kPairingScreen, kPlaceholderScreen},
        {kComplexPasscodeScreen, kPlaceholderScreen},
        {kUnlockChoiceScreen, kPlaceholderScreen},
    };
}

std::string ViewControllerClassForControllerType(std::uint64_t type, bool forPush) {
    const auto entry = entryForType(type);
    const std::string className = entry ? entry->className : kUnknownScreen;
    // Looking up a class for a pop must pass false, or the trace would show a push that never
    // happened.
    if (forPush && entry && entry->trace) platform::telemetry::tracePoint(*entry->trace);
    OYSetupLog("ViewControllerClassForControllerType %{public}@", className);
    return className;
}

// Goes by type, not by screen: 9 and 17 share the passcode screen, yet only 9 is listed.
bool controllerBlocksInsignia(std::uint64_t type) {
    switch (type) {
        case 9:
        case 10:
        case 13:
        case 14:
        case 15:
        case 16: return true;
        default: return false;
    }
}

bool preMagicCodeScreenClass(const std::string& className) {
    return className == kCompanionHandOffScreen || className == kBringDevicesNearScreen || className == kLanguageScreen ||
           className == kRegionScreen;
}

}  // namespace tiklowelko
