#include "platform/dispatch/Crash.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace platform::detail {

void crash(std::string_view message) {
    std::fprintf(stderr, "dispatch: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

bool isMainThread() { return gettid() == getpid(); }

void blockAllSignals() {
    sigset_t all;
    sigfillset(&all);
    // Faults must still reach their default handlers.
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigdelset(&all, fault);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

}  // namespace platform::detail
