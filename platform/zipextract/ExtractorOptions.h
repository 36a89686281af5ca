#pragma once
// The options of a streaming extraction, as callers pass them (a dictionary with the keys
// below), checked once when the extractor is made.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::zipextract {

// Refuse symbolic links that are absolute or lead out of the extraction directory.
inline constexpr std::string_view kOptionsDenyInvalidSymlinks = "FVExtractorOptionsDenyInvalidSymlinks";
// This system's: refuse every symbolic link (archives whose readers follow no link at all).
inline constexpr std::string_view kOptionsDenySymlinks = "DenySymlinks";
// Verify the stream: it is cut into chunks of HashedChunkSize bytes (the last may be shorter),
// and chunk i must have the digest HashesArray[i] (hexadecimal text) of HashType.
inline constexpr std::string_view kOptionsHashType = "FVExtractorOptionsHashType";
inline constexpr std::string_view kOptionsHashesArray = "FVExtractorOptionsHashesArray";
inline constexpr std::string_view kOptionsHashedChunkSize = "FVExtractorOptionsHashedChunkSize";
// This system's guards against archives that would fill the device: the most bytes the entries
// may extract to and the most entries; and the extracted size progress is measured against.
inline constexpr std::string_view kOptionsExtractedSizeLimit = "ExtractedSizeLimit";
inline constexpr std::string_view kOptionsEntryCountLimit = "EntryCountLimit";
inline constexpr std::string_view kOptionsExpectedExtractedSize = "ExpectedExtractedSize";

inline constexpr std::string_view kHashTypeMD2 = "FVExtractorHashTypeMD2";
inline constexpr std::string_view kHashTypeMD4 = "FVExtractorHashTypeMD4";
inline constexpr std::string_view kHashTypeMD5 = "FVExtractorHashTypeMD5";
inline constexpr std::string_view kHashTypeSHA1 = "FVExtractorHashTypeSHA1";
inline constexpr std::string_view kHashTypeSHA224 = "FVExtractorHashTypeSHA224";
inline constexpr std::string_view kHashTypeSHA256 = "FVExtractorHashTypeSHA256";
inline constexpr std::string_view kHashTypeSHA384 = "FVExtractorHashTypeSHA384";
inline constexpr std::string_view kHashTypeSHA512 = "FVExtractorHashTypeSHA512";

// Errors of the extractor.
inline constexpr std::string_view kErrorDomain = "FVExtractorErrorDomain";
enum class ExtractorError : std::int64_t {
    InvalidOptions = 1,    // "Invalid hash type" and other unusable options
    InvalidPath = 2,       // the extraction directory cannot be opened
    MalformedArchive = 3,  // libarchive refused the stream, or its end is malformed
    UnsafeEntry = 4,       // an entry that would leave the directory, a hard link, a device, set-id bits
    LimitExceeded = 5,     // too many bytes or entries
    HashMismatch = 6,
    WriteFailed = 7,
    StreamState = 8,       // data after the end, finish before the end, too much supplied ahead
};

inline constexpr std::uint64_t kDefaultEntryCountLimit = 100000;

struct ExtractorOptions {
    bool denyInvalidSymlinks = false;
    bool denySymlinks = false;
    // The digest as OpenSSL names it ("SHA1", ...), when the stream is verified.
    std::optional<std::string> digestName;
    std::vector<common::Bytes> hashes;
    std::uint64_t hashedChunkSize = 0;
    std::optional<std::uint64_t> extractedSizeLimit;
    std::uint64_t entryCountLimit = kDefaultEntryCountLimit;
    std::uint64_t expectedExtractedSize = 0;

    static common::Result<ExtractorOptions> fromDictionary(const common::Dictionary& options);
};

common::Error extractorError(ExtractorError code, std::string description);

}  // namespace platform::zipextract
