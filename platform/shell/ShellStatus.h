#pragma once
// Whether the home-screen shell is up: wrist-shelld runs and answers. Any process may ask.

namespace platform::shell {

// Asks wrist-shelld once; false when it is not there or does not answer.
bool isShellRunning();

}  // namespace platform::shell
