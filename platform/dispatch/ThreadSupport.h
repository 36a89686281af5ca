#pragma once
// What dispatch's own threads share: how a programming error ends the process (a message on
// stderr, then abort, the way an assertion would), which thread is the main one, and how its
// threads start.

#include <functional>
#include <string_view>

namespace platform::detail {

[[noreturn]] void crash(std::string_view message);
// The process's initial thread, which owns the main queue.
bool isMainThread();
// Starts a detached thread named `name` with every signal blocked from its first instruction,
// so signal sources (signalfd) see every delivery and no handler runs on it. False when the
// system has no thread to give.
bool startThread(const char* name, std::function<void()> body);

}  // namespace platform::detail
