#pragma once
// What reading one wire message from the front of a receive buffer gives.

#include <cstddef>

#include "common/value/Value.h"

namespace zepd {

enum class ParseStatus {
    Incomplete,  // more bytes are needed; nothing was consumed
    Complete,    // `parameters` holds the message and `lengthParsed` bytes were consumed
    Invalid,     // the stream cannot be read further
};

struct ParseResult {
    ParseStatus status = ParseStatus::Incomplete;
    std::size_t lengthParsed = 0;
    // Keyed by the protocol key texts; always holds the command under "ZEPProtocolCommand".
    common::Dictionary parameters;
};

}  // namespace zepd
