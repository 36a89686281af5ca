#pragma once
// Facts about another process, read from the kernel's process view: its executable image (the
// UUID of its build and whether it is 64-bit) and the state of each of its threads. The process
// is held by a pidfd before anything is read, and the answer is kept only if that same process
// was still there after the read, so a pid reused meanwhile never lends another's facts.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::procinfo {

struct ProcessImage {
    std::optional<std::array<std::uint8_t, 16>> uuid;
    std::optional<bool> is64Bit;
};

// Either fact is none when it cannot be read (no such process, no right to look).
ProcessImage readProcessImage(pid_t pid);

struct ThreadState {
    pid_t tid = 0;
    std::string name;
    char state = '?';   // R running, S sleeping, D waiting on I/O, T stopped, Z zombie, ...
    std::string waitingIn;  // the kernel function the thread sleeps in; empty when running or unknown
};

// Every thread of the process, in thread-id order; empty when it cannot be read.
std::vector<ThreadState> readThreadStates(pid_t pid);

}  // namespace platform::procinfo
