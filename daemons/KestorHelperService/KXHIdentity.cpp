/*
 * Switches the calling thread between root and a user's ids through the thread identity library,
 * turning its failures into installer errors. The overload without arguments looks up the mobile
 * user's ids and hands them to the other one. A caller that got success owes one restore on the
 * same thread, which ScopedIdentity pays in its destructor or its restore().
 */
#include "daemons/KestorHelperService/KXHIdentity.h"

#include <cstdlib>

#include "common/core/Errno.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXUtilities.h"
#include "libs/kestorinstall/KXLog.h"
#include "platform/threadidentity/ThreadIdentity.h"

namespace kestor::helper {

namespace ti = platform::threadidentity;

common::Result<void> KXHAssumeIdentity() {
    uid_t uid = 0;
    gid_t gid = 0;
    KXGetCurrentMobileUserInfo(&uid, &gid);
    return KXHAssumeIdentity(uid, gid);
}

common::Result<void> KXHAssumeIdentity(uid_t uid, gid_t gid) {
    auto assumed = ti::assume(uid, gid);
    if (assumed) return {};
    const int error = assumed.error().deviceErrno;
    // The failed step picks the message: groups are reported apart from the uid and gid switch,
    // both with the device's errno as the POSIX code.
    if (assumed.error().step == ti::Step::SetGroups)
        return common::fail(KXCreateError<true>("_AssumeIdentity", __LINE__, common::kPosixErrorDomain, error, nullptr, nullptr,
                                                "SYS_initgroups failed; error %d (%s)", error, common::deviceErrnoString(error)));
    return common::fail(KXCreateError<true>("_AssumeIdentity", __LINE__, common::kPosixErrorDomain, error, nullptr, nullptr,
                                            "pthread_setugid_np failed for uid %d gid %d; error %d (%s)", static_cast<int>(uid),
                                            static_cast<int>(gid), error, common::deviceErrnoString(error)));
}

void KXHRestoreIdentity() {
    auto restored = ti::restore();
    if (restored) return;
    const int error = restored.error().deviceErrno;
    KXWriteLog(kKXLogError, "_RestoreIdentity",
               "pthread_setugid_np failed to restore root privs; error %d (%s); aborting because this thread is in a bad state.",
               error, common::deviceErrnoString(error));
    std::abort();
}

}  // namespace kestor::helper
