#pragma once
// Writes each record as one line to standard error (one write per line, so lines of
// concurrent threads and processes never interleave).

#include "common/log/Sink.h"

namespace common::log {

class TerminalSink final : public Sink {
public:
    void write(const Record& record) override;
};

// Writes all of `text` to `fd`, retrying short writes; false when the descriptor fails.
bool writeLine(int fd, const std::string& text);

}  // namespace common::log
