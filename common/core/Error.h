#pragma once
// The system's error object: a domain, an integer code and a dictionary of details. Replies,
// completions and state files carry it; `Result<T>` (Result.h) propagates it.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/value/Value.h"

namespace common {

// Detail keys every subsystem shares. Subsystems add their own (e.g. "LegacyErrorString").
inline constexpr std::string_view kLocalizedDescriptionKey = "LocalizedDescription";
inline constexpr std::string_view kLocalizedFailureReasonKey = "LocalizedFailureReason";
inline constexpr std::string_view kUnderlyingErrorKey = "UnderlyingError";
inline constexpr std::string_view kLegacyErrorStringKey = "LegacyErrorString";

// Domains of the platform itself.
inline constexpr std::string_view kPosixErrorDomain = "POSIXErrorDomain";
inline constexpr std::string_view kPlatformErrorDomain = "com.tamsor.platform.ErrorDomain";

// The object base library's domain (file and property-list errors) and the codes callers act on.
inline constexpr std::string_view kObjectLibraryErrorDomain = "NSPlatformErrorDomain";
enum class ObjectLibraryError : std::int64_t {
    FileNoSuchFile = 4,
    FileReadUnknown = 256,
    FileReadNoSuchFile = 260,
    FileWriteUnknown = 512,
    PropertyListReadCorrupt = 2048,
};

// Codes of kPlatformErrorDomain.
enum class PlatformError : std::int64_t {
    Cancelled = 1,      // a completion was dropped unrun, or the operation was cancelled
    Interrupted = 2,    // the peer went away mid-request
    Invalid = 3,        // no such service, or the connection was invalidated
    Timeout = 4,
    Malformed = 5,      // input that does not parse
    NotEntitled = 6,
    NotFound = 7,
    Unsupported = 8,
    Exception = 9,      // a callable raised an exception (see Exception.h guard())
};

class Error {
public:
    Error() = default;
    // Out of line for the same reason as Value's: results carry errors everywhere.
    Error(const Error& other);
    Error(Error&& other) noexcept;
    Error& operator=(const Error& other);
    Error& operator=(Error&& other) noexcept;
    ~Error();
    Error(std::string domain, std::int64_t code, Dictionary details = {});
    Error(std::string domain, std::int64_t code, std::string description);
    Error(PlatformError code, std::string description);
    // An error of POSIXErrorDomain from a Linux errno, translated to the device's numbering.
    static Error posix(int linuxErrno, std::string description = {});

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    const Dictionary& details() const { return details_; }
    Dictionary& details() { return details_; }

    // The description detail, or a generic "<domain> error <code>" text.
    std::string localizedDescription() const;
    std::optional<std::string> failureReason() const;
    // The underlying error, decoded from the details; none when absent or malformed.
    std::optional<Error> underlying() const;
    Error& setUnderlying(const Error& cause);
    Error& setDetail(std::string key, Value value);

    // Adds context on the way up: the description becomes "<what>: <old description>" and the
    // old error is kept as the underlying one.
    Error context(std::string_view what) const;

    bool is(std::string_view domain, std::int64_t code) const { return domain_ == domain && code_ == code; }
    bool is(PlatformError code) const { return is(kPlatformErrorDomain, static_cast<std::int64_t>(code)); }

    // Property-list form: {"Domain": s, "Code": n, "Details": {...}}; the underlying error nests
    // in the details in the same form.
    Value toValue() const;
    static std::optional<Error> fromValue(const Value& value);

    // "<domain> <code>: <description>" for logs.
    std::string description() const;

    friend bool operator==(const Error& a, const Error& b) {
        return a.code_ == b.code_ && a.domain_ == b.domain_ && a.details_ == b.details_;
    }

private:
    std::string domain_;
    std::int64_t code_ = 0;
    Dictionary details_;
};

void PrintTo(const Error& error, std::ostream* os);

}  // namespace common
