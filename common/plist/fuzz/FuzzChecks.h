#pragma once
// What the property-list fuzzers check on every input, shared with the test that replays the
// corpus: a reader either refuses the input with a plist error or yields a value that the
// writers write and the readers read back unchanged. Each check returns the first broken
// property, or an empty string.

#include <span>
#include <string>

#include "common/plist/PropertyList.h"

namespace common::plist::fuzz {

inline bool isPlistError(const Error& e, PlistError code) {
    return e.is(kPlistErrorDomain, static_cast<std::int64_t>(code)) && !e.localizedDescription().empty();
}

// Writes `value` in `format` and checks that reading and writing again gives the same bytes.
// `mayRefuse`: the format may lack a type or a range the value uses.
inline std::string checkRewrite(const Value& value, Format format, bool mayRefuse) {
    const char* name = format == Format::Xml ? "XML" : "binary";
    Result<Bytes> first = write(value, format);
    if (!first) {
        if (mayRefuse && isPlistError(first.error(), PlistError::Unrepresentable)) return {};
        return std::string(name) + " writer refused a value it should write: " + first.error().description();
    }
    Result<Value> again = format == Format::Xml ? readXml(*first) : readBinary(*first);
    if (!again) return std::string(name) + " reader refused the writer's output: " + again.error().description();
    Result<Bytes> second = write(*again, format);
    if (!second || *second != *first) return std::string(name) + " output changed on a second round trip";
    return {};
}

inline std::string checkRead(const Result<Value>& read, const char* reader) {
    if (!read && !isPlistError(read.error(), PlistError::Malformed))
        return std::string(reader) + " failed without a Malformed plist error: " + read.error().description();
    return {};
}

inline std::string checkXmlInput(std::span<const std::uint8_t> bytes) {
    Result<Value> value = readXml(bytes);
    if (std::string problem = checkRead(value, "XML reader"); !problem.empty() || !value) return problem;
    // Dates outside four-digit years read but cannot be written back.
    if (std::string problem = checkRewrite(*value, Format::Xml, true); !problem.empty()) return problem;
    return checkRewrite(*value, Format::Binary, false);
}

inline std::string checkBinaryInput(std::span<const std::uint8_t> bytes) {
    Result<Value> value = readBinary(bytes);
    if (std::string problem = checkRead(value, "binary reader"); !problem.empty() || !value) return problem;
    if (std::string problem = checkRewrite(*value, Format::Binary, false); !problem.empty()) return problem;
    // Nulls, UIDs and odd dates have no XML form.
    return checkRewrite(*value, Format::Xml, true);
}

}  // namespace common::plist::fuzz
