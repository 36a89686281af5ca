#pragma once
// Named semaphores that last until the device restarts, as the platform's POSIX named
// semaphores do: one file per name under "<platform state>/semaphores", which the launch
// service empties when it starts (a device boot). A daemon marks work done once per boot by
// creating one and tests for it by opening it without creating it.

#include <sys/types.h>

#include <string_view>

#include "common/core/Result.h"

namespace platform::launch {

// sem_open without O_CREAT: whether the semaphore exists.
bool namedSemaphoreExists(std::string_view name);
// sem_open with O_CREAT: creates it with `mode` and `value`; an existing one is left as it is.
// Names are refused as service names are (empty, ".", "..", a "/" or a NUL).
common::Result<void> createNamedSemaphore(std::string_view name, mode_t mode, unsigned value);
// What the launcher does at start: every semaphore of the previous boot is gone.
common::Result<void> removeAllNamedSemaphores();

}  // namespace platform::launch
