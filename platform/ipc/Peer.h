#pragma once
// Who is on the other end of a connection, as the kernel says: taken from the socket
// (SO_PEERCRED and a pidfd of the peer process), never from anything the peer sends. The pidfd
// pins the identity: if the process is gone, a later process with the same pid is not
// mistaken for it (its executable and entitlements are not read), and the boot-unique process
// id tells the two apart. Cheap to copy; immutable.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "platform/ipc/Entitlements.h"

namespace platform::ipc {

// The sender record of the platform's message trailers: eight words, of which the daemons read
// the effective uid (word 1), the pid (word 5) and the pid version (word 7).
struct AuditToken {
    std::array<std::uint32_t, 8> words{};
    std::uint32_t euid() const { return words[1]; }
    std::uint32_t egid() const { return words[2]; }
    pid_t pid() const { return static_cast<pid_t>(words[5]); }
    std::uint32_t pidVersion() const { return words[7]; }
    friend bool operator==(const AuditToken&, const AuditToken&) = default;
};

class Peer {
public:
    // No one: pid 0, no entitlements.
    Peer() : state_(std::make_shared<State>()) {}
    // The identity of the process connected to `socket`, with its entitlements resolved now.
    static common::Result<Peer> fromSocket(common::BorrowedFd socket);
    // The process an audit token names (the security task made from the token), with its
    // entitlements resolved now; fails when that process is gone, even if its pid was reused.
    static common::Result<Peer> fromAuditToken(const AuditToken& token);
    // This process, as a peer would see it (tests, self-checks).
    static common::Result<Peer> self();

    pid_t pid() const { return state_->pid; }
    uid_t uid() const { return state_->uid; }
    gid_t gid() const { return state_->gid; }
    // Unique for the boot, unlike the pid.
    std::uint64_t uniqueProcessId() const { return state_->uniqueId; }
    AuditToken auditToken() const;
    // The executable's device path; none when it lies outside the device root or the process
    // was gone before it could be read.
    const std::optional<std::string>& executable() const { return state_->executable; }
    const Entitlements& entitlements() const { return state_->entitlements; }
    bool hasEntitlement(std::string_view name) const { return entitlements().has(name); }
    // The entitlements read again now, as a security task copies them: fails when the process
    // has gone since this peer was made (or it names no one), as nothing vouches for them then.
    common::Result<Entitlements> readEntitlements() const;
    // The process still runs (its pid still names it).
    bool isAlive() const;
    common::BorrowedFd pidfd() const { return state_->pidfd.borrow(); }

private:
    struct State {
        pid_t pid = 0;
        uid_t uid = 0;
        gid_t gid = 0;
        std::uint64_t uniqueId = 0;
        common::UniqueFd pidfd;
        std::optional<std::string> executable;
        Entitlements entitlements;
    };
    static common::Result<Peer> fromPidfd(common::UniqueFd pidfd, pid_t pid, uid_t uid, gid_t gid);
    explicit Peer(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    std::shared_ptr<const State> state_;
};

std::ostream& operator<<(std::ostream& os, const Peer& peer);

// A pidfd's boot-unique process id.
std::uint64_t uniqueProcessIdOf(common::BorrowedFd pidfd);
common::Result<common::UniqueFd> openPidfd(pid_t pid);

}  // namespace platform::ipc
