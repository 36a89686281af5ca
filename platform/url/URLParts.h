#pragma once
// Reading and changing parts of an absolute URL, as URL loading parses it.

#include <optional>
#include <string>
#include <string_view>

namespace platform::url {

// The host, lower-cased and without brackets; none when the text is no absolute URL.
std::optional<std::string> urlHost(const std::string& url);
// The URL with its query replaced by `query` (without the "?"); none when it is no absolute URL.
std::optional<std::string> urlReplacingQuery(const std::string& url, const std::string& query);
// `reference` (absolute, or relative as a Location header may give it) resolved against `base`.
std::optional<std::string> urlResolvingReference(const std::string& base, const std::string& reference);

// A query value with everything but the unreserved characters percent-encoded, so a "&" or "="
// in it cannot start another key.
std::string percentEncodeQueryValue(std::string_view value);
// A path for a URL: the same, but "/" and the characters a path segment allows as they are
// ("!$&'()*+,;=:@") stand unencoded.
std::string percentEncodePath(std::string_view path);
// The first value of `name` in the query of `target` (a URL, or a path with its query),
// percent-decoded ("+" stays itself); none when the query has no such key.
std::optional<std::string> queryValue(std::string_view target, std::string_view name);

}  // namespace platform::url
