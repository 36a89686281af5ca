#pragma once
// Extended access-control lists: allow or deny entries, each naming a group (or user) by its
// membership UUID with a permission set and inheritance flags, in the platform's numbering.
// Linux has no such lists, so an item's list is kept in its extended attribute
// "trusted.wrist.acl" (root only, and settable on a symbolic link itself). The permission bits
// stay the only thing the kernel enforces; readers of the list decide what it grants.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "common/value/Value.h"

namespace common::fs {

inline constexpr const char* kAclAttribute = "trusted.wrist.acl";

enum class AclTag : std::uint32_t { ExtendedAllow = 1, ExtendedDeny = 2 };

// Permission bits.
inline constexpr std::uint32_t kAclReadData = 0x2, kAclWriteData = 0x4, kAclExecute = 0x8, kAclDelete = 0x10,
                               kAclAppendData = 0x20, kAclDeleteChild = 0x40, kAclReadAttributes = 0x80,
                               kAclWriteAttributes = 0x100, kAclReadExtAttributes = 0x200,
                               kAclWriteExtAttributes = 0x400, kAclReadSecurity = 0x800,
                               kAclWriteSecurity = 0x1000, kAclChangeOwner = 0x2000;
// Flag bits.
inline constexpr std::uint32_t kAclEntryInherited = 0x10, kAclFileInherit = 0x20, kAclDirectoryInherit = 0x40,
                               kAclOnlyInherit = 0x100;

struct AclEntry {
    AclTag tag = AclTag::ExtendedAllow;
    Uuid qualifier;
    std::uint32_t permissions = 0;
    std::uint32_t flags = 0;
    friend bool operator==(const AclEntry&, const AclEntry&) = default;
};
using Acl = std::vector<AclEntry>;

// The item's extended list, empty when it has none. `item` may be an O_PATH descriptor of a
// symbolic link: the link's own list is read or replaced, never its target's.
Result<Acl> extendedAcl(BorrowedFd item);
Result<void> setExtendedAcl(BorrowedFd item, const Acl& acl);
// The same for a host path, never following a final symbolic link.
Result<Acl> extendedAcl(const std::filesystem::path& host);
Result<void> setExtendedAcl(const std::filesystem::path& host, const Acl& acl);
// Takes the item's extended list away (its record attribute goes; none there is success).
Result<void> removeExtendedAcl(BorrowedFd item);

// The membership UUID of a group of the device's group file ("ABCDEFAB-CDEF-ABCD-EFAB-CDEF"
// followed by the group id in eight hexadecimal digits); none when the group is unknown.
std::optional<Uuid> groupMembershipUuid(std::string_view groupName);

}  // namespace common::fs
