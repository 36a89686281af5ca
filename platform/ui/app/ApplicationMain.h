#pragma once
// An app's entry: makes the application of the principal class and the delegate of the
// delegate class (both found by name in the object runtime), follows the device's clocks,
// serves the UI driver for the app's bundle, checks in with the shell when it launched the app
// (its states, performance tests and terminations then come from the shell), tells the delegate
// the app has launched, and runs the main loop.

#include <string_view>

namespace platform::ui {

int applicationMain(int argc, char** argv, std::string_view principalClass, std::string_view delegateClass);

}  // namespace platform::ui
