#pragma once
// Creates an archive's entries beneath one directory and nowhere else: every path is checked
// (relative, no ".." component) and every open goes through common::fs::openUnder, so neither
// a crafted name nor a link made by an earlier entry can lead outside. Used by one thread.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/core/Fd.h"
#include "common/core/Result.h"

namespace platform::zipextract {

// The entry's path with "." components and a trailing "/" removed; an error for an absolute
// path, a ".." component or an empty name; "" for the directory itself.
common::Result<std::string> sanitizedEntryPath(std::string_view name);
// Whether a link at `entryPath` to `target` stays inside the directory (judged by its text).
bool linkStaysInside(std::string_view entryPath, std::string_view target);

class EntryWriter {
public:
    explicit EntryWriter(common::UniqueFd directory) : directory_(std::move(directory)) {}

    common::Result<void> makeDirectory(const std::string& path, mode_t mode);
    // A new file (an existing one is an error) open for writing.
    common::Result<common::UniqueFd> createFile(const std::string& path, mode_t mode);
    common::Result<void> createSymlink(const std::string& path, const std::string& target);

private:
    // The entry's folder, made (with its missing ancestors) when absent, and its last component.
    common::Result<common::UniqueFd> parentOf(const std::string& path, std::string& name);
    common::Result<common::UniqueFd> directoryAt(const std::string& path);

    common::UniqueFd directory_;
};

}  // namespace platform::zipextract
