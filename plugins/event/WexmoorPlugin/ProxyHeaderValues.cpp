#include "ProxyHeaderValues.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <regex>

#include "WexmoorLog.h"

namespace wexmoor {

namespace {

// The integer a text starts with (after white space and a sign), as text-to-integer readers
// take it: 0 when there is none; saturated on overflow.
std::int64_t leadingInteger(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range)
        return text.starts_with('-') ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return error == std::errc() ? value : 0;
}

std::string_view firstPart(std::string_view text) { return text.substr(0, text.find(',')); }

}  // namespace

double parseXTimeout(const common::Value& value) {
    const std::string* text = value.string();
    if (!text) return kDefaultHardTTLSeconds;
    std::int64_t minutes = leadingInteger(*text);
    if (minutes <= 0) return kDefaultHardTTLSeconds;
    return std::min(static_cast<double>(minutes) * 60, kMaximumHardTTLSeconds);
}

std::optional<std::vector<Endpoint>> parseXHost(const common::Value& value) {
    const std::string* text = value.string();
    if (!text || text->empty()) return std::nullopt;
    std::vector<Endpoint> endpoints;
    std::string_view rest = *text;
    for (;;) {
        std::size_t comma = rest.find(',');
        std::string_view part = rest.substr(0, comma);
        if (auto endpoint = endpointFromString(part, std::nullopt)) endpoints.push_back(std::move(*endpoint));
        else pjlog_app_proxy_obj()->error("Invalid host specification: %@", common::Value(part));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (endpoints.empty()) return std::nullopt;
    return endpoints;
}

std::int64_t parseXRTT(const common::Value& value) {
    const std::string* text = value.string();
    if (!text || text->empty()) return 0;
    std::int64_t milliseconds = leadingInteger(firstPart(*text));
    return milliseconds == 0 ? 0 : milliseconds / 1000 + 1;
}

std::optional<std::string> stripWhitespace(const common::Value& value) {
    const std::string* text = value.string();
    if (!text || text->empty()) return std::nullopt;
    static const std::regex kWhitespace("\\s+");
    return std::regex_replace(*text, kWhitespace, "");
}

}  // namespace wexmoor
