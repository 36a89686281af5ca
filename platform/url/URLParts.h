#pragma once
// Reading and changing parts of an absolute URL, as URL loading parses it.

#include <optional>
#include <string>

namespace platform::url {

// The host, lower-cased and without brackets; none when the text is no absolute URL.
std::optional<std::string> urlHost(const std::string& url);
// The URL with its query replaced by `query` (without the "?"); none when it is no absolute URL.
std::optional<std::string> urlReplacingQuery(const std::string& url, const std::string& query);
// `reference` (absolute, or relative as a Location header may give it) resolved against `base`.
std::optional<std::string> urlResolvingReference(const std::string& base, const std::string& reference);

}  // namespace platform::url
