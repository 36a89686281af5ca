/*
 * Reads and edits URLs through libcurl's URL handles, and encodes and decodes query text by hand.
 * The host, query and reference functions parse the text into a handle, change or read one part
 * and copy the result out, answering none when a step fails. queryValue scans the text directly
 * instead, so it also takes a bare path with a query, which the parser would refuse.
 */
#include "platform/url/URLParts.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace platform::url {

namespace {

using ParsedURL = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Gives a null handle when the text does not parse. With flags 0 curl demands a scheme, so a
// relative reference fails here; callers must test the handle before using it.
ParsedURL parse(const std::string& url) {
    ParsedURL parsed(curl_url(), curl_url_cleanup);
    if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) parsed.reset();
    return parsed;
}

// curl allocates the returned text, so it is copied into a string and then released with
// curl_free.
std::optional<std::string> part(const ParsedURL& parsed, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

// Every byte but the unreserved ones and those of `alsoAllowed` as "%XX".
std::string percentEncode(std::string_view text, std::string_view alsoAllowed) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    // The byte must be unsigned for the shift to give a table index: 0xE2 yields 14 and 2, hence
    // "%E2".
    for (unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                           c == '~' || alsoAllowed.find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0xf];
        }
    }
    return encoded;
}

}  // namespace

std::optional<std::string> urlHost(const std::string& url) {
    ParsedURL parsed = parse(url);
    if (!parsed) return std::nullopt;
    auto host = part(parsed, CURLUPART_HOST);
    if (!host) return std::nullopt;
    // curl keeps the brackets of an IPv6 literal; "[::1]" becomes "::1".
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
    // Setting a URL on a handle that already holds one makes curl resolve a relative reference
    // against it, while an absolute one replaces it.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return part(parsed, CURLUPART_URL);
}

std::string percentEncodeQueryValue(std::string_view value) { return percentEncode(value, {}); }

std::string percentEncodePath(std::string_view path) { return percentEncode(path, "/!$&'()*+,;=:@"); }

std::optional<std::string> queryValue(std::string_view target, std::string_view name) {
    const auto start = target.find('?');
    if (start == std::string_view::npos) return std::nullopt;
    // For "/x?m=1#f" the length is 6 - 2 - 1 = 3, giving "m=1". Without a "#" the unsigned
    // arithmetic leaves a huge length, which substr cuts at the end.
    std::string_view query = target.substr(start + 1, target.find('#', start) - start - 1);
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        const auto equals = pair.find('=');
        // The key is compared as written, without decoding. A pair without "=" is all key and has
        // an empty value.
        if (pair.substr(0, equals) != name) continue;
        const std::string_view raw = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        std::string decoded;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const auto hex = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10); };
            // Both hex digits must be present, so a cut-off "%4" stays literal; "%2B" decodes to 2
            // * 16 + 11 = 43, a "+".
            if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) && std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
                decoded += static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
                i += 2;
            } else {
                decoded += raw[i];
            }
        }
        return decoded;
    }
    return std::nullopt;
}

}  // namespace platform::url
