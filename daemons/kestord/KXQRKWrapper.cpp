/*
 * Runs one archive copy per call and folds what the copier signals into a bool and one error. The
 * copier's user data points at a CopierState on the stack of extractZipArchiveAtURL; the handlers
 * write to it during the copy, and it is read once the copy has returned. Handlers and state must
 * therefore be attached before the copy starts.
 */
#include "daemons/kestord/KXQRKWrapper.h"

#include "common/core/Errno.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXLog.h"
#include "libs/kestorinstall/KXProcessHelpers.h"
#include "platform/archivecopier/ArchiveCopier.h"

namespace kestor {

namespace {

namespace qrk = platform::archivecopier;

// The flag is kept apart from the number because a fatal error can come with a message alone,
// which leaves fileError at 0.
struct CopierState {
    int fileError = 0;
    bool failed = false;
};

// The cast is unchecked: a handler may run only while the user data points at a live CopierState.
CopierState& stateOf(qrk::QRKCopier* copier) { return *static_cast<CopierState*>(qrk::QRKCopierUserData(copier)); }

// The copier's files are written once and never read back by the daemon; this system has no
// static-content, no-cache or single-writer hints to give them.
int immutable_open(int directory, const char* name, int flags, mode_t mode) { return qrk::QrkSys_default_open(directory, name, flags, mode); }

// A later error overwrites an earlier one, and the answer tells the copier to stop instead of
// going on to the next entry.
int qrk_file_error_handler(qrk::QRKCopier* copier, const char* path, int error) {
    CopierState& state = stateOf(copier);
    state.failed = true;
    state.fileError = error;
    KXWriteLog(kKXLogError, "qrk_file_error_handler", "QRKCopier signaled file error on %s : %s", path, common::deviceErrnoString(error));
    return qrk::kQRKFileErrorStop;
}

void qrk_fatal_error_handler(qrk::QRKCopier* copier, const char* message) {
    stateOf(copier).failed = true;
    KXWriteLog(kKXLogError, "qrk_fatal_error_handler", "QRKCopier signaled fatal error: %s", message);
}

void qrk_fatal_file_error_handler(qrk::QRKCopier* copier, const char* path, int error) {
    CopierState& state = stateOf(copier);
    state.failed = true;
    state.fileError = error;
    KXWriteLog(kKXLogError, "qrk_fatal_file_error_handler", "QRKCopier signaled fatal file error on %s : %s", path,
               common::deviceErrnoString(error));
}

}  // namespace

bool KXQRKWrapper::extractZipArchiveAtURL(const std::string& archive, const std::string& destination, std::optional<common::Error>* error) {
    if (error) error->reset();
    const common::Dictionary options{{"extractPKZip", common::Value(true)},
                                      {"copyExtendedAttributes", common::Value(true)},
                                      {"copyResources", common::Value(true)}};
    qrk::QrkSys* sys = qrk::QrkSys_init();
    qrk::QrkSys_set_open(sys, immutable_open);
    qrk::QRKCopier* copier = qrk::QRKCopierNewWithSys(sys);
    // Only the sys exists at this point, so it alone is freed.
    if (!copier) {
        KX_LOG(kKXLogError, "Could not create copier");
        qrk::QrkSys_free(sys);
        return false;
    }
    CopierState state;
    qrk::QRKCopierSetFileErrorHandler(copier, qrk_file_error_handler);
    qrk::QRKCopierSetFatalErrorHandler(copier, qrk_fatal_error_handler);
    qrk::QRKCopierSetFatalFileErrorHandler(copier, qrk_fatal_file_error_handler);
    qrk::QRKCopierSetUserData(copier, &state);
    KXAssertHighResourceUsage();
    const int copied = qrk::QRKCopierCopyWithOptions(copier, archive.c_str(), destination.c_str(), options);
    // Cleared before the outcome is looked at, so a failed copy gives the assertion up too.
    KXClearResourceAssertion();
    // Either sign is enough: a copy that returns 0 after a handler has run still counts as failed.
    const bool ok = copied == 0 && !state.failed;
    if (!ok && error) {
        const common::Error posix(std::string(common::kPosixErrorDomain), state.fileError);
        const common::Dictionary info = KXLegacyUserInfo("PackageExtractionFailed");
        *error = KX_ERROR(kKXInstallerErrorDomain, 5, &posix, &info, "Could not extract archive");
    }
    // The copier goes first, since it was made with this sys.
    qrk::QRKCopierFree(copier);
    qrk::QrkSys_free(sys);
    return ok;
}

}  // namespace kestor
