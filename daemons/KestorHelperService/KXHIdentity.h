#pragma once
// The helper's identity switches: the calling thread takes on a user's ids (the mobile user's,
// or a client's that kestord passed on) and returns to root before the operation replies. A
// thread that cannot return aborts the helper: it would go on serving as the wrong user.

#include <sys/types.h>

#include "common/core/Result.h"

namespace kestor::helper {

// The mobile user's ids (KXGetCurrentMobileUserInfo).
common::Result<void> KXHAssumeIdentity();
// The given ids, with `gid` as the only supplementary group.
common::Result<void> KXHAssumeIdentity(uid_t uid, gid_t gid);
void KXHRestoreIdentity();

// Assumes the ids for the lifetime of the scope (restored also when an exception passes).
class ScopedIdentity {
public:
    ScopedIdentity() = default;
    ~ScopedIdentity() {
        if (assumed_) KXHRestoreIdentity();
    }
    common::Result<void> assume(uid_t uid, gid_t gid) {
        TRY(KXHAssumeIdentity(uid, gid));
        assumed_ = true;
        return {};
    }
    common::Result<void> assumeMobile() {
        TRY(KXHAssumeIdentity());
        assumed_ = true;
        return {};
    }
    void restore() {
        if (assumed_) KXHRestoreIdentity();
        assumed_ = false;
    }
    ScopedIdentity(const ScopedIdentity&) = delete;
    ScopedIdentity& operator=(const ScopedIdentity&) = delete;

private:
    bool assumed_ = false;
};

}  // namespace kestor::helper
