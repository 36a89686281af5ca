#pragma once
// What apps, wrist-shelld and its control tool say to each other: dictionary messages whose
// "Request" names the operation (replies carry "Error" on failure), and events the shell sends
// an app on the app's own connection ("Event").

#include <string>
#include <string_view>

namespace platform::shell::protocol {

inline constexpr std::string_view kServiceName = "com.tamsor.platform.shell";
// Every app the shell launches serves its UI driver under this prefix and its bundle identifier.
inline constexpr std::string_view kUiServicePrefix = "com.tamsor.platform.ui.";
inline std::string uiServiceName(std::string_view bundleIdentifier) {
    return std::string(kUiServicePrefix) + std::string(bundleIdentifier);
}
// The run-time job label of an app.
inline constexpr std::string_view kAppJobPrefix = "com.tamsor.platform.shell.app.";
// Set in an app's environment by the shell: its bundle identifier.
inline constexpr const char* kAppVariable = "WRIST_SHELL_APP";
// Folder of the apps the shell launches.
inline constexpr std::string_view kApplicationsFolder = "/Applications";
// Control requests need root or this entitlement.
inline constexpr std::string_view kControlEntitlement = "com.tamsor.platform.shell.control";
// Posted when a dismissed app's snapshot has been taken off the screen.
inline constexpr std::string_view kSnapshotRemovedNotification = "com.tamsor.homlet.setupsnapshotremoved";

inline constexpr std::string_view kRequestKey = "Request";
inline constexpr std::string_view kErrorKey = "Error";
inline constexpr std::string_view kEventKey = "Event";

// App -> shell.
inline constexpr std::string_view kCheckIn = "CheckIn";                   // {"BundleIdentifier"}
inline constexpr std::string_view kListenForButton = "ListenForButton";   // {"Button", "Gesture"} -> {"Token"}
inline constexpr std::string_view kStopListening = "StopListening";       // {"Token"}
inline constexpr std::string_view kTakeAssertion = "TakeAssertion";       // {"Kind", ...} -> {"Assertion"}
inline constexpr std::string_view kReleaseAssertion = "ReleaseAssertion"; // {"Assertion"}
inline constexpr std::string_view kSetOrientation = "SetOrientation";     // {"Inverted", "Animated"}
inline constexpr std::string_view kDismissWithImage = "DismissWithImage"; // {"ImageData"}
inline constexpr std::string_view kRestartForLanguage = "RestartForLanguageChange";
inline constexpr std::string_view kShutDown = "ShutDown";
inline constexpr std::string_view kBackgroundTask = "BackgroundTask";     // {"Task", "Name"?, "Ended"}
inline constexpr std::string_view kTestEvent = "TestEvent";               // {"Name", "Phase": "started"|"finished"}
inline constexpr std::string_view kTerminating = "Terminating";

// Shell -> app events.
inline constexpr std::string_view kStateEvent = "State";                 // {"State"}
inline constexpr std::string_view kButtonEvent = "ButtonPress";          // {"Token"}
inline constexpr std::string_view kRunTestEvent = "RunTest";             // {"Name", "Options"}
inline constexpr std::string_view kAssertionTimedOutEvent = "AssertionTimedOut";  // {"Assertion"}
inline constexpr std::string_view kTerminateEvent = "Terminate";

// Control (tool) -> shell.
inline constexpr std::string_view kLaunch = "Launch";       // {"BundleIdentifier"}
inline constexpr std::string_view kSetState = "SetState";   // {"BundleIdentifier", "State"}
inline constexpr std::string_view kPress = "Press";         // {"Button", "Gesture"} -> {"ReachedSystem"}
inline constexpr std::string_view kRunTest = "RunTest";     // {"BundleIdentifier", "Name", "Options"} -> {"Known"}
inline constexpr std::string_view kTerminate = "Terminate"; // {"BundleIdentifier"}
inline constexpr std::string_view kList = "List";           // -> the shell's state (see wrist-shell list)

// Anyone -> shell: whether the home screen is up and answering.
inline constexpr std::string_view kStatus = "Status";       // -> {"Running": true}

// System processes -> shell: the home-screen app services, each behind its own entitlement
// (or root).
inline constexpr std::string_view kSetIconState = "SetIconState";            // {"IconState": data}
inline constexpr std::string_view kIconStateEntitlement = "com.tamsor.homlet.iconState.mutate";
inline constexpr std::string_view kLaunchApplication = "LaunchApplication";  // {"BundleIdentifier", "Suspended"}
inline constexpr std::string_view kLaunchApplicationsEntitlement = "com.tamsor.homlet.launchapplications";

// System daemon -> shell: the app-scene and assertion services (AppScenes.h).
inline constexpr std::string_view kOpenApplication = "OpenApplication";            // {"BundleIdentifier", "Options"}
inline constexpr std::string_view kTerminateApplication = "TerminateApplication";  // {"BundleIdentifier", "Reason", "Report", "Description"}
// Answered once the shell has read the assertion's record (and ended the app it runs).
inline constexpr std::string_view kAcquireTerminationAssertion = "AcquireTerminationAssertion";  // {"Id", "BundleIdentifier"}
inline constexpr std::string_view kApplicationState = "ApplicationState";          // {"BundleIdentifier"} -> {"State"}
inline constexpr std::string_view kTakeSystemAssertion = "TakeSystemAssertion";    // {"Kind", ...} -> {"Assertion"}
inline constexpr std::string_view kReleaseSystemAssertion = "ReleaseSystemAssertion";  // {"Assertion"}
inline constexpr std::string_view kNavigateToClock = "NavigateToClock";            // {"Animated"}
// Control: the next `Count` opens fail with `Code` of the open-application error domain.
inline constexpr std::string_view kFailNextOpens = "FailNextOpens";                // {"Code", "Count"}
// Control: the next open runs, but its answer waits (the list shows "HeldOpen") until released.
inline constexpr std::string_view kHoldNextOpen = "HoldNextOpen";
inline constexpr std::string_view kReleaseHeldOpen = "ReleaseHeldOpen";
// The answer to an action sent with an opened app (SceneAction.h): the app gives it, the
// opener waits for it (the reply comes once the app answered or ended).
inline constexpr std::string_view kRespondToAction = "RespondToAction";            // {"Action", "Response"}
inline constexpr std::string_view kAwaitActionResponse = "AwaitActionResponse";    // {"Action"} -> {"Response"}
// Open option: the tokens of the actions, in their order ("" for one not answered).
inline constexpr std::string_view kOpenActionTokensOption = "ActionTokens";
// From the process of an opened app: later opens' actions reach it on this connection, as
// {"Event": kActionEvent, "Settings", "Token"} messages; those sent before it listened wait.
inline constexpr std::string_view kListenForActions = "ListenForActions";
inline constexpr std::string_view kActionEvent = "Action";

// Assertion kinds.
inline constexpr std::string_view kBacklight = "Backlight";                 // Reason, Display, PreventScreenOff, PreventGestures, Timeout
inline constexpr std::string_view kMinimumBrightness = "MinimumBrightness"; // Nits, Display
inline constexpr std::string_view kAlertSuppression = "AlertSuppression";   // AllowedServices

// App states, as SetState and the State event name them.
inline constexpr std::string_view kActive = "active";
inline constexpr std::string_view kInactive = "inactive";
inline constexpr std::string_view kBackground = "background";
inline constexpr std::string_view kLocked = "locked";
inline constexpr std::string_view kEventsOnly = "events-only";

}  // namespace platform::shell::protocol
