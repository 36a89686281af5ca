/*
 * Builds and recognizes errors of the URL domain by their numeric code; the failing URL goes into
 * the details only when it is not empty.
 */
#include "platform/url/URLError.h"

namespace platform::url {

common::Error urlError(URLError code, std::string description, std::string_view failingURL) {
    common::Error error(std::string(kURLErrorDomain), static_cast<std::int64_t>(code), std::move(description));
    if (!failingURL.empty()) error.setDetail(std::string(kFailingURLStringKey), std::string(failingURL));
    return error;
}

bool isURLError(const common::Error& error, URLError code) {
    return error.is(kURLErrorDomain, static_cast<std::int64_t>(code));
}

}  // namespace platform::url
