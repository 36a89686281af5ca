#include "platform/threadidentity/ThreadIdentity.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "common/core/Errno.h"

namespace platform::threadidentity {

namespace {

std::atomic<bool> gFailNextRestore{false};

long sys(long number, long a, long b, long c) { return ::syscall(number, a, b, c); }

tl::unexpected<Failure> failed(Step step) { return tl::unexpected(Failure{step, common::lastDeviceErrno()}); }

// The process's own supplementary groups, read once: every thread starts with them.
const std::vector<gid_t>& processGroups() {
    static const std::vector<gid_t> groups = [] {
        std::vector<gid_t> g(static_cast<std::size_t>(std::max(0L, sys(SYS_getgroups, 0, 0, 0))));
        const long n = sys(SYS_getgroups, static_cast<long>(g.size()), reinterpret_cast<long>(g.data()), 0);
        g.resize(static_cast<std::size_t>(std::max(0L, n)));
        return g;
    }();
    return groups;
}

long setGroups(const std::vector<gid_t>& groups) {
    return sys(SYS_setgroups, static_cast<long>(groups.size()), reinterpret_cast<long>(groups.data()), 0);
}

}  // namespace

tl::expected<void, Failure> assume(uid_t uid, gid_t gid) {
    (void)processGroups();
    const gid_t oldGid = effectiveGroupId();
    if (setGroups({gid}) != 0) return failed(Step::SetGroups);
    if (sys(SYS_setresgid, -1, gid, -1) != 0) {
        auto failure = failed(Step::SetGroupId);
        (void)setGroups(processGroups());
        return failure;
    }
    if (sys(SYS_setresuid, -1, uid, -1) != 0) {
        auto failure = failed(Step::SetUserId);
        (void)sys(SYS_setresgid, -1, oldGid, -1);
        (void)setGroups(processGroups());
        return failure;
    }
    return {};
}

tl::expected<void, Failure> restore() {
    if (gFailNextRestore.exchange(false)) {
        errno = EPERM;
        return failed(Step::SetUserId);
    }
    uid_t realUid = 0, effective = 0, savedUid = 0;
    gid_t realGid = 0, effectiveGid = 0, savedGid = 0;
    (void)sys(SYS_getresuid, reinterpret_cast<long>(&realUid), reinterpret_cast<long>(&effective), reinterpret_cast<long>(&savedUid));
    (void)sys(SYS_getresgid, reinterpret_cast<long>(&realGid), reinterpret_cast<long>(&effectiveGid), reinterpret_cast<long>(&savedGid));
    // The saved ids are the process's own: the user id first, so the rest is allowed again.
    if (sys(SYS_setresuid, -1, savedUid, -1) != 0) return failed(Step::SetUserId);
    if (sys(SYS_setresgid, -1, savedGid, -1) != 0) return failed(Step::SetGroupId);
    if (setGroups(processGroups()) != 0) return failed(Step::SetGroups);
    return {};
}

uid_t effectiveUserId() { return static_cast<uid_t>(sys(SYS_geteuid, 0, 0, 0)); }
uid_t realUserId() { return static_cast<uid_t>(sys(SYS_getuid, 0, 0, 0)); }
gid_t effectiveGroupId() { return static_cast<gid_t>(sys(SYS_getegid, 0, 0, 0)); }

void failNextRestoreForTesting() { gFailNextRestore.store(true); }

}  // namespace platform::threadidentity
