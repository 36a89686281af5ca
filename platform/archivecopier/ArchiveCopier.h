#pragma once
// The archive copier: the calls of the system's bill-of-materials copier that the installation
// daemon drives, over libarchive. A copy extracts a zip archive ("extractPKZip") beneath the
// destination directory's descriptor: every entry is created through descriptors from there,
// so an absolute name, a ".." component or a link met on the way (placed by an earlier entry or
// already there) cannot lead outside. No owner, set-id bit or device node is restored, and hard
// links are refused. Each file is opened through the open function the caller installed.
//
// Failures go to the handlers: a file error (path, device error number) for an entry that
// cannot be made (the handler answers 2 to stop the copy), a fatal file error for an archive
// that cannot be opened, a fatal error (message) for one that cannot be read. Once the bytes
// written pass the destination's free space less a reserve, the file error is ENOSPC (28): an
// archive that would fill the device stops there.
//
//   QrkSys* sys = QrkSys_init();
//   QrkSys_set_open(sys, my_open);
//   QRKCopier* copier = QRKCopierNewWithSys(sys);
//   QRKCopierSetFileErrorHandler(copier, on_file_error); ...
//   int failed = QRKCopierCopyWithOptions(copier, "/src.zip", "/dest", options);
//   QRKCopierFree(copier); QrkSys_free(sys);
//
// Paths are device paths. One copier serves one thread at a time.

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "common/value/Value.h"

namespace platform::archivecopier {

// Opens `name` in the open directory `directory` as openat(2) would; a descriptor or -1 with
// errno set.
using QrkOpenFunction = int (*)(int directory, const char* name, int flags, mode_t mode);
using QRKFileErrorHandler = int (*)(struct QRKCopier* copier, const char* path, int error);
using QRKFatalErrorHandler = void (*)(struct QRKCopier* copier, const char* message);
using QRKFatalFileErrorHandler = void (*)(struct QRKCopier* copier, const char* path, int error);

struct QrkSys;
struct QRKCopier;

// The answer of a file error handler that stops the copy.
inline constexpr int kQRKFileErrorStop = 2;

QrkSys* QrkSys_init();
void QrkSys_set_open(QrkSys* sys, QrkOpenFunction open);
void QrkSys_free(QrkSys* sys);
// The default open: openat(2) without following a final link.
int QrkSys_default_open(int directory, const char* name, int flags, mode_t mode);

QRKCopier* QRKCopierNewWithSys(QrkSys* sys);
void QRKCopierSetFileErrorHandler(QRKCopier* copier, QRKFileErrorHandler handler);
void QRKCopierSetFatalErrorHandler(QRKCopier* copier, QRKFatalErrorHandler handler);
void QRKCopierSetFatalFileErrorHandler(QRKCopier* copier, QRKFatalFileErrorHandler handler);
void QRKCopierSetUserData(QRKCopier* copier, void* data);
void* QRKCopierUserData(QRKCopier* copier);
// 0 on success. Options (booleans): "extractPKZip" (required: only zip archives are copied),
// "copyExtendedAttributes", "copyResources".
int QRKCopierCopyWithOptions(QRKCopier* copier, const char* source, const char* destination, const common::Dictionary& options);
void QRKCopierFree(QRKCopier* copier);

// Bytes kept free on the destination's file system.
inline constexpr std::uint64_t kQRKFreeSpaceReserve = 50ull * 1024 * 1024;
// From now on copies take `bytes` as the destination's free space (none: ask the file system).
void QRKSetFreeSpaceForTesting(std::optional<std::uint64_t> bytes);

}  // namespace platform::archivecopier
