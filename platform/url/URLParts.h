#pragma once
// Reading and changing parts of an absolute URL, as URL loading parses it.

#include <optional>
#include <string>

namespace platform::url {

// The host, lower-cased and without brackets; none when the text is no absolute URL.
std::optional<std::string> urlHost(const std::string& url);
// The URL with its query replaced by `query` (without the "?"); none when it is no absolute URL.
std::optional<std::string> urlReplacingQuery(const std::string& url, const std::string& query);

}  // namespace platform::url
