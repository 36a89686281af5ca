#pragma once
// The home-screen shell services' answers about the screen: whether it is locked (the device's
// lock state) and the display identifier of the front-most application (the first app element
// of the main display's current layout, as ShellSimulator::showLayout last set it).

#include <optional>
#include <string>

namespace platform::shell {

// False when the lock state cannot be read.
bool isScreenLocked();
// None while no app is in front (the home screen, or no layout yet).
std::optional<std::string> frontmostApplicationDisplayIdentifier();

}  // namespace platform::shell
