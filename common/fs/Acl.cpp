#include "common/fs/Acl.h"

#include <fcntl.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>

#include "common/fs/Users.h"

namespace common::fs {

namespace {

constexpr std::size_t kEntrySize = 4 + 16 + 4 + 4;

void put32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

Bytes encode(const Acl& acl) {
    Bytes out;
    for (const AclEntry& e : acl) {
        put32(out, static_cast<std::uint32_t>(e.tag));
        out.insert(out.end(), e.qualifier.bytes().begin(), e.qualifier.bytes().end());
        put32(out, e.permissions);
        put32(out, e.flags);
    }
    return out;
}

Result<Acl> decode(const Bytes& bytes) {
    if (bytes.size() % kEntrySize != 0) return fail(PlatformError::Malformed, "a torn access-control list");
    Acl acl;
    for (std::size_t at = 0; at < bytes.size(); at += kEntrySize) {
        AclEntry e;
        e.tag = static_cast<AclTag>(get32(&bytes[at]));
        std::array<std::uint8_t, 16> uuid{};
        std::copy_n(&bytes[at + 4], 16, uuid.begin());
        e.qualifier = Uuid(uuid);
        e.permissions = get32(&bytes[at + 20]);
        e.flags = get32(&bytes[at + 24]);
        acl.push_back(e);
    }
    return acl;
}

// The descriptor's inode through its /proc link, which reaches a symbolic link itself when
// the descriptor was opened O_PATH | O_NOFOLLOW.
std::string procPath(BorrowedFd fd) { return "/proc/self/fd/" + std::to_string(fd.get()); }

template <class Get>
Result<Acl> readWith(Get get) {
    Bytes buffer(4096);
    ssize_t n = get(buffer.data(), buffer.size());
    if (n < 0 && errno == ERANGE) {
        buffer.resize(65536);
        n = get(buffer.data(), buffer.size());
    }
    if (n < 0) {
        if (errno == ENODATA) return Acl{};
        return fail(Error::posix(errno, "reading an access-control list"));
    }
    buffer.resize(static_cast<std::size_t>(n));
    return decode(buffer);
}

}  // namespace

Result<Acl> extendedAcl(BorrowedFd item) {
    const std::string path = procPath(item);
    return readWith([&](void* b, std::size_t s) { return ::getxattr(path.c_str(), kAclAttribute, b, s); });
}

Result<void> setExtendedAcl(BorrowedFd item, const Acl& acl) {
    const std::string path = procPath(item);
    const Bytes bytes = encode(acl);
    if (::setxattr(path.c_str(), kAclAttribute, bytes.data(), bytes.size(), 0) != 0)
        return fail(Error::posix(errno, "setting an access-control list"));
    return {};
}

Result<void> removeExtendedAcl(BorrowedFd item) {
    const std::string path = procPath(item);
    if (::removexattr(path.c_str(), kAclAttribute) == 0 || errno == ENODATA) return {};
    const int removeError = errno;
    // Without privilege the list's attribute can be neither removed nor seen: an item whose list
    // this process cannot read has none to remove.
    if (removeError == EPERM && ::getxattr(path.c_str(), kAclAttribute, nullptr, 0) < 0 && errno == ENODATA) return {};
    return fail(Error::posix(removeError, "removing an access-control list"));
}

Result<Acl> extendedAcl(const std::filesystem::path& host) {
    return readWith([&](void* b, std::size_t s) { return ::lgetxattr(host.c_str(), kAclAttribute, b, s); });
}

Result<void> setExtendedAcl(const std::filesystem::path& host, const Acl& acl) {
    const Bytes bytes = encode(acl);
    if (::lsetxattr(host.c_str(), kAclAttribute, bytes.data(), bytes.size(), 0) != 0)
        return fail(Error::posix(errno, "setting an access-control list on " + host.string()));
    return {};
}

std::optional<Uuid> groupMembershipUuid(std::string_view groupName) {
    auto group = groupNamed(groupName);
    if (!group) return std::nullopt;
    char text[40];
    std::snprintf(text, sizeof text, "ABCDEFAB-CDEF-ABCD-EFAB-CDEF%08X", static_cast<unsigned>(group->gid));
    return Uuid::parse(text);
}

}  // namespace common::fs
