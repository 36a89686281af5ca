#pragma once
// File protection classes, kept as an extended attribute on each file and inherited from the
// directory at creation. The device simulator enforces them against the lock state when strict
// protection is on: class 1 files refuse to open while locked, class 3 before first unlock.

#include <filesystem>
#include <optional>

#include "common/core/Fd.h"
#include "common/core/Result.h"

namespace common::fs {

enum class ProtectionClass : int {
    Complete = 1,              // only while unlocked
    CompleteUnlessOpen = 2,    // may be written while locked once open
    UntilFirstUnlock = 3,      // from the first unlock after boot
    None = 4,                  // always
};

inline constexpr const char* kProtectionAttribute = "user.wrist.protection-class";

// The class of a file; none when it carries no class (it then counts as None).
Result<std::optional<ProtectionClass>> protectionClass(const std::filesystem::path& host);
Result<std::optional<ProtectionClass>> protectionClass(BorrowedFd fd);
Result<void> setProtectionClass(const std::filesystem::path& host, ProtectionClass c);
Result<void> setProtectionClass(BorrowedFd fd, ProtectionClass c);
// Takes the class away (the platform's class 0, "none given").
Result<void> clearProtectionClass(BorrowedFd fd);
// Gives a newly created file its directory's class, when the directory has one.
Result<void> inheritProtectionClass(BorrowedFd file, const std::filesystem::path& directory);

// Whether a file of class `c` may be opened in the given lock state.
bool protectionAllowsOpen(ProtectionClass c, bool locked, bool unlockedSinceBoot);

}  // namespace common::fs
