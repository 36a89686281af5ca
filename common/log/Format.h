#pragma once
// Renders a log format with its packed arguments (see Log.h for the format language).

#include <span>
#include <string>
#include <string_view>

#include "common/log/Argument.h"

namespace common::log {

enum class Privacy : std::uint8_t {
    Redact,  // private values render "<private>"
    Reveal,  // private values render as they are
};

struct FormatOptions {
    Privacy privacy = Privacy::Redact;
    int savedErrno = 0;  // what %m describes
};

std::string formatMessage(std::string_view format, std::span<const Argument> arguments,
                          const FormatOptions& options);

}  // namespace common::log
