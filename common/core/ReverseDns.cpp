#include "common/core/ReverseDns.h"

#include <algorithm>

namespace common {

namespace {
bool isLabelCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
}  // namespace

bool isValidReverseDnsLabel(std::string_view label) {
    return !label.empty() && std::all_of(label.begin(), label.end(), isLabelCharacter);
}

bool isValidReverseDns(std::string_view identifier) {
    std::size_t labels = 0;
    for (;;) {
        std::size_t dot = identifier.find('.');
        if (!isValidReverseDnsLabel(identifier.substr(0, dot))) return false;
        ++labels;
        if (dot == std::string_view::npos) return labels >= 2;
        identifier.remove_prefix(dot + 1);
    }
}

std::string joinReverseDns(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) {
        if (!out.empty()) out += '.';
        out += part;
    }
    return out;
}

std::string errorDomainName(std::string_view componentPrefix) {
    std::string out(componentPrefix);
    out += "ErrorDomain";
    return out;
}

std::string queueLabel(std::string_view ownerIdentifier, std::string_view purpose) {
    return joinReverseDns({ownerIdentifier, purpose});
}

}  // namespace common
