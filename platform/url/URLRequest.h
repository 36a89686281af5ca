#pragma once
// What a URL task sends and what it answers.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value/Value.h"

namespace platform::url {

struct Header {
    std::string name{};
    std::string value{};
    friend bool operator==(const Header&, const Header&) = default;
};
using Headers = std::vector<Header>;

// The value of the first header named `name`, compared without regard to case.
std::optional<std::string> headerValue(const Headers& headers, std::string_view name);

enum class HttpVersion {
    Automatic,  // HTTP/2 where TLS negotiates it, else HTTP/1.1
    Http1_1,
    Http2,      // over TLS through negotiation; over plain text without asking first
};

inline constexpr int kMaximumRedirects = 10;
inline constexpr std::uint64_t kDefaultMaximumDataBytes = 64ull << 20;

struct Request {
    std::string url{};  // http or https
    std::string method = "GET";
    Headers headers{};
    // The body: `body`, or the file at the device path `bodyFile` when that is set.
    common::Bytes body{};
    std::string bodyFile{};
    // Without progress (connecting and waiting for the first byte included).
    std::chrono::milliseconds timeout{60000};
    // For the whole task, redirects included.
    std::optional<std::chrono::milliseconds> resourceTimeout{};
    HttpVersion httpVersion = HttpVersion::Automatic;
    // Followed up to kMaximumRedirects. A redirect away from HTTPS fails; one to another origin
    // drops the Authorization and Cookie headers; 301 and 302 after POST, and 303, become GET.
    bool followRedirects = true;
    // Beyond either the task fails with DataLengthExceedsMaximum and hands nothing on. The body
    // limit is kDefaultMaximumDataBytes for a data task and none for a download when unset.
    std::size_t maximumHeaderBytes = 64 * 1024;
    std::optional<std::uint64_t> maximumBodyBytes{};
};

struct Response {
    int statusCode = 0;
    std::string url{};        // after redirects
    std::string httpVersion{};  // "HTTP/1.1" or "HTTP/2"
    Headers headers{};        // of the last response
    common::Bytes body{};     // data tasks
    std::string downloadedTo{};  // downloads: the device path now holding the body
    int redirects = 0;
    std::optional<std::string> header(std::string_view name) const { return headerValue(headers, name); }
};

}  // namespace platform::url
