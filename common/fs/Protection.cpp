/*
 * Stores a file's protection class as a one-character extended attribute, '1' to '4', and decides
 * whether a class permits opening. Path and descriptor variants share one decoder and encoder, so
 * both see the same format. Inheritance reads the directory's class and writes it to the file only
 * when there is one.
 */
#include "common/fs/Protection.h"

#include <sys/xattr.h>

#include <cerrno>

namespace common::fs {

namespace {

Result<std::optional<ProtectionClass>> decode(ssize_t n, char value) {
    // Relies on errno from the attribute read, so no other call may come between the two. A
    // missing attribute and a file system without attributes both mean "no class".
    if (n < 0) {
        if (errno == ENODATA || errno == ENOTSUP) return std::optional<ProtectionClass>();
        return fail(Error::posix(errno, "read protection class"));
    }
    if (n != 1 || value < '1' || value > '4') return fail(PlatformError::Malformed, "bad protection class attribute");
    return std::optional<ProtectionClass>(static_cast<ProtectionClass>(value - '0'));
}

char encode(ProtectionClass c) { return static_cast<char>('0' + static_cast<int>(c)); }

}  // namespace

Result<std::optional<ProtectionClass>> protectionClass(const std::filesystem::path& host) {
    char v = 0;
    // With room for one byte, a longer value fails in the system call itself, while an empty one
    // returns 0 and is rejected by decode.
    ssize_t n = ::getxattr(host.c_str(), kProtectionAttribute, &v, 1);
    return decode(n, v);
}

Result<std::optional<ProtectionClass>> protectionClass(BorrowedFd fd) {
    char v = 0;
    ssize_t n = ::fgetxattr(fd.get(), kProtectionAttribute, &v, 1);
    return decode(n, v);
}

Result<void> setProtectionClass(const std::filesystem::path& host, ProtectionClass c) {
    char v = encode(c);
    if (::setxattr(host.c_str(), kProtectionAttribute, &v, 1, 0) != 0)
        return fail(Error::posix(errno, "set protection class of " + host.string()));
    return {};
}

Result<void> setProtectionClass(BorrowedFd fd, ProtectionClass c) {
    char v = encode(c);
    if (::fsetxattr(fd.get(), kProtectionAttribute, &v, 1, 0) != 0)
        return fail(Error::posix(errno, "set protection class"));
    return {};
}

Result<void> clearProtectionClass(BorrowedFd fd) {
    // Having no attribute already is success, so clearing twice is fine.
    if (::fremovexattr(fd.get(), kProtectionAttribute) != 0 && errno != ENODATA)
        return fail(Error::posix(errno, "clear protection class"));
    return {};
}

Result<void> inheritProtectionClass(BorrowedFd file, const std::filesystem::path& directory) {
    auto c = TRY(protectionClass(directory));
    if (!c) return {};
    return setProtectionClass(file, *c);
}

bool protectionAllowsOpen(ProtectionClass c, bool locked, bool unlockedSinceBoot) {
    switch (c) {
    case ProtectionClass::Complete: return !locked;
    case ProtectionClass::UntilFirstUnlock: return unlockedSinceBoot;
    case ProtectionClass::CompleteUnlessOpen:
    case ProtectionClass::None: return true;
    }
    // Reached only for a value outside the enumerators.
    return true;
}

}  // namespace common::fs
