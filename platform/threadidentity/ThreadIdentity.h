#pragma once
// Per-thread credentials: the calling thread takes on a user, its group and that one group as
// its supplementary list, and later goes back to the process's own identity. Only the calling
// thread changes (raw setresgid/setresuid/setgroups system calls; the C library's wrappers
// switch every thread of the process), so two threads of one process can work as two users at
// once. Only the effective ids change: the real and saved ids stay the process's, which is
// what lets the thread return. Files the thread creates, and connections it opens, carry the
// assumed identity.
//
// Needs a process that runs as root (the launcher's real-uid mode, or a root test).
//
//   TRY(platform::threadidentity::assume(501, 501));
//   ... work as mobile ...
//   TRY(platform::threadidentity::restore());

#include <sys/types.h>

#include <tl/expected.hpp>

namespace platform::threadidentity {

// Which call failed, for the caller's own message.
enum class Step { SetGroups, SetGroupId, SetUserId };

struct Failure {
    Step step;
    int deviceErrno;
};

// Groups first, then the group id, then the user id (a thread that is no longer root may not
// change its groups). On a failure the steps taken are undone before it is reported.
tl::expected<void, Failure> assume(uid_t uid, gid_t gid);
// Back to the process's own effective ids and supplementary groups.
tl::expected<void, Failure> restore();

// The calling thread's effective ids (from the kernel, not the C library's cache).
uid_t effectiveUserId();
// The process's real user id.
uid_t realUserId();
gid_t effectiveGroupId();

// Tests: the next restore() on any thread fails with EPERM without changing anything.
void failNextRestoreForTesting();

}  // namespace platform::threadidentity
