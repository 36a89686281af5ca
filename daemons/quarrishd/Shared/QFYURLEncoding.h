#pragma once
// Percent-encoding of URL parts: every byte but the unreserved ones (letters, digits, "-._~")
// and those of `alsoAllowed` becomes "%XX".

#include <string>
#include <string_view>

namespace quarrishd {

std::string QFYPercentEncoded(std::string_view text, std::string_view alsoAllowed = {});

}  // namespace quarrishd
