/*
 * Creates, checks and maps memfds of two kinds: shared regions, which stay writable but cannot
 * shrink, and sealed copies, whose bytes can no longer change. Both kinds start in newMemfd() and
 * are mapped by mapRegion(); adopt() and mapSealedCopy() first put a descriptor through
 * requireSeals(). When a region is made, its size is set first, then any content is written, and
 * the seals come last because they forbid the earlier steps.
 */
#include "platform/ipc/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform::ipc {

using common::Error;
using common::PlatformError;
using common::Result;
using common::UniqueFd;

MemoryMapping::MemoryMapping(MemoryMapping&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}

MemoryMapping& MemoryMapping::operator=(MemoryMapping&& o) noexcept {
    // The region held so far is unmapped before its address is overwritten, and the source is left
    // empty, so one region is never unmapped twice. Moving an object onto itself must skip this,
    // or it would lose its own mapping.
    if (this != &o) {
        if (data_) ::munmap(data_, size_);
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
    }
    return *this;
}

MemoryMapping::~MemoryMapping() {
    if (data_) ::munmap(data_, size_);
}

namespace {

Result<UniqueFd> newMemfd(const char* name, std::size_t size) {
    // Without MFD_ALLOW_SEALING the kernel refuses any seal added later.
    UniqueFd fd(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd.valid()) return common::fail(Error::posix(errno, "creating shared memory"));
    if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
        return common::fail(Error::posix(errno, "sizing shared memory"));
    return fd;
}

Result<std::size_t> sizeOf(common::BorrowedFd fd) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return common::fail(Error::posix(errno, "reading a region's size"));
    return static_cast<std::size_t>(st.st_size);
}

// The seals are checked before the size: once shrinking is sealed off, the size read here can only
// stay or grow, so the comparison remains true afterwards.
Result<void> requireSeals(common::BorrowedFd fd, int seals, std::size_t minimumSize) {
    int present = ::fcntl(fd.get(), F_GET_SEALS);
    if (present < 0 || (present & seals) != seals)
        return common::fail(PlatformError::Malformed, "the peer's memory region is not sealed");
    TRY_ASSIGN(std::size_t size, sizeOf(fd));
    if (size < minimumSize) return common::fail(PlatformError::Malformed, "the peer's memory region is too small");
    return {};
}

Result<MemoryMapping> mapRegion(common::BorrowedFd fd, std::size_t size, int protection) {
    // mmap refuses a length of zero, so an empty region gives an empty mapping with a null address
    // instead of an error.
    if (size == 0) return MemoryMapping();
    void* p = ::mmap(nullptr, size, protection, MAP_SHARED, fd.get(), 0);
    if (p == MAP_FAILED) return common::fail(Error::posix(errno, "mapping shared memory"));
    return MemoryMapping(p, size);
}

}  // namespace

Result<std::shared_ptr<const SharedMemory>> SharedMemory::create(std::size_t size, const char* name) {
    TRY_ASSIGN(UniqueFd fd, newMemfd(name, size));
    // Growing and writing stay allowed. This is the seal adopt() demands on the receiving side.
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK) != 0)
        return common::fail(Error::posix(errno, "sealing shared memory"));
    return std::make_shared<const SharedMemory>(std::move(fd), size);
}

Result<std::shared_ptr<const SharedMemory>> SharedMemory::adopt(UniqueFd fd, std::size_t size) {
    TRY(requireSeals(fd.borrow(), F_SEAL_SHRINK, size));
    return std::make_shared<const SharedMemory>(std::move(fd), size);
}

common::Value SharedMemory::value(std::shared_ptr<const SharedMemory> memory) {
    return common::Value(std::shared_ptr<const common::Opaque>(std::move(memory)));
}

Result<MemoryMapping> SharedMemory::map(Access access) const {
    return mapRegion(borrow(), size_, access == Access::ReadWrite ? PROT_READ | PROT_WRITE : PROT_READ);
}

bool SharedMemory::equals(const common::Opaque& other) const {
    auto* o = dynamic_cast<const SharedMemory*>(&other);
    if (!o) return false;
    struct stat a {}, b {};
    ::fstat(fd_.get(), &a);
    ::fstat(o->fd_.get(), &b);
    // Descriptors of one memfd share its inode and device, so a region still equals itself after
    // its descriptor was duplicated or sent through a socket.
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev && size_ == o->size_;
}

std::size_t SharedMemory::hash() const {
    struct stat st {};
    ::fstat(fd_.get(), &st);
    // Built only from fields that equals() compares, so equal regions hash alike.
    return static_cast<std::size_t>(st.st_ino) ^ size_;
}

std::string SharedMemory::describe() const { return "<shared memory " + std::to_string(size_) + " bytes>"; }

const SharedMemory* sharedMemoryIn(const common::Value& value) { return value.opaqueAs<SharedMemory>(); }

Result<UniqueFd> sealedCopy(std::span<const std::uint8_t> bytes, const char* name) {
    TRY_ASSIGN(UniqueFd fd, newMemfd(name, bytes.size()));
    TRY_ASSIGN(MemoryMapping mapping, mapRegion(fd.borrow(), bytes.size(), PROT_READ | PROT_WRITE));
    if (!bytes.empty()) std::memcpy(mapping.data(), bytes.data(), bytes.size());
    mapping = MemoryMapping();  // a writable mapping would keep F_SEAL_WRITE from taking
    // F_SEAL_SEAL also closes the set of seals, so none can be added later.
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return common::fail(Error::posix(errno, "sealing an out-of-line message"));
    return fd;
}

Result<MemoryMapping> mapSealedCopy(common::BorrowedFd fd, std::size_t size) {
    // A region that could still grow is accepted, since only its first `size` bytes are mapped.
    // The mapping has to be read-only because F_SEAL_WRITE rules out a writable shared one.
    TRY(requireSeals(fd, F_SEAL_SHRINK | F_SEAL_WRITE, size));
    return mapRegion(fd, size, PROT_READ);
}

}  // namespace platform::ipc
