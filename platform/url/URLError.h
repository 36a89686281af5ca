#pragma once
// Errors of URL loading: the platform's URL error domain and numbers, with the failing URL in
// the details. An HTTP status of 400 or more is not an error: the task answers the response.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/core/Error.h"
#include "common/core/Result.h"

namespace platform::url {

inline constexpr std::string_view kURLErrorDomain = "NSURLErrorDomain";
inline constexpr std::string_view kFailingURLStringKey = "NSErrorFailingURLStringKey";

enum class URLError : std::int64_t {
    Unknown = -1,
    Cancelled = -999,
    BadURL = -1000,
    TimedOut = -1001,
    UnsupportedURL = -1002,
    CannotFindHost = -1003,
    CannotConnectToHost = -1004,
    NetworkConnectionLost = -1005,
    HTTPTooManyRedirects = -1007,
    ResourceUnavailable = -1008,
    NotConnectedToInternet = -1009,
    BadServerResponse = -1011,
    // A redirect from HTTPS to a URL that is not HTTPS.
    SecureConnectionRequired = -1022,
    DataLengthExceedsMaximum = -1103,
    SecureConnectionFailed = -1200,
    ServerCertificateUntrusted = -1202,
    ClientCertificateRejected = -1205,
    CannotCreateFile = -3000,
    CannotWriteToFile = -3003,
};

common::Error urlError(URLError code, std::string description, std::string_view failingURL);
inline common::Unexpected urlFailure(URLError code, std::string description, std::string_view failingURL) {
    return common::Unexpected(urlError(code, std::move(description), failingURL));
}
// Whether `error` is `code` of the URL domain.
bool isURLError(const common::Error& error, URLError code);

}  // namespace platform::url
