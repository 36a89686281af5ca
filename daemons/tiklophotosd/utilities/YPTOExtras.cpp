/*
 * Builds and takes apart the asset URLs of the legacy protocol and converts digests between bytes,
 * arrays and text. assetUUIDObject() rests on assetUUID(), which checks the scheme and then looks
 * up "id" in the map that queryParams() makes. A missing or undecodable part gives an empty
 * optional or is skipped, and nothing here keeps state. md5sum() goes through digestFromData(), so
 * the size check for digests sits in one place.
 */
#include "daemons/tiklophotosd/utilities/YPTOExtras.h"

#include <cstdio>

#include "platform/security/Digest.h"

namespace tiklophotosd {

namespace {

// Replaces each "%" and its two hex digits by one byte: "%20" gives 2 * 16 + 0 = 32, a space. One
// bad escape fails the whole text, and "+" stays a plus.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie within the text: "a%4" has i = 1 and size 3, so 1 + 2 >= 3 fails
        // it.
        if (i + 2 >= text.size()) return std::nullopt;
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int high = hex(text[i + 1]), low = hex(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own increment steps over the "%".
        i += 2;
    }
    return out;
}

std::string_view schemeOf(std::string_view url) {
    const auto colon = url.find(':');
    return colon == std::string_view::npos ? std::string_view() : url.substr(0, colon);
}

}  // namespace

std::string assetURLForUUID(std::string_view uuid) { return "assets-library://asset/asset.JPG?id=" + std::string(uuid) + "&ext=JPG"; }

std::optional<std::string> assetUUID(std::string_view url) {
    if (schemeOf(url) != "assets-library") return std::nullopt;
    auto params = queryParams(url);
    if (!params) return std::nullopt;
    auto it = params->find("id");
    if (it == params->end()) return std::nullopt;
    return it->second;
}

std::optional<common::Uuid> assetUUIDObject(std::string_view url) {
    auto text = assetUUID(url);
    return text ? common::Uuid::parse(*text) : std::nullopt;
}

// Takes what lies between "://" and the next "/", "?" or "#"; with none of these the rest of the
// URL is returned, and without "://" an empty string.
std::string launchAction(std::string_view url) {
    const auto start = url.find("://");
    if (start == std::string_view::npos) return {};
    std::string_view rest = url.substr(start + 3);
    return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

std::optional<std::map<std::string, std::string>> queryParams(std::string_view url) {
    const auto mark = url.find('?');
    if (mark == std::string_view::npos) return std::nullopt;
    std::string_view query = url.substr(mark + 1);
    // Drops the fragment. Without a "#", find() gives npos and the query stays whole.
    query = query.substr(0, query.find('#'));
    if (query.empty()) return std::nullopt;
    std::map<std::string, std::string> params;
    while (true) {
        const auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        const auto equals = piece.find('=');
        // Exactly one "=" is wanted: "b" and "a=b=c" are both skipped, while "a=" passes with an
        // empty value.
        if (equals != std::string_view::npos && piece.find('=', equals + 1) == std::string_view::npos) {
            auto key = percentDecoded(piece.substr(0, equals)), value = percentDecoded(piece.substr(equals + 1));
            if (key && value) params[*key] = *value;
        }
        // Has to come before the next step: npos + 1 wraps to 0, so the last piece would be parsed
        // again without end.
        if (amp == std::string_view::npos) break;
        query = query.substr(amp + 1);
    }
    return params;
}

Digest md5sum(std::span<const std::uint8_t> data) { return digestFromData(platform::security::digest(platform::security::DigestAlgorithm::Md5, data)); }

std::string digestString(const Digest& digest) {
    std::string text;
    char byte[4];
    for (std::uint8_t b : digest) {
        // A byte prints as at most two digits plus the terminator, which fits in the four
        // characters. The text is therefore 16 to 32 characters long.
        std::snprintf(byte, sizeof byte, "%x", b);
        text += byte;
    }
    return text;
}

common::Bytes digestData(const Digest& digest) { return common::Bytes(digest.begin(), digest.end()); }

Digest digestFromData(std::span<const std::uint8_t> data) {
    Digest digest{};
    if (data.size() == digest.size()) std::copy(data.begin(), data.end(), digest.begin());
    return digest;
}

}  // namespace tiklophotosd
