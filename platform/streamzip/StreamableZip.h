#pragma once
// The streaming zip framework: a folder written as a streamable zip archive (each entry's local
// header followed by its data and a data descriptor, then the central directory) to an output
// callback, over libarchive's zip writer. Entries are the folder's regular files and
// directories, sorted by path; links are not followed (a link is stored as a link). Files that
// deflate would make larger are stored when kFVArchiverOptionUncompressBloatedFiles is set.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::streamzip {

inline constexpr const char* kFVArchiverOptionCompressionOptions = "FVArchiverOptionCompressionOptions";  // "TryRecompress"
inline constexpr const char* kFVArchiverOptionUncompressBloatedFiles = "FVArchiverOptionUncompressBloatedFiles";
inline constexpr const char* kFVArchiverOptionNoCache = "FVArchiverOptionNoCache";
inline constexpr const char* kFVArchiverOptionNoCentralDirectory = "FVArchiverOptionNoCentralDirectory";

// Takes the next bytes of the archive; false stops the archive (it then fails).
using ZipOutput = std::function<bool(std::span<const std::uint8_t> bytes)>;

// `source` is a host path. Fails on a folder that cannot be read, an entry that cannot be
// written or an output that refuses bytes; kFVArchiverOptionNoCentralDirectory is not offered
// (a zip without one is not an archive the phone reads) and fails when set.
common::Result<void> FVArchiverCreateStreamableZip(const std::filesystem::path& source, const ZipOutput& output,
                                                   const common::Dictionary& options);

}  // namespace platform::streamzip
