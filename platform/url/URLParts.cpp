#include "platform/url/URLParts.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace platform::url {

namespace {

using ParsedURL = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

ParsedURL parse(const std::string& url) {
    ParsedURL parsed(curl_url(), curl_url_cleanup);
    if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) parsed.reset();
    return parsed;
}

std::optional<std::string> part(const ParsedURL& parsed, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

}  // namespace

std::optional<std::string> urlHost(const std::string& url) {
    ParsedURL parsed = parse(url);
    if (!parsed) return std::nullopt;
    auto host = part(parsed, CURLUPART_HOST);
    if (!host) return std::nullopt;
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
    std::transform(host->begin(), host->end(), host->begin(), [](unsigned char c) { return std::tolower(c); });
    return host;
}

std::optional<std::string> urlReplacingQuery(const std::string& url, const std::string& query) {
    ParsedURL parsed = parse(url);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_QUERY, query.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return part(parsed, CURLUPART_URL);
}

std::optional<std::string> urlResolvingReference(const std::string& base, const std::string& reference) {
    ParsedURL parsed = parse(base);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return part(parsed, CURLUPART_URL);
}

}  // namespace platform::url
