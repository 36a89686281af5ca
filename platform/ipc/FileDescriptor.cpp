/*
 * Wraps an owned descriptor as an opaque message value and identifies it by the file it names, not
 * by its number. Equality and hashing both go through fstat on a borrowed descriptor, so two
 * different numbers for one file match. Duplicating leaves the wrapped descriptor open.
 */
#include "platform/ipc/FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace platform::ipc {

namespace {

// A failed fstat gives an all-zero record, which is how inodeOf() comes to return 0.
struct stat statOf(common::BorrowedFd fd) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) st = {};
    return st;
}

}  // namespace

common::Value FileDescriptor::value(common::UniqueFd fd) {
    return common::Value(std::shared_ptr<const common::Opaque>(std::make_shared<FileDescriptor>(std::move(fd))));
}

common::Result<common::UniqueFd> FileDescriptor::duplicate() const {
    int copy = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return common::fail(common::Error::posix(errno, "duplicating a descriptor"));
    return common::UniqueFd(copy);
}

bool FileDescriptor::equals(const common::Opaque& other) const {
    auto* o = dynamic_cast<const FileDescriptor*>(&other);
    if (!o) return false;
    struct stat a = statOf(borrow()), b = statOf(o->borrow());
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Equal descriptors share an inode, so they hash alike; the device is left to equals().
std::size_t FileDescriptor::hash() const { return static_cast<std::size_t>(inodeOf(borrow())); }

std::string FileDescriptor::describe() const { return "<descriptor " + std::to_string(fd_.get()) + ">"; }

const FileDescriptor* fileDescriptorIn(const common::Value& value) { return value.opaqueAs<FileDescriptor>(); }

std::uint64_t inodeOf(common::BorrowedFd fd) { return static_cast<std::uint64_t>(statOf(fd).st_ino); }

}  // namespace platform::ipc
