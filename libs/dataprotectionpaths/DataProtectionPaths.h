#pragma once
// Changing data-protection classes below a path. Classes are the values of common::fs's
// protection attribute; 0 means the item carries no class. Walks are physical: symbolic links
// are never followed and the walk stays on the starting device.

#include <functional>
#include <string>

namespace dataprotection {

// tks_migrate_path flags.
inline constexpr int kMigrateDirectories = 0x4;       // a directory of the from-class gets the to-class
inline constexpr int kClearDirectoryClasses = 0x8;    // (without 0x4) every directory gets class 0
inline constexpr int kMigrateFiles = 0x10;            // a regular file of the from-class gets the to-class
inline constexpr int kDefaultMigrateFlags = kClearDirectoryClasses | kMigrateFiles;

// _set_path_class flags.
inline constexpr int kSetClassVerbose = 0x1;

// Host path; -1 when it is missing or cannot be resolved, else 0 (single failures are reported
// on standard error and do not stop the walk).
int tks_migrate_path(const std::string& path, int flags, int fromClass, int toClass);

// Sets the class of one item (a link itself is never followed); `expectedClass` -1 accepts any
// current class. 0 or an errno.
int _set_path_class(const std::string& path, int expectedClass, int newClass, int flags);

// The directory callback runs before a directory's contents (false skips them), the file
// callback for each regular file. 0, or -1 when the walk could not start.
int _iterate_path(const std::string& path, const std::function<bool(const std::string&)>& onDirectory,
                  const std::function<void(const std::string&)>& onFile);

}  // namespace dataprotection
