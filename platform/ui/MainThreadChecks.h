#pragma once
// Views, layers and controllers belong to the main thread. Every change to them passes this
// check, which ends the process (naming the change) when it runs on another thread; it is on
// wherever WRIST_CHECKS is (every build the project ships to CI).

namespace platform::ui {

void checkMainThread(const char* change);

}  // namespace platform::ui
