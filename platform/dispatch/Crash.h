#pragma once
// Programming errors inside dispatch (a deadlock, an unbalanced leave) end the process with a
// message on stderr, the way an assertion would.

#include <string_view>

namespace platform::detail {

[[noreturn]] void crash(std::string_view message);
// The process's initial thread, which owns the main queue.
bool isMainThread();
// Blocks every signal in the calling thread; dispatch's own threads call it first thing so that
// signal sources (signalfd) see every delivery.
void blockAllSignals();

}  // namespace platform::detail
