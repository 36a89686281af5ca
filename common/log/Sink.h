#pragma once
// Where rendered messages go. Sinks are registered at run time (the terminal one is there from
// the start unless $WRIST_LOG_TERMINAL=0); the system log daemon's client registers its own.
// write() runs on the logging thread, concurrently from many threads, and must not log.

#include <memory>

#include "common/log/Record.h"

namespace common::log {

class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const Record& record) = 0;
    // Sinks that want every level (test captures) also get what the configured level hides.
    virtual bool wantsAllLevels() const { return false; }
};

void addSink(std::shared_ptr<Sink> sink);
void removeSink(const Sink& sink);

}  // namespace common::log
