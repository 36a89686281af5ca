#pragma once
// The file protocol that the file services (brdd, mobile_jaskel) serve on a host-link
// connection, and that the host's file client speaks. Requests and replies are host-link
// messages (dictionaries); file bytes travel raw on the same stream, right after the message
// that announces them, so a download costs one small message per chunk.
//
//   request                                                 reply
//   {"Operation": "List",  "Path"}                          {"Entries": [names]}
//   {"Operation": "Stat",  "Path"}                          {"Type", "Size", "Mode", "Modified"}
//   {"Operation": "Open",  "Path", "Mode": "r"|"w"|"a"|"rw"} {"Handle"}
//   {"Operation": "Read",  "Handle", "Length"}              {"Length": n}, then n raw bytes
//   {"Operation": "Write", "Handle", "Length"}, n raw bytes {"Written": n}
//   {"Operation": "Close", "Handle"}                        {}
//   {"Operation": "MakeDirectory", "Path"}                  {}
//   {"Operation": "Remove", "Path"}                         {} (a tree goes whole)
//   {"Operation": "Rename", "Path", "Destination"}          {}
//
// Paths are relative to the served root ("/" and "" are the root); no path leaves it: ".."
// above the root and links that lead outside it fail with "InvalidPath". "w" creates or
// truncates, "a" creates and appends, "rw" opens an existing file. A failure is {"Error": code,
// "Errno": n (when a system call failed)}; the connection goes on.

#include <cstdint>
#include <string_view>

namespace fileconduit {

inline constexpr std::string_view kOperationKey = "Operation";
inline constexpr std::string_view kPathKey = "Path";
inline constexpr std::string_view kDestinationKey = "Destination";
inline constexpr std::string_view kModeKey = "Mode";
inline constexpr std::string_view kHandleKey = "Handle";
inline constexpr std::string_view kLengthKey = "Length";
inline constexpr std::string_view kWrittenKey = "Written";
inline constexpr std::string_view kEntriesKey = "Entries";
inline constexpr std::string_view kTypeKey = "Type";
inline constexpr std::string_view kSizeKey = "Size";
inline constexpr std::string_view kModifiedKey = "Modified";
inline constexpr std::string_view kErrorKey = "Error";
inline constexpr std::string_view kErrnoKey = "Errno";

// The most bytes one Read or Write moves; larger reads are answered with this many.
inline constexpr std::uint64_t kMaxChunk = 1 << 20;

// Error codes.
inline constexpr std::string_view kInvalidRequest = "InvalidRequest";
inline constexpr std::string_view kInvalidPath = "InvalidPath";
inline constexpr std::string_view kNotFound = "NotFound";
inline constexpr std::string_view kExists = "Exists";
inline constexpr std::string_view kPermissionDenied = "PermissionDenied";
inline constexpr std::string_view kNotADirectory = "NotADirectory";
inline constexpr std::string_view kIsADirectory = "IsADirectory";
inline constexpr std::string_view kNotEmpty = "NotEmpty";
inline constexpr std::string_view kNoSpace = "NoSpace";
inline constexpr std::string_view kBadHandle = "BadHandle";
inline constexpr std::string_view kIOError = "IOError";

}  // namespace fileconduit
