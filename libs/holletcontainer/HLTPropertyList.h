#pragma once
// The container manager's file helpers: property-list dictionaries written to and read from
// files (every state file of the daemon is one), and the few path operations every Part uses.
// Paths are device paths; a path that a client supplied is joined with urlByAppending (one "/"
// between, nothing resolved) and checked by the caller before it is used.

#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace hollet {

// Write options, the platform's data-writing flags.
inline constexpr unsigned kWriteAtomic = 0x1;
inline constexpr unsigned kWriteFileProtectionNone = 0x10000000;
// The platform's error for content that is not the expected property list.
inline constexpr std::int64_t kPropertyListFormatError = 2048;

// Serialises the dictionary as a binary property list and writes it (mode 0644). Without
// kWriteAtomic the file must not exist yet and is never reached through a link.
common::Result<void> writeDictionaryToURL(const common::Dictionary& dictionary, const std::string& path, unsigned options);
// Reads a property list of any format whose top level is a dictionary. A read failure is the
// POSIX error; other content is kPropertyListFormatError of the platform's domain.
common::Result<common::Dictionary> dictionaryWithContentsOfURL(const std::string& path);

// Whether any "/"-separated component is exactly "..".
bool containsDotDotPathComponents(std::string_view path);

std::string urlByAppending(std::string_view base, std::string_view component);
std::string lastPathComponent(std::string_view path);
std::string deletingLastPathComponent(std::string_view path);
// "a.b.c" -> "a.b" and "c"; none when the last component has no ".".
std::string pathExtension(std::string_view path);
std::string deletingPathExtension(std::string_view path);
// The non-empty components; "/" alone gives {"/"}.
std::vector<std::string> pathComponents(std::string_view path);

}  // namespace hollet
