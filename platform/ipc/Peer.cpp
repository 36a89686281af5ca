#include "platform/ipc/Peer.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "platform/procinfo/ProcessPath.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace platform::ipc {

using common::Error;
using common::Result;
using common::UniqueFd;

Result<UniqueFd> openPidfd(pid_t pid) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return common::fail(Error::posix(errno, "opening a pidfd"));
    return UniqueFd(fd);
}

std::uint64_t uniqueProcessIdOf(common::BorrowedFd pidfd) {
    struct stat st {};
    return ::fstat(pidfd.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

namespace {

// A process this one may not signal (root's, to a daemon running as mobile) is there all the same.
bool alive(common::BorrowedFd pidfd) {
    return ::syscall(SYS_pidfd_send_signal, pidfd.get(), 0, nullptr, 0) == 0 || errno == EPERM;
}

std::optional<std::string> executableOf(pid_t pid) {
    auto path = procinfo::processPath(pid, PATH_MAX - 1);
    if (!path) return std::nullopt;
    return common::fs::devicePathOf(std::filesystem::path(*path));
}

}  // namespace

Result<Peer> Peer::fromPidfd(UniqueFd pidfd, pid_t pid, uid_t uid, gid_t gid) {
    auto state = std::make_shared<State>();
    state->pid = pid;
    state->uid = uid;
    state->gid = gid;
    state->uniqueId = pidfd.valid() ? uniqueProcessIdOf(pidfd.borrow()) : 0;
    // Read by pid, then confirmed by the pidfd: had the process ended first, the pid could
    // name another process by now, so what was read is dropped.
    std::optional<std::string> executable = executableOf(pid);
    if (pidfd.valid() && alive(pidfd.borrow())) {
        state->executable = std::move(executable);
        state->entitlements = entitlementsOf(state->uniqueId, state->executable);
    }
    state->pidfd = std::move(pidfd);
    return Peer(std::move(state));
}

Result<Peer> Peer::fromSocket(common::BorrowedFd socket) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return common::fail(Error::posix(errno, "reading the peer's credentials"));
    int fd = -1;
    length = sizeof fd;
    UniqueFd pidfd;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERPIDFD, &fd, &length) == 0 && fd >= 0) {
        pidfd.reset(fd);
    } else if (errno == ENOPROTOOPT) {
        // Kernels before 6.5: the pid as the socket recorded it, pinned as early as we can.
        auto opened = openPidfd(cred.pid);
        if (opened) pidfd = std::move(*opened);
    }
    // Without a pidfd the process is gone (its pid may name another by now): it keeps its
    // credentials but has no executable and no entitlements.
    return fromPidfd(std::move(pidfd), cred.pid, cred.uid, cred.gid);
}

Result<Peer> Peer::fromAuditToken(const AuditToken& token) {
    TRY_ASSIGN(UniqueFd pidfd, openPidfd(token.pid()));
    // The pid may name a later process by now; the token's pid version tells them apart.
    if (static_cast<std::uint32_t>(uniqueProcessIdOf(pidfd.borrow())) != token.pidVersion())
        return common::fail(common::PlatformError::NotFound, "the process of the audit token is gone");
    TRY_ASSIGN(Peer peer, fromPidfd(std::move(pidfd), token.pid(), token.euid(), token.egid()));
    if (!peer.isAlive()) return common::fail(common::PlatformError::NotFound, "the process of the audit token is gone");
    return peer;
}

Result<Peer> Peer::self() {
    TRY_ASSIGN(UniqueFd pidfd, openPidfd(::getpid()));
    return fromPidfd(std::move(pidfd), ::getpid(), ::geteuid(), ::getegid());
}

AuditToken Peer::auditToken() const {
    AuditToken t;
    t.words = {state_->uid, state_->uid, state_->gid, state_->uid, state_->gid, static_cast<std::uint32_t>(state_->pid),
               0, static_cast<std::uint32_t>(state_->uniqueId)};
    return t;
}

Result<Entitlements> Peer::readEntitlements() const {
    auto gone = [] { return common::fail(common::PlatformError::NotFound, "the peer's process is gone"); };
    if (!isAlive()) return gone();
    Entitlements read = entitlementsOf(state_->uniqueId, state_->executable);
    // Read by id and path, then confirmed: a process that ended meanwhile vouches for nothing.
    if (!isAlive()) return gone();
    return read;
}

bool Peer::isAlive() const { return pidfd().valid() && alive(pidfd()); }

std::ostream& operator<<(std::ostream& os, const Peer& peer) {
    return os << "[pid " << peer.pid() << " uid " << peer.uid() << " " << peer.executable().value_or("?") << "]";
}

}  // namespace platform::ipc
