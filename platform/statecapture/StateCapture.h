#pragma once
// State handlers: dumps of a process's state for diagnostics. A diagnostics tool posts
// kCaptureStateNotification; each process with handlers writes every handler's dump to
// "<kStateCaptureDirectory>/<title>.plist" in the device root (binary property list), then posts
// kStateCapturedNotification. Handlers stay for the life of the process. Thread-safe.

#include <functional>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::statecapture {

inline constexpr std::string_view kCaptureStateNotification = "com.tamsor.platform.statecapture.capture";
inline constexpr std::string_view kStateCapturedNotification = "com.tamsor.platform.statecapture.captured";
inline constexpr const char* kStateCaptureDirectory = "/private/var/run/statecapture";

using Handler = std::function<common::Value()>;

// The first handler of a process starts listening for capture requests; a handler stays even
// when listening fails (captureState still asks it).
common::Result<void> addStateHandler(std::string title, Handler handler);

// Every handler's dump now, by title.
common::Dictionary captureState();

}  // namespace platform::statecapture
