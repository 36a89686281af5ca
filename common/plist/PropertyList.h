#pragma once
// Reading and writing property lists: XML ("<plist version=\"1.0\">"), binary ("bplist00") and,
// for the peers that speak it, JSON. Input is untrusted: every reader refuses malformed,
// truncated, cyclic, too deeply nested (more than kMaxDepth levels) or explosively shared input
// with an error of kPlistErrorDomain saying what is wrong and where, and never reads outside the
// given bytes. Thread-safe: no state is shared between calls.
//
// What each format carries:
// - XML: no null, UUID, UID or opaque value (writing one fails with Unrepresentable; a caller
//   that wants a UUID written stores uuid.string()). Dates are whole seconds in UTC: the writer
//   drops fractions, as the format's readers expect.
// - Binary: everything but UUIDs and opaque values. Sets read as arrays; a fill byte reads as null.
// - JSON: null, bools, numbers (integers stay integers, reals keep a fraction or exponent),
//   strings, arrays, dictionaries. Data, dates and UUIDs fail unless JsonOptions says how to
//   spell them as strings; UIDs and opaque values always fail.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace common::plist {

inline constexpr std::string_view kPlistErrorDomain = "com.tamsor.plist.ErrorDomain";

// Codes of kPlistErrorDomain.
enum class PlistError : std::int64_t {
    Malformed = 1,        // the input does not parse, or breaks a limit
    Unrepresentable = 2,  // the value holds something the chosen format cannot carry
};

// Deepest nesting of containers a reader accepts and a writer produces.
inline constexpr int kMaxDepth = 512;

enum class Format { Xml, Binary, Json };

// The format the bytes claim by their first bytes; none when they look like no format.
std::optional<Format> detectFormat(std::span<const std::uint8_t> bytes);

Result<Value> readXml(std::span<const std::uint8_t> bytes);
Result<Value> readBinary(std::span<const std::uint8_t> bytes);
Result<Value> readJson(std::string_view text);
// Any of the three formats, told apart by content.
Result<Value> read(std::span<const std::uint8_t> bytes);
// A whole host file in any format (resolve device paths with common::fs::hostPath first).
Result<Value> readFile(const std::filesystem::path& host);
// A state file holding one dictionary: a missing file reads as an empty one; anything but a
// dictionary fails as malformed, named by `what` ("the health store").
Result<Dictionary> readDictionaryFile(const std::filesystem::path& host, std::string_view what);

Result<Bytes> writeXml(const Value& value);
Result<Bytes> writeBinary(const Value& value);

struct JsonOptions {
    bool pretty = false;          // two-space indentation, one member per line
    bool dataAsBase64 = false;    // else data fails
    bool datesAsIso8601 = false;  // "2001-01-01T00:00:00Z"; else dates fail
    bool uuidsAsStrings = false;  // canonical upper-case form; else UUIDs fail
};
Result<std::string> writeJson(const Value& value, const JsonOptions& options = {});

Result<Bytes> write(const Value& value, Format format);

}  // namespace common::plist
